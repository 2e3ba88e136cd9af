/*
 * Converts between raw bytes and the text forms used in OAuth requests: base64, hex,
 * percent-escapes and UTF-8, along with random bytes and SHA-256 digests. The two pair encoders
 * share one joining routine and differ only in which characters they leave unescaped. Decoders
 * answer nullopt on malformed input and return no partial result. The functions here keep no state
 * between calls.
 */
#include "TarnwickCore/Accounts/OAuthEncoding.hpp"

#include <array>
#include <optional>
#include <random>
#include <stdexcept>

#include "Platform/SecureRandom.hpp"
#include "Platform/Sha256Digest.hpp"

namespace tw::OAuthEncoding {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Explicit ASCII ranges keep the answer independent of the locale, unlike isalnum.
bool isUnreserved(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// What a query item's name or value may hold unescaped: the query characters
// of RFC 3986 less the item separators "&" and "=", and less "+", which many
// servers read as a space.
bool isQueryItemCharacter(unsigned char c) noexcept {
  if (isUnreserved(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case ';':
    case ':':
    case '@':
    case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

template <class Allowed>
void appendEscaped(std::string& out, std::string_view text, Allowed allowed) {
  for (const char ch : text) {
    // Escaping works byte by byte, so "é" (C3 A9) becomes "%C3%A9". The unsigned cast keeps c >> 4
    // within 0 to 15; a negative char would index before the table.
    const auto c = static_cast<unsigned char>(ch);
    if (allowed(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0x0F]);
    }
  }
}

template <class Allowed>
std::string joinedPairs(const FormPairs& pairs, Allowed allowed) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least its "=", so out is empty only before the first one, even when
    // names and values are empty.
    if (!out.empty()) out.push_back('&');
    appendEscaped(out, name, allowed);
    out.push_back('=');
    appendEscaped(out, value, allowed);
  }
  return out;
}

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64Value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string randomBytes(size_t count) { return randomBytes(count, platform::fillSecureRandom); }

// When source reports failure, the whole buffer is filled again from std::random_device, one call
// per byte. A count of 0 returns without asking source at all.
std::string randomBytes(size_t count, SecureSource source) {
  std::string bytes(count, '\0');
  if (count == 0) return bytes;
  if (source(reinterpret_cast<unsigned char*>(bytes.data()), count)) return bytes;
  std::random_device device;
  for (char& b : bytes) b = static_cast<char>(device() & 0xFF);
  return bytes;
}

// Writes no "=" padding: the one byte FB gives 62 and 48, "+w" in the standard alphabet and "-w"
// after the swap at the end. Two bytes give three characters, and three bytes give four.
std::string base64URL(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kBase64Alphabet[(group >> shift) & 0x3F]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    const uint32_t group = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
    if (rest == 2) out.push_back(kBase64Alphabet[(group >> 6) & 0x3F]);
  }
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Reads the standard alphabet with padding, so it is not the inverse of base64URL: "-", "_" and
// lengths that are no multiple of 4 are refused. For "TQ==", T is 19 and Q is 16, making 19 * 64 +
// 16 = 1232 in 12 bits; shifted right by 4 that is 77, "M", and the last 4 bits are dropped. Empty
// text decodes to an empty string.
std::optional<std::string> base64Decoded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int bits = 0;
  for (const char c : body) {
    const int value = base64Value(c);
    if (value < 0) return std::nullopt;
    // group is not cleared between bytes. Old bits run off the top of the unsigned value, and at
    // most the low 12 are still needed.
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  // One leftover character cannot encode a byte.
  if (body.size() % 4 == 1) return std::nullopt;
  return out;
}

// Returns the raw digest bytes, not hex; pass them through base64URL or lowercaseHex for text.
std::string sha256(std::string_view bytes) {
  platform::requireSha256();  // a missing library is named in the error
  const std::optional<platform::Sha256Bytes> digest = platform::sha256Of(bytes);
  if (!digest) throw std::runtime_error("SHA-256 is unavailable");
  return std::string(reinterpret_cast<const char*>(digest->data()), digest->size());
}

std::string lowercaseHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
  }
  return out;
}

// Stricter than queryEncoded: "a/b" becomes "a%2Fb" here and stays "a/b" there. A space is "%20"
// in both, not "+".
std::string formURLEncoded(const FormPairs& pairs) { return joinedPairs(pairs, isUnreserved); }

std::string queryEncoded(const FormPairs& items) { return joinedPairs(items, isQueryItemCharacter); }

// A "+" stays a plus sign and is not turned into a space.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the percent sign: "%41" passes with i = 0 and size 3, while "%4"
    // is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked on the finished result, because one character may span several escapes: "%C3%A9" is
  // accepted, "%C3" alone is not.
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

bool isValidUTF8(std::string_view text) noexcept {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      value = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range: E0 80 80 gives 0, ED
    // A0 80 gives D800 and F4 90 80 80 gives 110000.
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // text[cut] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back: "é" limited to 1 byte gives an empty string.
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

}  // namespace tw::OAuthEncoding
