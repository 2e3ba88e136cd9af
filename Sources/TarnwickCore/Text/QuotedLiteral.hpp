// Text written as a double-quoted literal, the way error values show their
// text payloads: notAbsolute("tmp/x"), badResponse("...").
//
// The result is the text between two '"', with '"' and '\' preceded by a
// backslash, NUL, tab, line feed and carriage return written as \0, \t,
// \n and \r, and every other control character (below U+0020, and U+007F)
// as \u{hex}, lower-case hex digits without padding. Everything else,
// non-ASCII included, is copied byte for byte. Never throws beyond
// allocation.
#pragma once

#include <string>
#include <string_view>

namespace tw {

std::string quotedLiteral(std::string_view text);

}  // namespace tw
