// The failure of reading one of the program's own JSON documents back: the
// file could not be read, or its bytes are no such document. Each document
// family gets its own exception type by its own tag, so a caller catches
// exactly the family it asked for.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tw {

template <class Family>
class DocumentLoadError final : public std::runtime_error {
 public:
  enum class Kind {
    unreadable,  // the file's bytes could not be read
    corrupt,     // the bytes were read but are no such document
  };

  static DocumentLoadError unreadable(std::string text) { return {Kind::unreadable, std::move(text)}; }
  static DocumentLoadError corrupt(std::string text) { return {Kind::corrupt, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  // The cause, as the family's loader words it (with or without a path).
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const DocumentLoadError& a, const DocumentLoadError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  DocumentLoadError(Kind kind, std::string text)
      : std::runtime_error((kind == Kind::unreadable ? "unreadable: " : "corrupt: ") + text),
        kind_(kind),
        text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace tw
