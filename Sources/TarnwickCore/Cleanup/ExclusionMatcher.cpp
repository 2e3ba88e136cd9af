/*
 * Decides whether names and paths fall under the exclusions, by words or by location. For words,
 * wordSet() prepares the user's list once, pathMatchesWords() hands each path component to
 * nameMatchesWord(), and that compares token runs made by tokens(). For location, isUnder() works
 * on the raw path text with no case folding. No state is kept between calls.
 */
#include "TarnwickCore/Cleanup/ExclusionMatcher.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "TarnwickCore/Text/TextCase.hpp"

namespace tw {
namespace {

// Marks count so that a letter followed by a separate combining accent stays inside one token.
bool isAlphanumeric(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// White space and line breaks, as trimmed from a typed word.
bool isBlank(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Works on byte offsets but steps by whole code points. An ill-formed sequence stops the trimming
// and is kept, and all-blank text gives an empty string.
std::string trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !isBlank(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !isBlank(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

bool containsRun(const std::vector<std::string>& tokens, const std::vector<std::string>& run) {
  // The search finds an empty run at the start of any sequence, so without this test a word such
  // as "--", which has no tokens, would match every name that has some.
  if (run.empty() || run.size() > tokens.size()) return false;
  return std::search(tokens.begin(), tokens.end(), run.begin(), run.end()) != tokens.end();
}

}  // namespace

std::vector<std::string> ExclusionMatcher::tokens(std::string_view name) {
  const std::string lower = lowercasedText(name);
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  const auto length = static_cast<int32_t>(lower.size());
  std::vector<std::string> out;
  std::string current;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && isAlphanumeric(c)) {
      current.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next token is
      // gathered.
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::set<std::string> ExclusionMatcher::wordSet(const ExclusionList& list) {
  std::set<std::string> words;
  for (const std::string& word : list.nameWords) {
    // " Lite " and "lite" end up as one entry; spacing inside a word is left for tokens() to
    // split.
    std::string normalised = lowercasedText(trimmed(word));
    if (!normalised.empty()) words.insert(std::move(normalised));
  }
  return words;
}

bool ExclusionMatcher::nameMatchesWord(std::string_view name, const std::set<std::string>& words) {
  if (words.empty()) return false;
  const std::vector<std::string> nameTokens = tokens(name);
  if (nameTokens.empty()) return false;
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& word) { return containsRun(nameTokens, tokens(word)); });
}

bool ExclusionMatcher::pathMatchesWords(std::string_view path, const std::set<std::string>& words) {
  if (words.empty()) return false;
  size_t start = 0;
  // For "/a" the empty piece before the slash is skipped, "a" is tested at 1, and start becomes 3,
  // which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start && nameMatchesWord(path.substr(start, end - start), words)) return true;
    start = end + 1;
  }
  return false;
}

bool ExclusionMatcher::isUnder(std::string_view path, const std::vector<std::string>& anyOf) {
  return std::any_of(anyOf.begin(), anyOf.end(), [&](const std::string& entry) {
    if (entry == "/") return true;
    // The slash test keeps "/a/b" from covering "/a/bc", and the size test before it keeps the
    // index in range.
    return path == entry || (path.size() > entry.size() && path.starts_with(entry) && path[entry.size()] == '/');
  });
}

}  // namespace tw
