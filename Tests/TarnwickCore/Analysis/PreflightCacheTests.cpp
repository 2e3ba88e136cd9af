/*
 * Exercises the cache that computes the three analysis reports on a worker thread before a run
 * asks for them. A prewarm names a snapshot and later calls its completion with whether the
 * reports are current; a lookup hands them out while the snapshot and its exclusions file are
 * unchanged. The tests drive this through a fixed clock and a hook called with each report's name,
 * which can hold the worker at a chosen point. That makes cancelling, superseding and destroying
 * during a build repeatable without timed sleeps.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ReportFixture.hpp"
#include "Support/BlockedThread.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Analysis/AnalysisToolbox.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Analysis/PreflightCache.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

// Holds the worker at the first report named `tool` until released.
struct HeldReport {
  // Read on the worker without a lock, so set it while no report is being built.
  std::string tool;
  std::atomic<int> reports{0};
  std::atomic<bool> held{false};
  std::promise<void> reached;
  std::promise<void> release;
  // Initialised from `release`, which therefore has to be declared before it.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> releasedOnce{false};

  // Runs on the worker. The name is compared first, so other reports do not use up the hold, and
  // the exchange lets later reports of the same name pass; a second set_value on the promise would
  // throw.
  void arrive(std::string_view name) {
    ++reports;
    if (name != tool || held.exchange(true)) return;
    reached.set_value();
    released.wait();
  }
  // Call it once per object: a promise gives out its future a single time. The limit of 60 seconds
  // turns a worker that never arrives into a failure instead of a hang.
  void waitUntilReached() {
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  // May be called repeatedly. A test releases the worker itself and TearDown does so again, and a
  // second set_value would throw.
  void letGo() {
    if (!releasedOnce.exchange(true)) release.set_value();
  }
};

// A completion the test can wait for.
struct Outcome {
  std::promise<bool> promise;
  std::future<bool> future = promise.get_future();
  // The callback keeps a plain pointer to this object, so the Outcome must outlive the request,
  // and it can be called once since it fulfils a promise.
  PreflightCache::Completion completion() {
    return [this](bool current) { promise.set_value(current); };
  }
  bool get() {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
  }
};

class PreflightCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::writeHomeSnapshot(path); }
  // A worker still held would keep the cache's destructor waiting.
  void TearDown() override { held->letGo(); }

  // Turns the asynchronous call into a blocking one. Waiting for the result also keeps the local
  // Outcome alive until the callback has run.
  bool prewarm(const std::string& snapshotPath) {
    Outcome outcome;
    cache.prewarm(snapshotPath, outcome.completion());
    return outcome.get();
  }

  // The reports a run would compute itself on the same snapshot and clock.
  AnalysisPreloads expectedReports() {
    // No loader is passed, so this service reads the exclusions file beside the snapshot at each
    // call and follows whatever a test has saved there.
    SnapshotStore store(path, true);
    const AnalysisToolbox toolbox(
        std::make_shared<GroupProposalService>(store, "/Users/a", std::nullopt, testing::kNow), "/Users/a");
    const auto report = [&](const char* tool) { return GroupProposalService::capToolOutput(toolbox.dispatch(tool, "{}")); };
    return AnalysisPreloads(report("inventory_deep"), report("rules"), report("apps"));
  }

  // A rescan of the same root: a new file moved over the old one.
  void rescan(int64_t scanTime) {
    // The new snapshot is written under another name, closed at the end of the block and then
    // renamed over the old one, so the path does not point to a half-written file.
    testing::ScanTreeBuilder tree("/Users/a");
    tree.file("/Users/a/Documents", "new.bin", 4'000'000, scanTime - 10);
    {
      SnapshotStore writer(tmp / "next.sqlite", false);
      writer.write(tree.finish(), "/Users/a", scanTime);
    }
    ASSERT_EQ(std::rename((tmp / "next.sqlite").c_str(), path.c_str()), 0);
  }

  testing::ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
  std::shared_ptr<HeldReport> held = std::make_shared<HeldReport>();
  // Declared last and so destroyed first: its destructor waits for the worker, which may still
  // need the snapshot and the hook's state. The clock is fixed to match expectedReports.
  PreflightCache cache{{[] { return testing::kNow; }, [held = held](std::string_view tool) { held->arrive(tool); }}};
};

TEST_F(PreflightCacheTest, WarmsOnceAndHandsOutTheReportsOfThatSnapshot) {
  EXPECT_FALSE(cache.reports(path));
  EXPECT_EQ(PreflightCache::exclusionsStamp(path), "none") << "no exclusions file yet";
  ASSERT_TRUE(prewarm(path));
  EXPECT_EQ(held->reports, 3);

  const std::optional<AnalysisPreloads> reports = cache.reports(path);
  ASSERT_TRUE(reports);
  const AnalysisPreloads expected = expectedReports();
  EXPECT_EQ(reports->inventoryDeep, expected.inventoryDeep);
  EXPECT_EQ(reports->rules, expected.rules);
  EXPECT_EQ(reports->apps, expected.apps);
  EXPECT_NE(reports->inventoryDeep.find("/Users/a/Archive"), std::string::npos);

  ASSERT_TRUE(prewarm(path)) << "already warm";
  EXPECT_EQ(held->reports, 3) << "nothing is rebuilt for the same snapshot";
  EXPECT_FALSE(cache.reports(tmp / "./snapshot.sqlite")) << "the path is taken as given";
}

// The cases run in order on the same files: the first creates the exclusions file, the second
// changes its time and the third removes it. The missing snapshot comes last because nothing can
// be built after it.
TEST_F(PreflightCacheTest, AnyChangeOfSnapshotOrExclusionsMakesTheReportsStale) {
  const std::string exclusions = ExclusionStore::url(path);
  const struct {
    const char* name;
    std::function<void()> change;
    bool rebuildable;
  } cases[] = {
      {"edited exclusions",
       [&] { ExclusionStore::save(ExclusionList{{"archive"}, {}}, path); },
       true},
      {"exclusions touched only",
       [&] {
         // UTIME_OMIT leaves the access time alone. Content and size stay the same, so the
         // modification time by itself must be enough to make the reports stale.
         const timespec times[2] = {{0, UTIME_OMIT}, {testing::kNow + 1, 250'000'000}};
         ASSERT_EQ(::utimensat(AT_FDCWD, exclusions.c_str(), times, 0), 0);
       },
       true},
      {"exclusions removed", [&] { ASSERT_EQ(std::remove(exclusions.c_str()), 0); }, true},
      {"rescan of the same root", [&] { rescan(testing::kNow + 3600); }, true},
      {"snapshot gone", [&] { ASSERT_EQ(std::remove(path.c_str()), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(prewarm(path));
    ASSERT_TRUE(cache.reports(path));
    c.change();
    // The lookup notices the change by itself, before any new prewarm.
    EXPECT_FALSE(cache.reports(path));
    EXPECT_EQ(prewarm(path), c.rebuildable) << "a prewarm builds them anew";
    EXPECT_EQ(cache.reports(path).has_value(), c.rebuildable);
  }
}

TEST_F(PreflightCacheTest, RebuiltReportsFollowTheNewExclusionsAndTheNewScan) {
  ASSERT_TRUE(prewarm(path));
  // The excluded word is in lower case and still takes out the folder Archive.
  ExclusionStore::save(ExclusionList{{"archive"}, {}}, path);
  ASSERT_TRUE(prewarm(path));
  EXPECT_EQ(cache.reports(path)->inventoryDeep.find("/Users/a/Archive"), std::string::npos);
  EXPECT_EQ(cache.reports(path)->inventoryDeep, expectedReports().inventoryDeep);
  rescan(testing::kNow + 3600);
  ASSERT_TRUE(prewarm(path));
  const AnalysisPreloads expected = expectedReports();
  const std::optional<AnalysisPreloads> reports = cache.reports(path);
  ASSERT_TRUE(reports);
  EXPECT_EQ(reports->inventoryDeep, expected.inventoryDeep);
  EXPECT_EQ(reports->rules, expected.rules);
  EXPECT_EQ(reports->apps, expected.apps);
  EXPECT_EQ(reports->inventoryDeep.find("/Users/a/Library"), std::string::npos) << "the old scan's folders are gone";
}

TEST_F(PreflightCacheTest, ExclusionsStampIsSizeAndModificationTime) {
  const std::string exclusions = ExclusionStore::url(path);
  // The text is 16 bytes long, the number before the @ in the stamps. The temporary stream closes
  // at the end of this statement, so no late write can disturb the times set below.
  std::ofstream(exclusions) << "{\"nameWords\":[]}";
  const struct {
    timespec modified;
    std::string stamp;
  } cases[] = {
      {{1'700'000'000, 500'000'000}, "16@1700000000.5"},
      {{1'700'000'000, 0}, "16@1700000000.0"},
      {{1'700'000'000, 250'000'000}, "16@1700000000.25"},
  };
  for (const auto& c : cases) {
    const timespec times[2] = {{0, UTIME_OMIT}, c.modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, exclusions.c_str(), times, 0), 0);
    EXPECT_EQ(PreflightCache::exclusionsStamp(path), c.stamp);
  }
}

TEST_F(PreflightCacheTest, WhatCannotBeIdentifiedOrBuiltIsNeverStored) {
  const struct {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"no snapshot", [&] { ASSERT_EQ(std::remove(path.c_str()), 0); }},
      {"no scan time",
       [&] {
         SnapshotStore writer(path, false);
         writer.exec("DELETE FROM meta WHERE key = 'scan_time'");
       }},
      {"no scan root",
       [&] {
         SnapshotStore writer(path, false);
         writer.exec("DELETE FROM meta WHERE key = 'scan_root'");
       }},
      {"exclusions that do not decode", [&] { std::ofstream(ExclusionStore::url(path)) << "[oops"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Results are ignored since either file may be absent, as after the first case. Each case then
    // starts from a fresh snapshot that is known to warm.
    std::remove(path.c_str());
    std::remove(ExclusionStore::url(path).c_str());
    testing::writeHomeSnapshot(path);
    ASSERT_TRUE(prewarm(path));
    c.spoil();
    // Good reports were stored just before the spoiling, so the lookup below also proves that a
    // failed build does not bring the old ones back.
    EXPECT_FALSE(prewarm(path));
    EXPECT_FALSE(cache.reports(path));
  }
}

TEST_F(PreflightCacheTest, CancelDropsRunningWorkAndForgetsStoredReports) {
  ASSERT_TRUE(prewarm(path));
  cache.cancel();
  EXPECT_FALSE(cache.reports(path));

  held->tool = "rules";
  Outcome outcome;
  cache.prewarm(path, outcome.completion());
  held->waitUntilReached();
  // Returns while the worker is still held, so cancelling does not wait for the report in
  // progress. The completion still arrives, with false.
  cache.cancel();
  held->letGo();
  EXPECT_FALSE(outcome.get());
  EXPECT_FALSE(cache.reports(path));
  // Three reports from the first prewarm, then inventory_deep and rules; the cancellation is
  // noticed before apps.
  EXPECT_EQ(held->reports, 3 + 2) << "the apps report is never started";
}

TEST_F(PreflightCacheTest, ANewerPrewarmSupersedesTheRunningOne) {
  // The hold catches the first run alone. The second builds the same report but passes, because
  // the hold is already used up.
  held->tool = "inventory_deep";
  Outcome first;
  Outcome second;
  cache.prewarm(path, first.completion());
  held->waitUntilReached();
  cache.prewarm(path, second.completion());
  held->letGo();
  EXPECT_FALSE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(cache.reports(path));
}

TEST_F(PreflightCacheTest, WorkIsDroppedWithoutCompletionWhenTheCacheGoes) {
  std::atomic<int> completions{0};
  {
    // Joined after the cache is gone.
    std::jthread releaser;
    // A gate of its own, shared with the hook and the releasing thread, so it lives as long as any
    // of them needs it.
    auto gate = std::make_shared<HeldReport>();
    gate->tool = "inventory_deep";
    PreflightCache doomed({[] { return testing::kNow; }, [gate](std::string_view tool) { gate->arrive(tool); }});
    doomed.prewarm(path, [&](bool current) {
      EXPECT_FALSE(current) << "the running work stops at its next check";
      ++completions;
    });
    gate->waitUntilReached();
    // Adds 100 so that a wrongly completed request would show up as 101 instead of 1.
    doomed.prewarm(path, [&](bool) { completions += 100; });
    // Let go only once the cache is being destroyed: this thread then
    // sleeps in the join of its worker.
    releaser = std::jthread([gate, destroyer = testing::currentThreadID()] {
      // The thread ID was captured on the test's thread, the one that runs the destructor.
      // Releasing earlier could let the worker get to the queued request before the cache is torn
      // down.
      EXPECT_TRUE(testing::waitUntilBlockedIn(destroyer, {SYS_futex})) << "the cache was never destroyed";
      gate->letGo();
    });
  }
  EXPECT_EQ(completions, 1) << "the queued request is dropped";
}

}  // namespace
}  // namespace tw
