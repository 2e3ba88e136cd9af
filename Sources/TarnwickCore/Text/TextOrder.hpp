// The order of paths and names wherever they are sorted as plain text:
// by the Unicode scalar values of their canonically composed (NFC) forms,
// case-sensitive and independent of the user's locale. For ASCII that is
// byte order; "e" followed by a combining acute accent sorts as "é" does,
// after "f".
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The NFC form of UTF-8 text; ill-formed sequences become U+FFFD.
std::string composedText(std::string_view text);

// <0, 0 or >0 as `a` sorts before, with or after `b`. Texts with one
// composed form compare equal.
int compareText(std::string_view a, std::string_view b);

inline bool textLess(std::string_view a, std::string_view b) { return compareText(a, b) < 0; }

}  // namespace tw
