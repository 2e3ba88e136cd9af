#include "App/Support/VizHeapTrim.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tw {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// A trim that counts its runs and lets a test wait for one (no time
// bound is checked: the wait only keeps a broken build from hanging).
struct CountingTrim {
  std::mutex lock;
  std::condition_variable ran;
  int runs = 0;

  VizHeapTrim::Trim function() {
    return [this] {
      std::lock_guard<std::mutex> held(lock);
      ++runs;
      ran.notify_all();
    };
  }
  bool waitForRuns(int count) {
    std::unique_lock<std::mutex> held(lock);
    return ran.wait_for(held, std::chrono::seconds(60), [&] { return runs >= count; });
  }
};

TEST(VizHeapTrim, BurstOfRequestsGivesOneTrimAndNothingIsLeftAfter) {
  CountingTrim counted;
  VizHeapTrim trim(counted.function(), hours(1));
  trim.runPending();
  EXPECT_EQ(trim.trims(), 0) << "no request, no trim";
  for (int i = 0; i < 3; ++i) trim.request();
  EXPECT_EQ(trim.trims(), 0) << "the quiet has not passed";
  trim.runPending();
  trim.runPending();
  EXPECT_EQ(trim.trims(), 1);
  EXPECT_EQ(counted.runs, 1);
  // A request after the trim asks for another.
  trim.request();
  trim.runPending();
  EXPECT_EQ(trim.trims(), 2);
}

TEST(VizHeapTrim, ThreadTrimsOnceTheQuietHasPassedAndAgainForALaterRequest) {
  CountingTrim counted;
  VizHeapTrim trim(counted.function(), milliseconds(0));
  trim.request();
  ASSERT_TRUE(counted.waitForRuns(1));
  trim.request();
  ASSERT_TRUE(counted.waitForRuns(2));
  trim.runPending();
  EXPECT_EQ(counted.runs, 2) << "the thread's trims left nothing pending";
}

TEST(VizHeapTrim, DestroyingDropsAWaitingTrimWithoutRunningIt) {
  CountingTrim counted;
  {
    VizHeapTrim trim(counted.function(), hours(1));
    trim.request();
  }
  EXPECT_EQ(counted.runs, 0);
}

}  // namespace
}  // namespace tw
