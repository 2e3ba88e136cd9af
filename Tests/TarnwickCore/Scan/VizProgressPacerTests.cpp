#include "TarnwickCore/Scan/VizProgressPacer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

constexpr double kFrame = 1.0 / 60;
constexpr double kCold = 0.3;
const ScanStats kLastScan{100, 1000, 1'000'000, 30.0, 10.0};  // walk share 0.75

// Phases of one step; the clock is the caller's, passed in as `t`.
double walk(VizProgressPacer& pacer, double t, const ScanProgress& progress,
            const std::optional<ScanStats>& stats = kLastScan, std::optional<int64_t> used = std::nullopt,
            bool blind = false, double cold = kCold) {
  return pacer.step(t, progress, stats, used, false, std::nullopt, false, blind, cold);
}
double build(VizProgressPacer& pacer, double t, std::optional<double> fraction) {
  return pacer.step(t, {}, kLastScan, std::nullopt, true, fraction, false, false, kCold);
}
double finish(VizProgressPacer& pacer, double t) {
  return pacer.step(t, {}, kLastScan, std::nullopt, true, 1.0, true, false, kCold);
}
double approach(double dt, double tau) { return 1 - std::exp(-dt / tau); }

TEST(VizProgressPacer, WalkShareComesFromTheLastScanOrTheColdShare) {
  struct Case {
    std::optional<ScanStats> stats;
    double cold;
    double share;
  };
  const Case cases[] = {
      {kLastScan, kCold, 0.75},                         // band 0.74625
      {std::nullopt, 0.5, 0.5},
      {std::nullopt, 0.9, 0.2},                         // clamped: band 0.199
      {std::nullopt, 0.0, 0.97},                        // clamped: band 0.96515
      {ScanStats{1, 1, 1, 30.0, 0.0}, kCold, 0.97},     // no build time at all
      {ScanStats{1, 1, 1, 0.0, 10.0}, 0.5, 0.5},        // a walk of no time is no history
      {ScanStats{1, 1, 1, 30.0, -1.0}, 0.5, 0.5},
      {ScanStats{1, 1, 1, 30.0, std::nullopt}, 0.5, 0.5},
      {ScanStats{1, 1, 1, std::nullopt, 10.0}, 0.5, 0.5},
      {ScanStats{1, 1, 1, 10.0, 90.0}, kCold, 0.2},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(VizProgressPacer::walkShare(c.stats, c.cold), c.share) << c.cold;
  }
}

TEST(VizProgressPacer, TheFirstStepAndABackwardClockDoNotMoveIt) {
  VizProgressPacer pacer;
  const ScanProgress all{1000, 1'000'000, 100};
  EXPECT_EQ(walk(pacer, 500, all), 0.0);
  EXPECT_EQ(pacer.elapsed(), 0.0);
  const double moved = walk(pacer, 500.1, all);
  EXPECT_GT(moved, 0.0);
  EXPECT_NEAR(pacer.elapsed(), 0.1, 1e-9);
  EXPECT_EQ(walk(pacer, 499, all), moved) << "time going back is no time";
  EXPECT_EQ(build(pacer, 499, 0.5), moved);

  pacer.reset();
  EXPECT_EQ(pacer.fraction(), 0.0);
  EXPECT_EQ(walk(pacer, 900, all), 0.0) << "after reset the next step starts a new timing";
  EXPECT_EQ(pacer.elapsed(), 0.0);
}

TEST(VizProgressPacer, AGapCountsAsAQuarterSecond) {
  auto after = [](double gap) {
    VizProgressPacer pacer;
    build(pacer, 10, std::nullopt);
    return build(pacer, 10 + gap, std::nullopt);
  };
  EXPECT_DOUBLE_EQ(after(5), after(0.25));
  // Nothing walked: the build's base is the end of the walk band, chased.
  EXPECT_DOUBLE_EQ(after(0.25), 0.995 * 0.75 * approach(0.25, 0.35));
  EXPECT_LT(after(0.1), after(0.25));
}

TEST(VizProgressPacer, TheWalkChasesItsLatchedEstimateWithinItsBand) {
  VizProgressPacer steady;
  VizProgressPacer dropping;
  double t = 1;
  walk(steady, t, {});
  walk(dropping, t, {});
  for (int i = 1; i <= 180; ++i) {
    t += kFrame;
    const ScanProgress full{1000, 1'000'000, 100};
    // Fewer directories than a moment ago (a recount) must not pull it back.
    const ScanProgress recount{1000, 1'000'000, i < 30 ? 100 : 10};
    const double a = walk(steady, t, full);
    const double b = walk(dropping, t, recount);
    ASSERT_DOUBLE_EQ(a, b) << "frame " << i;
  }
  // Counters at the last scan's size: target 0.97 x 0.75, drifting toward
  // the band 0.995 x 0.75 but not past it within seconds.
  EXPECT_GT(steady.fraction(), 0.72);
  EXPECT_LE(steady.fraction(), 0.74625);
}

TEST(VizProgressPacer, WithoutHistoryTheVolumesUsedBytesScaleTheWalk) {
  auto afterTwoSeconds = [](std::optional<int64_t> used, bool blind = false) {
    VizProgressPacer pacer;
    for (int i = 0; i <= 120; ++i) walk(pacer, 1 + i * kFrame, {10, 1000, 10}, std::nullopt, used, blind, 0.0);
    return pacer.fraction();
  };
  // 1000 of 1000 used bytes: 0.9 of a walk share of 0.97.
  EXPECT_NEAR(afterTwoSeconds(1000), 0.9 * 0.97, 0.02);
  // Unknown use: 1000 bytes of an assumed 10^11 are nothing, so time alone
  // paces it, as when the counters cannot be seen at all.
  EXPECT_LT(afterTwoSeconds(std::nullopt), 0.1);
  EXPECT_NEAR(afterTwoSeconds(std::nullopt), afterTwoSeconds(std::nullopt, true), 1e-12);
  EXPECT_NEAR(afterTwoSeconds(0), afterTwoSeconds(std::nullopt), 1e-12);
}

TEST(VizProgressPacer, TheBuildPhaseStartsWhereTheWalkEnded) {
  // A walk whose counters reached half the last scan's folders when it
  // ended (the folder shrank since): its band is done all the same.
  auto walkedPacer = [](double& t) {
    VizProgressPacer pacer;
    for (int i = 0; i <= 60; ++i) walk(pacer, t += kFrame, {500, 500'000, 50});
    return pacer;
  };
  double t = 1;
  VizProgressPacer base = walkedPacer(t);
  const double d0 = base.fraction();
  const double band = 0.995 * 0.75;
  ASSERT_GT(d0, 0.1);
  ASSERT_LT(d0, band);

  struct Case {
    std::optional<double> fraction;
    double expected;
  };
  const Case cases[] = {
      // Nothing built: the end of the walk band, chased at 0.35 s.
      {0.0, d0 + approach(0.25, 0.35) * (band - d0)},
      {std::nullopt, d0 + approach(0.25, 0.35) * (band - d0)},
      {-1.0, d0 + approach(0.25, 0.35) * (band - d0)},
      // All built: the target is the ceiling.
      {1.0, d0 + approach(0.25, 0.35) * (0.995 - d0)},
      {7.0, d0 + approach(0.25, 0.35) * (0.995 - d0)},
  };
  for (const auto& c : cases) {
    VizProgressPacer pacer = base;
    build(pacer, t, c.fraction);  // enters the phase: no time has passed
    EXPECT_DOUBLE_EQ(pacer.fraction(), d0);
    EXPECT_DOUBLE_EQ(build(pacer, t + 0.25, c.fraction), c.expected) << c.fraction.value_or(-99);
  }

  // Half built after 10 s: the target is halfway from the base to the
  // ceiling; above it, the display creeps on with the time still expected
  // (10 s) as its time constant.
  VizProgressPacer pacer = base;
  build(pacer, t, 0.0);
  for (int i = 1; i <= 40; ++i) build(pacer, t + i * 0.25, 1.0);  // far past any target
  const double high = pacer.fraction();
  EXPECT_NEAR(high, 0.995, 1e-3);
  EXPECT_DOUBLE_EQ(build(pacer, t + 10.25, 0.5), std::min(0.995, high + approach(0.25, 10) * (0.995 - high)));

  // A walking step leaves the phase; the next build step takes a new base,
  // where the display is once that is past the walk band.
  VizProgressPacer again = base;
  for (int i = 0; i <= 4; ++i) build(again, t + i * 0.25, 1.0);
  walk(again, t + 1.25, {500, 500'000, 50});
  const double d1 = again.fraction();
  ASSERT_GT(d1, band);
  build(again, t + 1.25, 0.0);
  EXPECT_DOUBLE_EQ(build(again, t + 1.5, 0.0), d1 + approach(0.25, 8) * (0.995 - d1));
}

TEST(VizProgressPacer, OnlyFinishingReachesOne) {
  VizProgressPacer pacer;
  finish(pacer, 3);
  EXPECT_DOUBLE_EQ(finish(pacer, 3.25), approach(0.25, 0.1));
  // Near the end the floor of 2.2 per second completes it.
  VizProgressPacer near;
  build(near, 3, 1.0);
  for (int i = 1; i <= 80; ++i) build(near, 3 + i * 0.25, 1.0);
  EXPECT_EQ(near.fraction(), 0.995) << "building never passes the ceiling";
  EXPECT_NEAR(finish(near, 23.001), 0.995 + 2.2 * 0.001, 1e-9);
  EXPECT_EQ(finish(near, 23.01), 1.0);
  EXPECT_EQ(finish(near, 23.5), 1.0);
}

// A whole session: a live walk whose counters stall and jump, a blind
// stretch, a long build with an uneven meter, then the finish.
TEST(VizProgressPacer, NeverGoesBackNeverStallsAndCompletesOnlyWhenFinishing) {
  for (const bool history : {true, false}) {
    VizProgressPacer pacer;
    const std::optional<ScanStats> stats = history ? std::optional<ScanStats>(kLastScan) : std::nullopt;
    double t = 100;
    double previousT = t;
    double last = 0;
    int frames = 0;
    auto check = [&](double value, bool finishing) {
      const double dt = std::min(t - previousT, 0.25);
      previousT = t;
      ++frames;
      ASSERT_GE(value, last) << "frame " << frames;
      if (!finishing) {
        ASSERT_LE(value, 0.995);
        if (last < 0.985 && frames > 1) {
          ASSERT_GE(value - last, 0.0008 * dt - 1e-12) << frames;
        }
      }
      last = value;
    };
    for (int i = 0; i < 3000; ++i) {  // 50 s of live counters, stalled for a while
      t += kFrame;
      const int64_t dirs = i < 1000 ? i / 10 : (i < 2000 ? 100 : 100 + (i - 2000) / 5);
      check(walk(pacer, t, {dirs * 10, dirs * 10'000, dirs}, stats, 2'000'000), false);
    }
    for (int i = 0; i < 4000; ++i) {  // 1000 s blind, in quarter seconds
      t += 0.25;
      check(walk(pacer, t, {}, stats, std::nullopt, true), false);
    }
    for (int i = 0; i < 600; ++i) {  // the build, with a pause of 3 s in the middle
      t += i == 300 ? 3.0 : kFrame;
      check(build(pacer, t, std::min(1.0, i / 500.0)), false);
    }
    for (int i = 0; i < 60 && last < 1.0; ++i) {
      t += kFrame;
      check(finish(pacer, t), true);
    }
    EXPECT_EQ(last, 1.0) << "history " << history;
  }
}

}  // namespace
}  // namespace tw
