// Case mapping of UTF-8 text, independent of the user's locale.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// Full Unicode lower-casing (root locale) of UTF-8 text; plain ASCII takes a
// fast path with the same result. Ill-formed UTF-8 comes back with U+FFFD in
// place of the bad sequences.
std::string lowercasedText(std::string_view text);

}  // namespace tw
