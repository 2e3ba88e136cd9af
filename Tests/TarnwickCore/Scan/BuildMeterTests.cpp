/*
 * Checks that a build's progress reads as done over total, held between 0 and 1, and is absent
 * before begin and after reset. A second test advances one meter from four threads while the main
 * thread reads it, to show that no step is lost and the value never falls.
 */
#include "TarnwickCore/Scan/BuildMeter.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tw {
namespace {

TEST(BuildMeter, FractionIsAbsentUntilBegunAndStaysWithinZeroToOne) {
  BuildMeter meter;
  EXPECT_FALSE(meter.fraction());
  meter.begin(0);
  EXPECT_EQ(meter.fraction(), 0.0) << "total becomes 1";
  meter.begin(4);
  meter.advance(1);
  // Zero and negative steps are ignored, so 1 of 4 stays 0.25.
  meter.advance(0);
  meter.advance(-3);
  EXPECT_EQ(meter.fraction(), 0.25);
  meter.set(-5, 10);
  EXPECT_EQ(meter.fraction(), 0.0);
  meter.set(20, 10);
  EXPECT_EQ(meter.fraction(), 1.0);
  meter.set(3, -2);
  EXPECT_EQ(meter.fraction(), 1.0) << "3 of at least 1";
  meter.reset();
  EXPECT_FALSE(meter.fraction());
}

TEST(BuildMeter, AdvancesFromManyThreadsAreAllCountedWhileItIsRead) {
  BuildMeter meter;
  meter.begin(40'000);
  std::vector<std::thread> builders;
  for (int t = 0; t < 4; ++t) {
    builders.emplace_back([&] {
      for (int i = 0; i < 10'000; ++i) meter.advance(1);
    });
  }
  double last = 0;
  for (int i = 0; i < 1000; ++i) {
    // An absent fraction becomes -1, which fails the comparison below because last starts at 0.
    const double now = meter.fraction().value_or(-1);
    EXPECT_GE(now, last);
    last = now;
  }
  for (auto& b : builders) b.join();
  EXPECT_EQ(meter.fraction(), 1.0);
  meter.set(39'999, 40'000);
  EXPECT_EQ(meter.fraction(), 39'999 / 40'000.0) << "a set replaces what the advances made";
}

}  // namespace
}  // namespace tw
