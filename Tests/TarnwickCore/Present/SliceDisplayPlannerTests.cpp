/*
 * Covers how a circle's angular span is shared among sized children under a minimum slice angle.
 * capacity counts the slots that fit, allocateAngles turns sizes into angles that fill the span,
 * and page decides which children get their own slice, which are merged into a remainder and
 * whether the tails still fit. Failure has two forms that callers must tell apart: allocateAngles
 * returns an empty vector, while page sets capacityLimited. Spans and results are in radians, but
 * the minimum angle is passed in degrees.
 */
#include "TarnwickCore/Present/SliceDisplayPlanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace tw {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFullTurn = 2 * kPi;
constexpr double kDeg = kPi / 180;
constexpr double kMin = SliceDisplayPlanner::defaultMinimumDegrees;
constexpr int kMax = SliceDisplayPlanner::defaultMaximumSlices;

// Adds from left to right. The start value must be 0.0, since an int 0 would make accumulate
// truncate every partial sum.
double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST(SliceCapacity, TableOfSpansAndLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    double span, minDeg;
    int maxSlices, expected;
  };
  // The expected count is the span divided by the minimum angle, rounded down with a small
  // tolerance, then held to the maximum. Losing 0.0000001 radians costs about a millionth of a
  // slot and is forgiven; losing 0.001 leaves 71.99 slots, so 71. With 1e-300 degrees the quotient
  // is far beyond the range of int, so the limit has to apply before any conversion to an integer.
  const Case cases[] = {
      {"full turn", kFullTurn, 5, 72, 72},
      {"a hair short still fits", kFullTurn - 0.0000001, 5, 72, 72},
      {"a clear miss loses a slot", kFullTurn - 0.001, 5, 72, 71},
      {"smaller angle, capped by 360/4.99", kFullTurn, 4.99, 80, 72},
      {"capped by the maximum", kFullTurn, 1, 72, 72},
      {"half turn", kPi, 5, 72, 36},
      {"no slots allowed", kFullTurn, 5, 0, 0},
      {"negative maximum", kFullTurn, 5, -3, 0},
      {"zero minimum angle", kFullTurn, 0, 72, 0},
      {"zero span", 0, 5, 72, 0},
      {"NaN span", nan, 5, 72, 0},
      {"NaN minimum", kFullTurn, nan, 72, 0},
      {"almost zero angle stays within the maximum", kFullTurn, 1e-300, 1000, 1000},
      {"narrower than one slice", 4 * kDeg, 5, 72, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SliceDisplayPlanner::capacity(c.span, c.minDeg, c.maxSlices), c.expected) << c.label;
  }
}

TEST(AllocateAngles, WaterFillingKeepsTheMinimumAndFillsTheSpan) {
  // By size alone each 1 would get about 3.5 degrees, below the minimum of 5. Both are raised to 5
  // and the 100 takes the remaining 350.
  auto a = SliceDisplayPlanner::allocateAngles({100, 1, 1}, kFullTurn, kMin);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_DOUBLE_EQ(a[1], 5 * kDeg);
  EXPECT_DOUBLE_EQ(a[2], 5 * kDeg);
  EXPECT_NEAR(a[0], 350 * kDeg, 1e-12);
  // Compared exactly, although the large angle itself is only checked to within 1e-12: the angles
  // must add up to the span with no rounding left over.
  EXPECT_EQ(sum(a), kFullTurn);

  // 143 is large in the first round (5.07 degrees) and small in the second,
  // once the two 10s took their minimum (143 of 350 degrees is 4.93).
  auto b = SliceDisplayPlanner::allocateAngles({10000, 143, 10, 10}, kFullTurn, kMin);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_DOUBLE_EQ(b[1], 5 * kDeg);
  EXPECT_DOUBLE_EQ(b[2], 5 * kDeg);
  EXPECT_NEAR(b[0], 345 * kDeg, 1e-12);
  EXPECT_EQ(sum(b), kFullTurn);

  // A negative size counts as 0. With no positive size there is nothing to be proportional to, so
  // the four share the turn equally at 90 degrees each.
  auto even = SliceDisplayPlanner::allocateAngles({0, 0, -7, 0}, kFullTurn, kMin);
  ASSERT_EQ(even.size(), 4u);
  for (double angle : even) EXPECT_DOUBLE_EQ(angle, kPi / 2);

  // Proportional shares with no small slice.
  auto prop = SliceDisplayPlanner::allocateAngles({3, 1}, kFullTurn, kMin);
  EXPECT_DOUBLE_EQ(prop[0], 1.5 * kPi);
  EXPECT_DOUBLE_EQ(prop[1], 0.5 * kPi);
}

TEST(AllocateAngles, ImpossibleRequestsGiveNothing) {
  // 73 slices of 5 degrees need 365, so the whole request fails rather than dropping one slice; 72
  // need exactly 360 and pass.
  EXPECT_TRUE(SliceDisplayPlanner::allocateAngles(std::vector<int64_t>(73, 1), kFullTurn, kMin).empty());
  EXPECT_EQ(SliceDisplayPlanner::allocateAngles(std::vector<int64_t>(72, 1), kFullTurn, kMin).size(), 72u);
  EXPECT_TRUE(SliceDisplayPlanner::allocateAngles({}, kFullTurn, kMin).empty());
  EXPECT_TRUE(SliceDisplayPlanner::allocateAngles({1}, 0, kMin).empty());
  EXPECT_TRUE(SliceDisplayPlanner::allocateAngles({1}, -1, kMin).empty());
}

TEST(SlicePage, PlansFromTheExamples) {
  struct Case {
    const char* label;
    std::vector<int64_t> bytes, tails;
    int explicitCount;
    bool hasRemainder;
    std::vector<double> degrees;  // empty: checked by count only
    size_t visible;
  };
  // Merging needs at least two children. In {1000, 1, 1} the two 1s become one remainder slice of
  // 5 degrees, but in {1000, 1} a remainder would stand for a single child, so that child stays
  // explicit and is raised to 5. In {60, 10, 1, 1, 1} each 1 is worth 4.93 degrees; the last two
  // merge, which leaves three explicit children and four slices.
  const Case cases[] = {
      {"big child leaves no room", {1000, 1, 1}, {}, 1, true, {355, 5}, 2},
      {"a lone small child keeps its slice", {1000, 1}, {}, 2, false, {355, 5}, 2},
      {"two small ones merge", {60, 10, 1, 1, 1}, {}, 3, true, {}, 4},
      {"tails only", {}, {5, 5}, 0, false, {180, 180}, 2},
      {"all fit", {3, 1}, {}, 2, false, {270, 90}, 2},
      {"tail raised to the minimum", {1000}, {1}, 1, false, {355, 5}, 2},
  };
  for (const auto& c : cases) {
    auto plan = SliceDisplayPlanner::page(c.bytes, c.tails, kFullTurn, kMin, kMax);
    EXPECT_EQ(plan.explicitCount, c.explicitCount) << c.label;
    EXPECT_EQ(plan.hasRemainder, c.hasRemainder) << c.label;
    EXPECT_FALSE(plan.capacityLimited) << c.label;
    // Asserted rather than expected, because the loop below indexes anglesRadians by the expected
    // degrees.
    ASSERT_EQ(plan.visibleCount(), c.visible) << c.label;
    for (size_t i = 0; i < c.degrees.size(); ++i) {
      EXPECT_NEAR(plan.anglesRadians[i], c.degrees[i] * kDeg, 1e-12) << c.label << " angle " << i;
    }
    EXPECT_NEAR(sum(plan.anglesRadians), kFullTurn, 1e-12) << c.label;
  }
}

TEST(SlicePage, ManyEqualChildrenFillTheCapacityWithARemainder) {
  auto plan = SliceDisplayPlanner::page(std::vector<int64_t>(100, 10), {}, kFullTurn, kMin, kMax);
  // The remainder needs a slot of its own, so 72 slots leave 71 explicit children and one slice
  // for the other 29.
  EXPECT_EQ(plan.explicitCount, 71);
  EXPECT_TRUE(plan.hasRemainder);
  ASSERT_EQ(plan.visibleCount(), 72u);
  // 72 slots of at least 5 degrees in 360: every one is exactly the minimum.
  for (double angle : plan.anglesRadians) EXPECT_NEAR(angle, 5 * kDeg, 1e-12);

  // With tails, the tails keep their slots at the end and children get fewer.
  auto withTails = SliceDisplayPlanner::page(std::vector<int64_t>(100, 10), {1, 1}, kFullTurn, kMin, kMax);
  // 72 slots less two tails and one remainder leave 69.
  EXPECT_EQ(withTails.explicitCount, 69);
  EXPECT_TRUE(withTails.hasRemainder);
  EXPECT_EQ(withTails.visibleCount(), 72u);

  // Exactly the capacity: no remainder needed.
  auto full = SliceDisplayPlanner::page(std::vector<int64_t>(72, 10), {}, kFullTurn, kMin, kMax);
  EXPECT_EQ(full.explicitCount, 72);
  EXPECT_FALSE(full.hasRemainder);
  EXPECT_EQ(full.visibleCount(), 72u);
}

TEST(SlicePage, EmptyAndCapacityLimitedPlans) {
  // The expected plan when there is something to show but no valid way to fit it: no slices, with
  // capacityLimited set.
  const SliceDisplayPlan limited{0, false, true, {}};
  // With no children and no tails the plan is the default one, even for a zero span: having
  // nothing to show does not count as being limited.
  EXPECT_EQ(SliceDisplayPlanner::page({}, {}, kFullTurn, kMin, kMax), SliceDisplayPlan{});
  EXPECT_EQ(SliceDisplayPlanner::page({}, {}, 0, kMin, kMax), SliceDisplayPlan{});
  EXPECT_EQ(SliceDisplayPlanner::page({10}, {}, 0, kMin, kMax), limited);
  EXPECT_EQ(SliceDisplayPlanner::page({10}, {}, kFullTurn, kMin, 0), limited);
  EXPECT_EQ(SliceDisplayPlanner::page({10}, {}, kFullTurn, 0, kMax), limited);
  // One slot, one child and one tail.
  EXPECT_EQ(SliceDisplayPlanner::page({10}, {3}, 5 * kDeg, kMin, kMax), limited);
  // More tails than slots.
  EXPECT_EQ(SliceDisplayPlanner::page({}, {1, 1, 1}, 10 * kDeg, kMin, kMax), limited);
  // Children with every slot taken by tails.
  EXPECT_EQ(SliceDisplayPlanner::page({4}, {1, 1}, 10 * kDeg, kMin, kMax), limited);
  // Tails alone may use every slot.
  auto tailsOnly = SliceDisplayPlanner::page({}, {1, 1}, 10 * kDeg, kMin, kMax);
  EXPECT_FALSE(tailsOnly.capacityLimited);
  EXPECT_EQ(tailsOnly.visibleCount(), 2u);
  // A single slot holds a single child.
  auto one = SliceDisplayPlanner::page({7, 3}, {}, 5 * kDeg, kMin, kMax);
  // Two children compete for one slot, so it goes to the remainder: no child is explicit and the
  // merged slice takes all 5 degrees.
  EXPECT_EQ(one, (SliceDisplayPlan{0, true, false, {5 * kDeg}}));
}

TEST(SlicePage, HugeSizesSaturateTheRemainder) {
  const int64_t big = std::numeric_limits<int64_t>::max();
  // Ten degrees hold two slots, one for the first child and one for the remainder of the other
  // two. Their sizes add up to twice the int64_t maximum, so the sum must stop at the limit, as
  // signed overflow is undefined. Two minimum slices already use the whole span, hence 5 degrees
  // each.
  auto plan = SliceDisplayPlanner::page({big, big, big}, {}, 5 * kDeg * 2, kMin, kMax);
  EXPECT_EQ(plan.explicitCount, 1);
  EXPECT_TRUE(plan.hasRemainder);
  ASSERT_EQ(plan.visibleCount(), 2u);
  EXPECT_NEAR(plan.anglesRadians[0], 5 * kDeg, 1e-12);
  EXPECT_NEAR(plan.anglesRadians[1], 5 * kDeg, 1e-12);
}

}  // namespace
}  // namespace tw
