#include "TarnwickCore/Text/Graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tw {
namespace {

// Reports are mostly ASCII, where the only cluster of more than one code
// point is CR LF; such text needs no break iterator.
bool isASCII(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isCRLFAt(std::string_view text, size_t i) noexcept {
  return text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
}

// Creating a character break iterator loads rule data; one per thread is
// reused for every call on it.
icu::BreakIterator* characterIterator() noexcept {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return iterator.get();
}

// A break iterator positioned over the text, with the UText it reads kept
// open for as long as the walk lasts.
class ClusterWalk {
 public:
  explicit ClusterWalk(std::string_view text) noexcept {
    // The iterator speaks in 32-bit offsets.
    if (text.size() > static_cast<size_t>(INT32_MAX)) return;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&utext_, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return;
    opened_ = true;
    icu::BreakIterator* iterator = characterIterator();
    if (iterator == nullptr) return;
    iterator->setText(&utext_, status);
    if (U_SUCCESS(status)) iterator_ = iterator;
  }
  ~ClusterWalk() {
    if (opened_) utext_close(&utext_);
  }
  ClusterWalk(const ClusterWalk&) = delete;
  ClusterWalk& operator=(const ClusterWalk&) = delete;

  icu::BreakIterator* iterator() const noexcept { return iterator_; }

 private:
  UText utext_ = UTEXT_INITIALIZER;
  bool opened_ = false;
  icu::BreakIterator* iterator_ = nullptr;
};

bool isContinuationByte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Without rule data (never expected) or beyond 2 GiB each code point counts
// alone.
size_t codePointCount(std::string_view text) noexcept {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

}  // namespace

size_t graphemeCount(std::string_view text) noexcept {
  if (isASCII(text)) {
    size_t pairs = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) pairs += isCRLFAt(text, i) ? 1 : 0;
    return text.size() - pairs;
  }
  ClusterWalk walk(text);
  icu::BreakIterator* it = walk.iterator();
  if (it == nullptr) return codePointCount(text);
  size_t count = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string_view graphemePrefix(std::string_view text, size_t count) noexcept {
  if (count >= text.size()) return text;  // no character is shorter than a byte
  if (isASCII(text)) {
    size_t end = 0;
    for (size_t taken = 0; taken < count && end < text.size(); ++taken) end += isCRLFAt(text, end) ? 2 : 1;
    return text.substr(0, end);
  }
  ClusterWalk walk(text);
  icu::BreakIterator* it = walk.iterator();
  size_t end = 0;
  if (it == nullptr) {
    for (size_t taken = 0; taken < count && end < text.size(); ++taken) {
      ++end;
      while (end < text.size() && isContinuationByte(text[end])) ++end;
    }
    return text.substr(0, end);
  }
  it->first();
  for (size_t taken = 0; taken < count; ++taken) {
    const int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) return text;
    end = static_cast<size_t>(next);
  }
  return text.substr(0, end);
}

std::string_view graphemeSuffix(std::string_view text, size_t count) noexcept {
  if (count >= text.size()) return text;
  if (isASCII(text)) {
    size_t begin = text.size();
    for (size_t taken = 0; taken < count && begin > 0; ++taken) begin -= begin >= 2 && isCRLFAt(text, begin - 2) ? 2 : 1;
    return text.substr(begin);
  }
  ClusterWalk walk(text);
  icu::BreakIterator* it = walk.iterator();
  size_t begin = text.size();
  if (it == nullptr) {
    for (size_t taken = 0; taken < count && begin > 0; ++taken) {
      --begin;
      while (begin > 0 && isContinuationByte(text[begin])) --begin;
    }
    return text.substr(begin);
  }
  it->last();
  for (size_t taken = 0; taken < count; ++taken) {
    const int32_t previous = it->previous();
    if (previous == icu::BreakIterator::DONE) return text;
    begin = static_cast<size_t>(previous);
  }
  return text.substr(begin);
}

}  // namespace tw
