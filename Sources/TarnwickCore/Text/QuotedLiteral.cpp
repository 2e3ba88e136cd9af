/*
 * Builds the literal in one pass over single bytes; this keeps UTF-8 whole, since every byte of a
 * multi-byte sequence is 0x80 or above.
 */
#include "TarnwickCore/Text/QuotedLiteral.hpp"

#include <cstdio>

namespace tw {

std::string quotedLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: {
        // As a signed char, such a byte would be negative and pass for a control character below
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          out += escaped;
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tw
