/*
 * Drives the hero sandstorm widget on a clock set by hand and checks what its sand field reports.
 * StormRig ties together the clock, the shared tap and the widget; a test sets a time, grabs the
 * widget to make it draw, then reads field(). One test follows the sand from swirling to settled,
 * the other the frame limit under reduced motion.
 */
#include "App/Start/VizHeroSandstorm.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <numbers>

#include "App/QtTestApp.hpp"
#include "App/Start/VizScanFractionTap.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

constexpr double kStormTurn = 2 * std::numbers::pi;

// The widget reads the motion setting through a pointer to this rig, so the rig must not be copied
// or moved. Members go in reverse order, which ends the widget before the tap and the clock.
struct StormRig {
  StormRig() {
    testing::ensureQtApp();
    clock.set(100);
    storm = std::make_unique<VizHeroSandstorm>(
        std::vector<VizHeroWedge>{{0, kStormTurn, 1, {0.9f, 0.5f, 0.2f}}, {0, kStormTurn, 2, {0.3f, 0.7f, 0.9f}}}, tap, false,
        nullptr, clock.clock());
    storm->setReduceMotion([this] { return reduced; });
    storm->resize(160, 160);
    testing::blackBackground(*storm);
  }

  testing::ManualClock clock;
  std::shared_ptr<VizScanFractionTap> tap = std::make_shared<VizScanFractionTap>();
  std::unique_ptr<VizHeroSandstorm> storm;
  bool reduced = false;
};

TEST(VizHeroSandstorm, GrainsMoveWithTheClockAndSettleWithTheTap) {
  StormRig rig;
  ASSERT_TRUE(testing::showExposed(*rig.storm));
  EXPECT_TRUE(testing::pumpUntil([&] { return rig.storm->timeline().ticking(); }))
      << "draws every display frame while seen";
  const QImage first = testing::grabImage(*rig.storm);
  EXPECT_EQ(rig.storm->field().startedAt(), 100.0) << "timed from the first frame on screen";
  QImage a, b;
  for (double t = 100; t < 102; t += 1.0 / 60) {
    rig.clock.set(t);
    a = testing::grabImage(*rig.storm);
  }
  rig.clock.set(102.02);
  b = testing::grabImage(*rig.storm);
  EXPECT_NE(a, b);
  EXPECT_NE(first, a);
  EXPECT_GT(rig.storm->field().phi(), 0);
  if (const char* dir = std::getenv("TW_TEST_PICTURES")) b.save(QString(dir) + "/sandstorm-airborne.png");

  rig.tap->value = 1;
  for (double t = 102.02; t < 105; t += 1.0 / 60) {
    rig.clock.set(t);
    rig.storm->grab();
  }
  EXPECT_GT(rig.storm->field().settle(), 0.99f) << "the readout's progress reaches the sand";
}

TEST(VizHeroSandstorm, ReducedMotionHoldsFramesToTenASecondAndTheSandAtRest) {
  StormRig rig;
  rig.reduced = true;
  const QImage first = testing::grabImage(*rig.storm);
  rig.clock.set(100.05);
  rig.storm->grab();
  EXPECT_EQ(rig.storm->field().phi(), 0);
  rig.storm->setLanded(true);
  // The last frame drawn is still the one at 100, as 100.05 fell within its tenth of a second. The
  // landing takes the time of the next frame really drawn, 100.2, and not that of the setLanded()
  // call.
  rig.clock.set(100.08);
  testing::grabImage(*rig.storm);
  EXPECT_FALSE(rig.storm->field().landedAt()) << "the frame within a tenth of a second repeats the last";
  rig.clock.set(100.2);
  testing::grabImage(*rig.storm);
  EXPECT_EQ(rig.storm->field().landedAt(), 100.2);
}

}  // namespace
}  // namespace tw
