// The texts of a FileRecord (its name and extension) in 8 bytes each, and
// the arena a walk or a restore keeps them in.
//
// A RecordText either borrows a length-prefixed run of bytes from a
// TextArena, or owns a copy of its text on the heap. Borrowed texts are what
// a walk and a restore make, a million at a time: they cost the bytes of
// the text and one length byte, and stay valid for as long as the arena
// lives (the ScanResult that holds it, or any copy of that result). Texts
// made from a std::string, a view or a literal own their copy, so records
// built by hand behave like plain values. Copying a borrowed text borrows
// again; copying an owned one copies the bytes.
//
// A RecordText reads as a std::string_view and converts to std::string; it
// compares, orders and prints as its text.
//
// TextArena: append-only, one thread at a time; moving an arena keeps every
// text it handed out where it is. Its blocks are mapped on their own, not
// taken from the allocator: a walk's workers fill arenas while they make
// and drop large listings, and blocks of the allocator's heaps would pin
// the freed listings under them for as long as the texts live.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

class RecordText final {
 public:
  RecordText() noexcept = default;
  RecordText(std::string_view text) : bits_(ownedCopy(text)) {}
  RecordText(const std::string& text) : bits_(ownedCopy(text)) {}
  RecordText(const char* text) : bits_(ownedCopy(std::string_view(text))) {}

  RecordText(const RecordText& other) : bits_(other.owned() ? ownedCopy(other.view()) : other.bits_) {}
  RecordText(RecordText&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  RecordText& operator=(const RecordText& other) {
    RecordText copy(other);
    std::swap(bits_, copy.bits_);
    return *this;
  }
  RecordText& operator=(RecordText&& other) noexcept {
    RecordText taken(std::move(other));
    std::swap(bits_, taken.bits_);
    return *this;
  }
  ~RecordText() { release(); }

  // The text of a run a TextArena wrote at `encoded`; not owned.
  static RecordText borrowed(const char* encoded) noexcept {
    RecordText text;
    text.bits_ = reinterpret_cast<uintptr_t>(encoded);
    return text;
  }

  std::string_view view() const noexcept {
    const char* at = encoded();
    if (at == nullptr) return {};
    return decode(at);
  }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }
  size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }

  friend bool operator==(const RecordText& a, const RecordText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const RecordText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const RecordText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const RecordText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const RecordText& a, const RecordText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const RecordText& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::string operator+(std::string a, const RecordText& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const RecordText& a, std::string_view b) {
    std::string out(a.view());
    out.append(b);
    return out;
  }
  friend std::ostream& operator<<(std::ostream& out, const RecordText& text);

  // The bytes a run of `length` bytes takes in an arena, its length included.
  static size_t encodedSize(size_t length) noexcept { return length + (length < kLongLength ? 1 : 5); }
  // Writes the run (length, then bytes) at `to`, which has encodedSize bytes.
  static void encode(std::string_view text, char* to) noexcept;

 private:
  static constexpr uintptr_t kOwned = uintptr_t{1} << 63;  // never set in a user-space address
  static constexpr size_t kLongLength = 255;               // a first byte of 255: four length bytes follow

  bool owned() const noexcept { return (bits_ & kOwned) != 0; }
  const char* encoded() const noexcept { return reinterpret_cast<const char*>(bits_ & ~kOwned); }
  static std::string_view decode(const char* at) noexcept;
  // 0 for the empty text, which needs no storage.
  static uintptr_t ownedCopy(std::string_view text);
  void release() noexcept;

  uintptr_t bits_ = 0;
};

class TextArena final {
 public:
  TextArena() = default;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // A borrowed copy of `text`; the empty text takes no room.
  RecordText add(std::string_view text);

  // Bytes of the blocks taken so far.
  size_t reservedBytes() const noexcept { return reserved_; }

 private:
  static constexpr size_t kBlockBytes = 256 * 1024;

  struct Unmap {
    size_t bytes = 0;
    void operator()(char* block) const noexcept;
  };
  using Block = std::unique_ptr<char[], Unmap>;
  static Block mapBlock(size_t bytes);

  std::vector<Block> blocks_;
  char* at_ = nullptr;
  size_t left_ = 0;
  size_t reserved_ = 0;
};

}  // namespace tw
