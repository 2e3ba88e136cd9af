// Flying grains: bin slots, the bin under the Trash chip, where a flight is
// drawn, and the effect clock.
#include <gtest/gtest.h>

#include <cmath>

#include "App/Scenes/Sandburst/SandEffectTestSupport.hpp"
#include "App/Scenes/Mulberry32.hpp"

namespace tw {
namespace {

using testing::SandRig;
using testing::sandStage;

// Slot 0 is recomputed here from the seed to pin the draw order: the first draw only raises the
// lift, the second sets the sideways position. Swapping the two calls would move every slot.
TEST(SandFlights, BinSlotsFollowTheirSeed) {
  Mulberry32 m(0x12C1);
  const float u1 = m.next(), u2 = m.next();
  const auto [lat, lift] = sandBinSlot(0);
  EXPECT_EQ(lat, 2 * u2 - 1);
  EXPECT_EQ(lift, std::min(1.f, 0.4f * (1 - lat * lat) + 0.45f * u1));
  EXPECT_EQ(sandBinSlot(0), sandBinSlot(0));
  for (int64_t i = 0; i < 500; ++i) {
    const auto [l, h] = sandBinSlot(i);
    ASSERT_GE(l, -1);
    // The upper bound is strict because a draw stays below 1, so 2u - 1 never reaches 1.
    ASSERT_LT(l, 1);
    ASSERT_GE(h, 0);
    ASSERT_LE(h, 1);
  }
}

TEST(SandFlights, BinSitsInTheTrashChipOrAtTheFallbackMouth) {
  SandRig rig;
  auto& r = *rig.renderer;
  const auto f = testing::sandFixture();
  // The drawable is twice the view, so expected values are points times 2; the square starts at x
  // = 10 to catch a lost offset.
  StageLayout stage = sandStage(398, 2);
  stage.viewSize = QSizeF(300, 400);
  stage.drawableSize = QSizeF(600, 800);
  stage.square = QRectF(10, 0, 200, 400);
  rig.show(f.root, f.root, stage);
  SandCan c = r.canDev();
  EXPECT_FLOAT_EQ(c.mouthX, 195 * 2);
  EXPECT_FLOAT_EQ(c.mouthY, 195 * 2);
  EXPECT_FLOAT_EQ(c.floorY, 390 * 2);
  EXPECT_FLOAT_EQ(c.mouthHalf, 68);
  r.setTrashRect(QRectF(100, 50, 40, 40));
  c = r.canDev();
  // The chip spans x 100 to 140 points, so its centre 120 gives 240 pixels. The mouth lies 5.2
  // points below its top: 55.2 x 2 = 110.4.
  EXPECT_FLOAT_EQ(c.mouthX, 240);
  EXPECT_FLOAT_EQ(c.mouthY, 110.4f);
  EXPECT_FLOAT_EQ(c.mouthHalf, 32);
  EXPECT_FLOAT_EQ(c.floorY, 173.6f);
  EXPECT_FLOAT_EQ(c.pileHalf, 24);
}

TEST(SandFlights, HoleFlightLeavesTheSeatedRunAfterATenthOfItsFlight) {
  PileFly f;
  f.mode = PileFly::hole;
  f.x0 = 100;
  f.y0 = 50;
  f.p1x = 10;
  f.p1y = 20;
  f.szd = 2;
  f.col = {0.5f, 0.4f, 0.3f};
  f.t0 = 1;
  f.dur = 1;
  SandFlightEnv env;
  struct Case {
    float clk, w, alpha;
  };
  // At clock 1.05 the grain is 0.05 into its flight, so the weight has fallen linearly to about
  // 0.583 and alpha to about 0.9875. By 1.2 the 0.12 ramp is over.
  const float w05 = 1 - 0.05f / 0.12f;
  for (const Case& c : {Case{0.5f, 1, 1}, Case{1.05f, w05, 0.97f + 0.03f * w05}, Case{1.2f, 0, 0.97f}}) {
    env.clk = c.clk;
    const DynVertex v = sandFlightVertex(f, env);
    EXPECT_NEAR(v.col[3], c.w, 1e-6) << c.clk;
    EXPECT_NEAR(v.psa[3], c.alpha, 1e-6) << c.clk;
  }
  env.clk = 0.5f;  // before departure it sits at home, three times its size
  EXPECT_EQ(sandFlightVertex(f, env).psa[0], 100);
  EXPECT_EQ(sandFlightVertex(f, env).psa[2], 6);
  // Every style ends in the hole, shrunk.
  for (int64_t style : {0, 1, 2}) {
    const SandFlightPose end = sandHolePose(f, 1, 1, style);
    EXPECT_NEAR(end.x, 10, 1e-3) << style;
    EXPECT_NEAR(end.y, 20, 1e-3) << style;
    // 0.6 is a tenth of the size 6 drawn at home.
    EXPECT_NEAR(end.size, 0.6f, 1e-5) << style;
  }
}

TEST(SandFlights, EffectClockRunsOnlyWithFlightsAndAtMostAFrameOf50ms) {
  testing::SandEffectRig s;
  auto& r = s.r();
  s.frames.run(1);
  EXPECT_EQ(r.effectClock(), 0);  // idle: the clock stands
  r.delCharge(s.f.notes, 0);
  // A half-second stall advances the flights by 0.05 only, so grains don't jump.
  s.frames.frame(0.5f);
  EXPECT_FLOAT_EQ(r.effectClock(), 0.05f);
}

}  // namespace
}  // namespace tw
