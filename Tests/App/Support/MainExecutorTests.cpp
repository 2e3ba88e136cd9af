/*
 * Checks that work posted from another thread waits for a drain, and then runs in the order it was
 * posted.
 */
#include "App/Support/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tw {
namespace {

TEST(ManualExecutor, RunsNothingUntilDrainedThenEverythingInOrder) {
  ManualExecutor executor;
  std::vector<int> seen;
  std::thread poster([&] {
    executor.post([&] { seen.push_back(1); });
    executor.post([&] {
      seen.push_back(2);
      // Work queued while draining runs in the same drain.
      executor.post([&] { seen.push_back(3); });
    });
  });
  poster.join();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(executor.pending(), 2u);
  // Two pieces were pending and the second posts one more, so the drain counts 3.
  EXPECT_EQ(executor.drain(), 3);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(executor.drain(), 0);
}

}  // namespace
}  // namespace tw
