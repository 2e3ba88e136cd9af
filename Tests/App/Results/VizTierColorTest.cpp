// The tier colours the results views share.
#include <gtest/gtest.h>

#include "App/Results/VizTierColor.hpp"

namespace tw {
namespace {

// Compares each colour channel within 0.002, which leaves room for QColor storing its channels as
// integers, and then checks that passing a SafetyTier gives the same colour as passing its code.
// Codes 0 and 9 must match code 3, so an unknown tier looks like one to check first.
TEST(VizTierColor, EachCodeHasItsColourAndUnknownCodesAreCheckFirst) {
  struct Case {
    uint8_t code;
    double r, g, b;
  };
  const Case cases[] = {
      {1, 0.30, 0.75, 0.45}, {2, 0.85, 0.72, 0.30}, {3, 0.85, 0.38, 0.36},
      {0, 0.85, 0.38, 0.36}, {9, 0.85, 0.38, 0.36},
  };
  for (const Case& c : cases) {
    const QColor color = vizTierColor(c.code);
    EXPECT_NEAR(color.redF(), c.r, 0.002) << int(c.code);
    EXPECT_NEAR(color.greenF(), c.g, 0.002) << int(c.code);
    EXPECT_NEAR(color.blueF(), c.b, 0.002) << int(c.code);
    EXPECT_EQ(color.alphaF(), 1.0f);
  }
  EXPECT_EQ(vizTierColor(SafetyTier::safe), vizTierColor(uint8_t{1}));
  EXPECT_EQ(vizTierColor(SafetyTier::regenerable), vizTierColor(uint8_t{2}));
  EXPECT_EQ(vizTierColor(SafetyTier::checkFirst), vizTierColor(uint8_t{3}));
}

}  // namespace
}  // namespace tw
