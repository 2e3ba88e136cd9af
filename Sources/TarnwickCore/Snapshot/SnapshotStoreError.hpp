// The one error type of the snapshot store.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tw {

// Its single case, sqlite, carries SQLite's message for the failure
// ("unknown" where SQLite gave none). The replacement lock reports a failed
// lock call through it too, with the system's message.
class SnapshotStoreError final : public std::exception {
 public:
  enum class Case { sqlite };

  // SQLite's message for the failure; "unknown" when SQLite gave none.
  static SnapshotStoreError sqlite(std::string message) {
    return SnapshotStoreError(Case::sqlite, std::move(message));
  }

  Case kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const SnapshotStoreError& a, const SnapshotStoreError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  SnapshotStoreError(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Case kind_;
  std::string message_;
};

}  // namespace tw
