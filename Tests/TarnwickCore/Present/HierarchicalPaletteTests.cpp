/*
 * Checks the color given to an arc from its position, depth and sibling index. Position sets the
 * hue, depth sets lightness and chroma, and the sibling's parity shifts the lightness so that
 * neighbors can be told apart. Expected colors come from CategoricalPalette::gamutMappedOKLCH, so
 * a change in that mapping moves both sides together.
 */
#include "TarnwickCore/Present/HierarchicalPalette.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(HierarchicalPalette, LightnessAndChromaFollowDepth) {
  struct Case {
    int depth, sibling;
    double lightness, chroma;
  };
  // Depths below 1 count as 1. Chroma drops 0.008 a level, so depth 3 has 0.16 - 2 * 0.008 =
  // 0.144, and it stops at 0.1. Odd siblings are 0.03 darker, and -1 must count as odd even though
  // -1 % 2 is -1 in C++.
  const Case cases[] = {
      {0, 0, 0.415, 0.16},  {1, 0, 0.415, 0.16},  {-4, 1, 0.385, 0.16}, {2, 0, 0.48, 0.152},
      {3, 1, 0.515, 0.144}, {9, 0, 0.865, 0.1},  {9, 1, 0.835, 0.1},   {40, 2, 0.865, 0.1},
      {40, -1, 0.835, 0.1},
  };
  for (const auto& c : cases) {
    auto got = HierarchicalPalette::color(0.3, c.depth, c.sibling);
    auto want = CategoricalPalette::gamutMappedOKLCH(c.lightness, c.chroma, 252);
    EXPECT_NEAR(got.lightness, c.lightness, 1e-12) << c.depth << "/" << c.sibling;
    EXPECT_NEAR(got.hueDegrees, 252, 1e-9);
    // Compared with the mapped color, not the table's chroma, because the gamut may force it
    // lower.
    EXPECT_NEAR(got.chroma, want.chroma, 1e-6) << c.depth << "/" << c.sibling;
    EXPECT_NEAR(got.red, want.red, 1e-6) << c.depth << "/" << c.sibling;
    EXPECT_NEAR(got.green, want.green, 1e-6) << c.depth << "/" << c.sibling;
    EXPECT_NEAR(got.blue, want.blue, 1e-6) << c.depth << "/" << c.sibling;
  }
  EXPECT_EQ(HierarchicalPalette::color(0.1, 0, 3), HierarchicalPalette::color(0.1, 1, 3));
  EXPECT_NEAR(HierarchicalPalette::color(0.6, 4, 0).lightness - HierarchicalPalette::color(0.6, 4, 1).lightness, 0.03,
              1e-12);
}

TEST(HierarchicalPalette, HueRunsAgainstTheArc) {
  struct Case {
    double arcCenter, hue;
  };
  // The hue is (1 - arcCenter) * 360, wrapped and not clamped: 1.25 gives -90, which becomes 270.
  for (auto c : {Case{0.25, 270}, Case{0.75, 90}, Case{0, 0}, Case{1, 0}, Case{-2, 0}, Case{1.25, 270},
                 Case{-0.25, 90}}) {
    EXPECT_NEAR(HierarchicalPalette::color(c.arcCenter, 1, 0).hueDegrees, c.hue, 1e-9) << c.arcCenter;
  }
}

TEST(HierarchicalPalette, OutOfScopeIsTheDarkVioletGrey) {
  const auto& c = HierarchicalPalette::outOfScope();
  EXPECT_EQ(c, CategoricalPalette::gamutMappedOKLCH(0.28, 0.03, 285));
  EXPECT_EQ(c.chroma, 0.03);
  // Every call returns the same object, so a caller may keep the reference.
  EXPECT_EQ(&c, &HierarchicalPalette::outOfScope());
  EXPECT_GT(c.blue, c.green);
}

}  // namespace
}  // namespace tw
