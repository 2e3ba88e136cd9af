/*
 * Pins down the arithmetic that splits a radial span into concentric bands and keeps a particle
 * inside a polar cell. Both calculations are static functions checked on plain numbers: an
 * impossible ring layout shows as an empty vector, and a cell that is too thin still yields its
 * numbers, with hasRadialRoom() telling the two apart.
 */
#include "TarnwickCore/Present/RingLayout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw {
namespace {

TEST(AdaptiveRingLayout, WidthsFollowTheDecay) {
  // Each ring weighs decay times the one inside it: weights 1, 0.5 and 0.25 add up to 1.75, so a
  // span of 7 gives widths 4, 2 and 1.
  auto halving = AdaptiveRingLayout::bands(3, 0, 7, 0.5);
  ASSERT_EQ(halving.size(), 3u);
  EXPECT_EQ(halving[0], (AdaptiveRingBand{0, 4}));
  EXPECT_EQ(halving[1], (AdaptiveRingBand{4, 6}));
  EXPECT_EQ(halving[2], (AdaptiveRingBand{6, 7}));
  EXPECT_EQ(halving[2].width(), 1);

  auto even = AdaptiveRingLayout::bands(3, 1, 2, 1);
  ASSERT_EQ(even.size(), 3u);
  EXPECT_DOUBLE_EQ(even[0].width(), 1.0 / 3);
  EXPECT_DOUBLE_EQ(even[1].innerRadius, even[0].outerRadius);
  EXPECT_EQ(even[2].outerRadius, 2);  // exact, whatever the rounding

  // A decay above 1 is allowed and widens the rings outwards: weights 1 and 2 split the span of 3
  // at radius 1.
  auto growing = AdaptiveRingLayout::bands(2, 0, 3, 2);
  ASSERT_EQ(growing.size(), 2u);
  EXPECT_DOUBLE_EQ(growing[0].outerRadius, 1);

  EXPECT_EQ(AdaptiveRingLayout::bands(1, 2, 5, 0.3), (std::vector<AdaptiveRingBand>{{2, 5}}));
}

TEST(AdaptiveRingLayout, RejectsImpossibleLayouts) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    int depth;
    double inner, outer, decay;
  };
  const Case cases[] = {
      {"no rings", 0, 0, 1, 0.5},       {"negative depth", -1, 0, 1, 0.5}, {"inner equals outer", 2, 1, 1, 0.5},
      {"inner beyond outer", 2, 2, 1, 0.5}, {"infinite outer", 2, 0, inf, 0.5}, {"NaN inner", 2, nan, 1, 0.5},
      {"zero decay", 2, 0, 1, 0},       {"negative decay", 2, 0, 1, -0.5}, {"infinite decay", 2, 0, 1, inf},
      {"NaN decay", 2, 0, 1, nan},      {"weights overflow", 4, 0, 1, 1e200},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(AdaptiveRingLayout::bands(c.depth, c.inner, c.outer, c.decay).empty()) << c.label;
  }
}

TEST(PolarCellFootprint, MarginsAndAngularInset) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    double inner, outer, particle, safety;
    double minCenter, maxCenter, inset;
    bool room;
  };
  // The margin is particle plus safety, taken off both radii, and the inset is asin(margin /
  // max(1, minimum centre radius)). For 10 to 20 with 1 and 1 the margin is 2, so the centre lies
  // within 12 to 18 and the inset is asin(2/12). In the capped row the ratio is 3/3 = 1, which
  // alone would give a right angle.
  const Case cases[] = {
      {"small radius uses divisor 1", 0.5, 3, 0.2, 0.1, 0.8, 2.7, std::asin(0.3), true},
      {"divisor is the minimum centre radius", 10, 20, 1, 1, 12, 18, std::asin(2.0 / 12), true},
      {"negatives and NaN count as 0", 10, 20, -1, nan, 10, 20, 0, true},
      {"inset capped below a right angle", 0, 10, 3, 0, 3, 7, std::asin(0.999999), true},
      {"no radial room", 1, 1.5, 0.3, 0, 1.3, 1.2, std::asin(0.3 / 1.3), false},
  };
  for (const auto& c : cases) {
    auto got = PolarCellFootprint::insets(c.inner, c.outer, c.particle, c.safety);
    EXPECT_DOUBLE_EQ(got.minimumCenterRadius, c.minCenter) << c.label;
    EXPECT_DOUBLE_EQ(got.maximumCenterRadius, c.maxCenter) << c.label;
    EXPECT_DOUBLE_EQ(got.angularInset, c.inset) << c.label;
    EXPECT_EQ(got.hasRadialRoom(), c.room) << c.label;
  }
}

}  // namespace
}  // namespace tw
