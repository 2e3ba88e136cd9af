// A results session over the real review model: a results file on disk is
// opened, mapped, cleaned to the (scratch) Trash and put back by undo.
#include <gtest/gtest.h>

#include "App/Results/ResultsRig.hpp"
#include "App/Results/VizResultsSessionRig.hpp"
#include "Support/FileText.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

TEST(VizResultsSessionReview, OpensCleansAndUndoesThroughTheReviewModel) {
  ResultsRig files;
  const std::string plan = files.save({files.group("caches", {{"cache/a.bin", 10}, {"cache/b.bin", 20}})});
  VizNodePtr a = vizFile(files.at("cache/a.bin"), 10, 2);
  VizNodePtr b = vizFile(files.at("cache/b.bin"), 20, 2);
  VizNodePtr cache = vizFolder(files.at("cache"), 30, 1, {b, a});
  VizNodePtr root = vizFolder(files.root(), 30, 0, {cache});
  auto index = std::make_shared<VizPathIndex>(root, nullptr, true, nullptr);

  auto clock = std::make_shared<ManualSessionClock>();
  VizUndoCenter undo;
  VizResultsSession::Environment env;
  env.clock = clock;
  env.undo = &undo;
  env.putBack = [&files](std::string scanRoot, std::vector<TrashPutBack> items,
                         std::function<void(TrashPutBackResult)> done) {
    done(TrashService(scanRoot, files.dataFolder()).putBack(items));
  };
  VizResultsSession session(nullptr, files.environment(), files.root(), root, index, std::move(env));
  ASSERT_NE(session.vm(), nullptr);
  session.onCommitCleaned = [](VizNodes nodes, std::function<void(std::vector<VizUndoRecord>)> done) {
    std::vector<VizUndoRecord> records;
    for (const VizNodePtr& node : nodes) {
      if (std::optional<VizUndoRecord> record = vizRemoveNode(node)) records.push_back(std::move(*record));
    }
    done(std::move(records));
  };
  session.onRestoreCleaned = [](std::vector<VizUndoRecord> records) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) it->parent->insertChild(it->node, it->index);
  };

  std::optional<bool> entered;
  session.enter(plan, [&](bool ok) { entered = ok; });
  ASSERT_TRUE(drainUntil(files.main(), [&] { return entered.has_value(); }));
  ASSERT_EQ(entered, true);
  EXPECT_EQ(a->tierTint, 1);
  EXPECT_FLOAT_EQ(b->tierTintStrength, 1.0f);
  EXPECT_EQ(session.stagedBytes(), 30);

  ASSERT_TRUE(session.beginConfirming());
  session.confirmClean();
  clock->advance(VizResultsSession::kCountdown);
  const auto done = [&] { return session.cleanState().kind == VizResultsSession::CleanState::Kind::done; };
  ASSERT_TRUE(drainUntil(files.main(), done));
  EXPECT_EQ(session.cleanState(), VizResultsSession::CleanState::done(30));
  EXPECT_FALSE(entryExists(files.at("cache/a.bin")));
  EXPECT_EQ(root->bytes, 0);
  EXPECT_TRUE(session.vm()->visibleGroups().empty());
  ASSERT_EQ(undo.count(), 1);

  ASSERT_TRUE(undo.undo());
  EXPECT_EQ(undo.failureNote(), std::nullopt);
  EXPECT_TRUE(entryExists(files.at("cache/a.bin")));
  EXPECT_TRUE(entryExists(files.at("cache/b.bin")));
  EXPECT_EQ(root->bytes, 30);
  ASSERT_EQ(session.vm()->visibleGroups().size(), 1u);
  EXPECT_EQ(session.stagedGroups().count(session.vm()->visibleGroups().front().id()), 1u);
  EXPECT_EQ(a->tierTint, 1) << "tinted again";
}

}  // namespace
}  // namespace tw::testing
