/*
 * Rewrites path strings as plain bytes; only canonicalPath asks the file system. Both line-safe
 * forms are built by escapedText and differ only in whether multi-byte line breakers are escaped
 * too. Because the backslash is itself escaped, pathFromLineSafe can undo either form without
 * ambiguity.
 */
#include "Platform/PathText.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace tw::platform {

std::string normalizedPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Compares with the last byte kept, so "a///b" gives "a/b".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> canonicalPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::pair<std::string, std::string> folderAndName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  // "/usr" gives "/" and "usr"; "a/b/" gives "a/b" and an empty name.
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string joinedPath(std::string_view folder, std::string_view name) {
  // The root is dropped here because the slash is added below; otherwise "/" and "usr" would give
  // "//usr".
  std::string joined(folder == "/" ? std::string_view() : folder);
  joined.push_back('/');
  joined.append(name);
  return joined;
}

namespace {

bool escaped(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

// Always three digits, so a digit that follows in the text cannot be read as part of the escape: a
// newline (10) becomes \012.
void appendOctalEscape(std::string& out, unsigned char byte) {
  out.push_back('\\');
  out.push_back(static_cast<char>('0' + (byte >> 6)));
  out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
  out.push_back(static_cast<char>('0' + (byte & 7)));
}

// The length of the UTF-8 sequence at the start of `text` when it is a C1
// control or a line or paragraph separator; 0 otherwise.
size_t lineBreakingSequence(std::string_view text) {
  // Reading past the end yields 0, which matches no sequence, so a truncated one at the end of the
  // text is not taken for a line breaker.
  const auto at = [&text](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;
  if (at(0) == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) return 3;
  return 0;
}

// `text` with every byte escaped() picks, and with `sequences` also every
// byte of the line-breaking sequences, as "\" and three octal digits.
std::string escapedText(std::string_view text, bool sequences) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t breaking = sequences ? lineBreakingSequence(text.substr(i)) : 0;
    // The end is fixed before the inner loop moves i, so a sequence is escaped as a whole: U+2028
    // becomes \342\200\250.
    for (const size_t end = i + std::max<size_t>(breaking, 1); i < end; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (breaking > 0 || escaped(byte)) {
        appendOctalEscape(out, byte);
      } else {
        out.push_back(text[i]);
      }
    }
  }
  return out;
}

}  // namespace

std::string lineSafePath(std::string_view path) { return escapedText(path, false); }

std::string lineSafeText(std::string_view text) { return escapedText(text, true); }

std::optional<std::string> pathFromLineSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte != '\\') {
      if (escaped(byte)) return std::nullopt;
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 4) return std::nullopt;
    unsigned value = 0;
    for (size_t digit = 1; digit <= 3; ++digit) {
      const char c = text[i + digit];
      if (c < '0' || c > '7') return std::nullopt;
      value = value * 8 + static_cast<unsigned>(c - '0');
    }
    // Three octal digits reach 0777 (511), more than a byte holds.
    if (value > 0377) return std::nullopt;
    out.push_back(static_cast<char>(value));
    // Skips the digits; the loop's own step passes the backslash.
    i += 3;
  }
  return out;
}

}  // namespace tw::platform
