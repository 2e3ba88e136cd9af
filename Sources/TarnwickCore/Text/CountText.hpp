// Counts in the texts people read: a number and its noun agree ("1 item",
// "2 items", "0 items"), and so does what follows it ("1 item was", "2
// items were"). Every count text the programs show goes through here.
// Never throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// `one` for a count of 1, else `many`.
std::string_view countNoun(int64_t count, std::string_view one, std::string_view many);
// The count in plain digits, a space and countNoun().
std::string countText(int64_t count, std::string_view one, std::string_view many);

}  // namespace tw
