/*
 * Joins a signed decimal count, a space and a noun; only exactly 1 takes `one`, so -1 takes
 * `many`.
 */
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {

std::string_view countNoun(int64_t count, std::string_view one, std::string_view many) {
  return count == 1 ? one : many;
}

std::string countText(int64_t count, std::string_view one, std::string_view many) {
  std::string text = std::to_string(count);
  text += ' ';
  text += countNoun(count, one, many);
  return text;
}

}  // namespace tw
