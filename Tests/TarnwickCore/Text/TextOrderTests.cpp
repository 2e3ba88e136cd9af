/*
 * Pins an order by code point in which composed and decomposed spellings are equal. The "/f" case
 * shows that composing matters: a bare e would sort before f, but U+00E9 sorts after it.
 */
#include "TarnwickCore/Text/TextOrder.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(TextOrder, ScalarValuesOfTheComposedForms) {
  const std::string eAcute = "\xC3\xA9";           // U+00E9
  const std::string eCombining = "e\xCC\x81";      // e + U+0301
  struct Case {
    std::string a, b;
    int sign;
  };
  const Case cases[] = {
      {"/a", "/b", -1},
      {"/B", "/a", -1},  // case-sensitive: upper case first
      {"/a", "/a/", -1},
      {"/f", "/" + eCombining, -1},
      {"/" + eCombining, "/" + eAcute + "z", -1},
      {"/" + eCombining, "/" + eAcute, 0},
      {"\xEF\xBF\xBD", "\xF0\x9F\x98\x80", -1},  // U+FFFD before U+1F600, unlike UTF-16 order
      {"", "a", -1},
  };
  for (const auto& c : cases) {
    const int got = compareText(c.a, c.b);
    // Only the sign of the result is checked, reduced to -1, 0 or 1. The swapped call must give
    // the opposite sign.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    const int back = compareText(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(composedText("/" + eCombining), "/" + eAcute);
  EXPECT_EQ(composedText("plain"), "plain");
}

}  // namespace
}  // namespace tw
