/*
 * Checks a label whose characters roll from the old text to the new one. A changed text starts the
 * roll, the value decides its direction, and a clock set by the test decides how far it has come,
 * so glyphs can be examined in mid-roll without waiting. The remaining tests cover reduced motion,
 * the spring curve behind the movement and the even width of digits.
 */
#include <gtest/gtest.h>

#include <QFont>

#include <cmath>

#include "App/QtTestApp.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using Glyph = RollingNumberText::Glyph;

class RollingNumberTextTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }
  // Time moves only through set(). Labels are locals of the tests, so they are gone before the
  // clock they read.
  testing::ManualClock clock;
};

// The glyph of `c` that is (or is not) leaving, or null.
const Glyph* find(const std::vector<Glyph>& glyphs, QChar c, bool leaving) {
  for (const Glyph& g : glyphs)
    if (g.character == c && g.leaving == leaving) return &g;
  return nullptr;
}

TEST_F(RollingNumberTextTest, OnlyAChangeOfTheTextRolls) {
  RollingNumberText label("1.2 GB", 1.2e9, nullptr, clock.clock());
  label.setValue(1.3e9);
  EXPECT_FALSE(label.rolling()) << "a new value alone";
  EXPECT_FALSE(label.timeline().wanted());
  label.setText("1.2 GB");
  EXPECT_FALSE(label.rolling()) << "the same text";

  label.setText("1.3 GB");
  EXPECT_TRUE(label.rolling());
  EXPECT_EQ(label.accessibleName(), "1.3 GB");
  EXPECT_TRUE(label.timeline().wanted()) << "frames are asked for while it rolls";
  clock.set(0.2);
  EXPECT_TRUE(label.rolling());
  clock.set(0.4);
  EXPECT_FALSE(label.rolling());
  // rolling() is answered from the clock, but the request for frames is checked only after a paint
  // at the settled time.
  label.resize(label.sizeHint());
  (void)label.grab();
  EXPECT_FALSE(label.timeline().wanted()) << "and no more once it settled";
}

TEST_F(RollingNumberTextTest, RollsTowardsTheNewValueAndLeavesUnchangedDigitsStill) {
  const struct {
    const char* what;
    // With an equal value the text still changes, and the roll then goes the same way as a rising
    // one.
    double value;
    double sign;  // of the entering glyph's offset: positive comes from below
  } cases[] = {{"rising", 13, 1}, {"unchanged value", 12, 1}, {"falling", 11, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock.set(0);
    RollingNumberText label("12", 12, nullptr, clock.clock());
    label.resize(60, 20);
    label.setContent("13", c.value);
    clock.set(0.05);
    const std::vector<Glyph> glyphs = label.glyphs();
    // From "12" to "13": the 1 stays, the 3 enters and the 2 leaves, which makes three glyphs.
    ASSERT_EQ(glyphs.size(), 3u);
    const Glyph* still = find(glyphs, '1', false);
    const Glyph* entering = find(glyphs, '3', false);
    const Glyph* leaving = find(glyphs, '2', true);
    ASSERT_TRUE(still && entering && leaving);
    EXPECT_EQ(still->offset, 0);
    EXPECT_EQ(still->opacity, 1);
    // Multiplying by the sign lets one check serve both directions: when falling, the entering
    // offset is negative and the product positive.
    EXPECT_GT(entering->offset * c.sign, 0);
    EXPECT_LT(leaving->offset * c.sign, 0);
    EXPECT_GT(entering->opacity, 0);
    EXPECT_LT(entering->opacity, 1);
    // The two digits cross-fade in one place, so their opacities sum to 1 and their x is the same.
    EXPECT_NEAR(entering->opacity + leaving->opacity, 1, 1e-9);
    EXPECT_EQ(entering->x, leaving->x);
  }
}

TEST_F(RollingNumberTextTest, WithMotionReducedTheTextChangesAtOnce) {
  RollingNumberText label("5 items", 5, nullptr, clock.clock());
  label.setReduceMotion([] { return true; });
  label.setContent("6 items", 6);
  EXPECT_FALSE(label.rolling());
  EXPECT_FALSE(label.timeline().wanted());
  // "6 items" has seven characters counting the space; a leaving 5 would make it eight.
  EXPECT_EQ(label.glyphs().size(), 7u);
}

// The expected value follows from 1 - (1 + wt)e^(-wt) with w = 2π / response, so wt is 2π after
// one response time.
TEST_F(RollingNumberTextTest, TheSpringIsCriticallyDamped) {
  EXPECT_EQ(RollingNumberText::springProgress(0), 0);
  // One response time in, a critically damped spring is 98.6% of the way.
  EXPECT_NEAR(RollingNumberText::springProgress(RollingNumberText::kResponse), 1 - (1 + 2 * M_PI) * std::exp(-2 * M_PI),
              1e-12);
  double last = 0;
  // Samples the first second in steps of 0.01 and requires a strict rise, so a curve that stalled
  // or swung back would fail.
  for (double t = 0.01; t < 1; t += 0.01) {
    const double now = RollingNumberText::springProgress(t);
    EXPECT_GT(now, last) << "at " << t;
    EXPECT_LE(now, 1) << "never overshoots";
    last = now;
  }
}

TEST_F(RollingNumberTextTest, DigitsAreMonospaced) {
  RollingNumberText ones("111", 111, nullptr, clock.clock());
  RollingNumberText eights("888", 888, nullptr, clock.clock());
  for (RollingNumberText* label : {&ones, &eights}) {
    // Both labels get the same font and size, which leaves the digits as the only possible cause
    // of a difference.
    label->setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
    label->resize(80, 24);
  }
  EXPECT_EQ(ones.sizeHint(), eights.sizeHint());
  const std::vector<Glyph> a = ones.glyphs();
  const std::vector<Glyph> b = eights.glyphs();
  ASSERT_EQ(a.size(), b.size());
  // Equal total widths could hide uneven digits, so each position is compared as well.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].x, b[i].x);
}

}  // namespace
}  // namespace tw
