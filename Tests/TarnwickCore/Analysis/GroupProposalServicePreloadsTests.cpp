/*
 * Checks how tool output is cut to fit the model's context and how two reports are computed ahead
 * of a run. The first test drives capToolOutput with texts around the cap of 120,000 characters.
 * The fixture tests start the preload tasks over a snapshot and compare what their futures yield
 * with the same tools dispatched directly. A throwing loader surfaces from the futures, while a
 * snapshot file that is gone yields no tasks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ReportFixture.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Analysis/AnalysisToolbox.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/Graphemes.hpp"

namespace tw {
namespace {

using testing::kNow;

std::string repeated(const std::string& unit, size_t times) {
  std::string text;
  text.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Spells out the expected notice in full, so a new wording in capToolOutput has to be repeated
// here. `omitted` counts characters, not bytes.
std::string notice(size_t omitted) {
  return "\n\n\u2026[" + std::to_string(omitted) +
         " chars truncated to fit the model's context \u2014 this output was capped. Use `dirs`/`residue`/`top` with "
         "an `under` path to inspect specific areas in full.]\u2026\n\n";
}

TEST(CapToolOutput, KeepsTextsUpToTheCapAndCutsLongerOnesToHeadNoticeAndTail) {
  EXPECT_EQ(GroupProposalService::capToolOutput(""), "");
  const std::string exact = repeated("a", 120'000);
  EXPECT_EQ(GroupProposalService::capToolOutput(exact), exact);
  // Characters, not bytes: 300,000 bytes of three-byte characters stay.
  const std::string wide = repeated("\u20ac", 100'000);
  EXPECT_EQ(GroupProposalService::capToolOutput(wide), wide);

  // 118,500 + 1,001 + 500 makes 120,001 characters, one over the cap. The cut keeps 119,000 of
  // them, which leaves 1,000 for the notice.
  const std::string over = repeated("h", 118'500) + repeated("m", 1'001) + repeated("t", 500);
  EXPECT_EQ(GroupProposalService::capToolOutput(over), repeated("h", 118'500) + notice(1'001) + repeated("t", 500));

  // A cut never splits a character: an accented letter of two code points
  // and a CR LF pair each count once and are kept whole.
  const std::string clusters = repeated("e\u0301", 118'500) + repeated("x", 2'000) + repeated("\r\n", 500);
  const std::string capped = GroupProposalService::capToolOutput(clusters);
  EXPECT_EQ(capped, repeated("e\u0301", 118'500) + notice(2'000) + repeated("\r\n", 500));
  // Capping a capped text changes nothing.
  EXPECT_LT(graphemeCount(capped), 120'000u);
  // Holds as long as the notice fits in those 1,000 characters; a longer one would make a second
  // pass cut again.
  EXPECT_EQ(GroupProposalService::capToolOutput(capped), capped);
}

using PreloadsTest = testing::HomeSnapshotTest;

TEST_F(PreloadsTest, ComputesTheDeepInventoryAndAppsOnTheirOwnReadOnlyConnections) {
  const AnalysisToolbox toolbox(service, "/Users/a");
  // The expected texts are taken while the store is open. These dispatches go through the counting
  // loader too, hence the reset of the count before the tasks start.
  const std::string inventory = GroupProposalService::capToolOutput(toolbox.dispatch("inventory_deep", "{}"));
  const std::string apps = GroupProposalService::capToolOutput(toolbox.dispatch("apps", "{}"));
  *loads = 0;

  std::optional<PreloadTasks> tasks = GroupProposalService::startPreloads(toolbox);
  ASSERT_TRUE(tasks.has_value());
  // Closing the caller's connection at once cannot disturb the tasks: they
  // read over connections of their own.
  store->close();
  EXPECT_EQ(tasks->inventoryDeep.get(), inventory);
  EXPECT_EQ(tasks->apps.get(), apps);
  EXPECT_EQ(*loads, 2) << "each task loads the exclusions through the caller's own loader";
  EXPECT_EQ(service->store.db(), nullptr);
}

TEST_F(PreloadsTest, AFailingToolFailsItsTaskAndAMissingSnapshotStartsNothing) {
  auto failing = std::make_shared<GroupProposalService>(*store, "/Users/a", std::nullopt, kNow,
                                                        []() -> ExclusionList { throw std::runtime_error("bad list"); });
  std::optional<PreloadTasks> tasks = GroupProposalService::startPreloads(AnalysisToolbox(failing, "/Users/a"));
  ASSERT_TRUE(tasks.has_value());
  // A broken loader does not stop the tasks from starting; each future carries its own exception
  // to whoever calls get().
  EXPECT_THROW(tasks->inventoryDeep.get(), std::runtime_error);
  EXPECT_THROW(tasks->apps.get(), std::runtime_error);

  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_FALSE(GroupProposalService::startPreloads(AnalysisToolbox(service, "/Users/a")).has_value());
}

}  // namespace
}  // namespace tw
