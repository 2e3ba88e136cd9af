/*
 * Writes and reads length-prefixed text runs and manages the memory under them. encode() and
 * decode() must mirror each other, as heap copies and arena texts share one format. ownedCopy()
 * tags the address of its heap block and TextArena::add() returns an untagged one; release() frees
 * by that tag alone.
 */
#include "TarnwickCore/Scan/RecordText.hpp"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <ostream>

namespace tw {

void RecordText::encode(std::string_view text, char* to) noexcept {
  // A text of 254 bytes takes 255; one of 255 takes 260, as the first byte 255 announces a
  // four-byte length.
  if (text.size() < kLongLength) {
    *to++ = static_cast<char>(static_cast<unsigned char>(text.size()));
  } else {
    *to++ = static_cast<char>(static_cast<unsigned char>(kLongLength));
    const auto length = static_cast<uint32_t>(text.size());
    std::memcpy(to, &length, sizeof length);
    to += sizeof length;
  }
  if (!text.empty()) std::memcpy(to, text.data(), text.size());
}

std::string_view RecordText::decode(const char* at) noexcept {
  const auto first = static_cast<unsigned char>(*at);
  if (first < kLongLength) return {at + 1, first};
  uint32_t length = 0;
  // The length sits one byte into the run, so it is copied instead of read in place.
  std::memcpy(&length, at + 1, sizeof length);
  return {at + 5, length};
}

uintptr_t RecordText::ownedCopy(std::string_view text) {
  if (text.empty()) return 0;
  char* block = new char[encodedSize(text.size())];
  encode(text, block);
  return reinterpret_cast<uintptr_t>(block) | kOwned;
}

void RecordText::release() noexcept {
  if (owned()) delete[] encoded();
  bits_ = 0;
}

std::ostream& operator<<(std::ostream& out, const RecordText& text) { return out << text.view(); }

RecordText TextArena::add(std::string_view text) {
  if (text.empty()) return {};
  // Texts never reach the 4 GiB a length can say; one that did would be cut.
  if (text.size() > UINT32_MAX) text = text.substr(0, UINT32_MAX);
  const size_t need = RecordText::encodedSize(text.size());
  if (need > left_) {
    // A run above 65536 bytes gets its own mapping. A smaller one that does not fit opens a new
    // 262144-byte block, giving up fewer than 65536 bytes of the old one.
    const size_t size = need > kBlockBytes / 4 ? need : kBlockBytes;
    // A large text gets a block of its own; the current block stays open.
    blocks_.push_back(mapBlock(size));
    reserved_ += size;
    if (size != kBlockBytes) {
      char* own = blocks_.back().get();
      RecordText::encode(text, own);
      return RecordText::borrowed(own);
    }
    at_ = blocks_.back().get();
    left_ = size;
  }
  char* place = at_;
  RecordText::encode(text, place);
  at_ += need;
  left_ -= need;
  return RecordText::borrowed(place);
}

void TextArena::Unmap::operator()(char* block) const noexcept { ::munmap(block, bytes); }

TextArena::Block TextArena::mapBlock(size_t bytes) {
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  return Block(static_cast<char*>(mapped), Unmap{bytes});
}

}  // namespace tw
