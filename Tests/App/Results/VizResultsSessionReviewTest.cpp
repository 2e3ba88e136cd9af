// A results session over the real review model: a results file on disk is
// opened, mapped, cleaned to the (scratch) Trash and put back by undo.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Results/ResultsRig.hpp"
#include "App/Results/VizResultsSessionRig.hpp"
#include "Support/FileText.hpp"
#include "TarnwickCore/Cleanup/TrashService.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

// A session over a plan of one group, "caches", of two files in
// "cache/sub", on a map of just those files. The undo puts back through
// the app's own Trash worker, or through a service on the test's thread.
struct ReviewSession {
  ResultsRig files;
  VizNodePtr a, b, sub, cache, root;
  std::shared_ptr<ManualSessionClock> clock = std::make_shared<ManualSessionClock>();
  VizUndoCenter undo;
  std::unique_ptr<VizResultsSession> session;

  explicit ReviewSession(bool onTheAppsWorker) {
    const std::string plan =
        files.save({files.group("caches", {{"cache/sub/a.bin", 10}, {"cache/sub/b.bin", 20}})});
    a = vizFile(files.at("cache/sub/a.bin"), 10, 3);
    b = vizFile(files.at("cache/sub/b.bin"), 20, 3);
    sub = vizFolder(files.at("cache/sub"), 30, 2, {b, a});
    cache = vizFolder(files.at("cache"), 30, 1, {sub});
    root = vizFolder(files.root(), 30, 0, {cache});
    auto index = std::make_shared<VizPathIndex>(root, nullptr, true, nullptr);

    VizResultsSession::Environment env;
    env.clock = clock;
    env.undo = &undo;
    if (!onTheAppsWorker) {
      env.putBack = [this](std::string scanRoot, std::vector<TrashPutBack> items,
                           std::function<void(TrashPutBackResult)> done) {
        done(TrashService(scanRoot, files.dataFolder()).putBack(items));
      };
    }
    session = std::make_unique<VizResultsSession>(nullptr, files.environment(), files.root(), root, index,
                                                  std::move(env));
    session->onCommitCleaned = [](VizNodes nodes, std::function<void(std::vector<VizUndoRecord>)> done) {
      std::vector<VizUndoRecord> records;
      for (const VizNodePtr& node : nodes) {
        if (std::optional<VizUndoRecord> record = vizRemoveNode(node)) records.push_back(std::move(*record));
      }
      done(std::move(records));
    };
    session->onRestoreCleaned = [](std::vector<VizUndoRecord> records) {
      for (auto it = records.rbegin(); it != records.rend(); ++it) it->parent->insertChild(it->node, it->index);
    };
    std::optional<bool> entered;
    session->enter(plan, [&](bool ok) { entered = ok; });
    EXPECT_TRUE(drainUntil(files.main(), [&] { return entered.has_value(); }));
    EXPECT_EQ(entered, true);
  }

  // Confirms the clean, waits out the countdown and the clean itself.
  void clean() {
    ASSERT_TRUE(session->beginConfirming());
    session->confirmClean();
    clock->advance(VizResultsSession::kCountdown);
    ASSERT_TRUE(drainUntil(files.main(), [&] {
      return session->cleanState().kind == VizResultsSession::CleanState::Kind::done;
    }));
  }
};

TEST(VizResultsSessionReview, OpensCleansAndUndoesThroughTheReviewModel) {
  ReviewSession s(/*onTheAppsWorker=*/false);
  EXPECT_EQ(s.a->tierTint, 1);
  EXPECT_FLOAT_EQ(s.b->tierTintStrength, 1.0f);
  EXPECT_EQ(s.session->stagedBytes(), 30);

  s.clean();
  EXPECT_EQ(s.session->cleanState(), VizResultsSession::CleanState::done(30));
  EXPECT_FALSE(entryExists(s.files.at("cache/sub/a.bin")));
  EXPECT_EQ(s.root->bytes, 0);
  EXPECT_TRUE(s.session->vm()->visibleGroups().empty());
  ASSERT_EQ(s.undo.count(), 1);

  ASSERT_TRUE(s.undo.undo());
  EXPECT_EQ(s.undo.failureNote(), std::nullopt);
  EXPECT_TRUE(entryExists(s.files.at("cache/sub/a.bin")));
  EXPECT_TRUE(entryExists(s.files.at("cache/sub/b.bin")));
  EXPECT_EQ(s.root->bytes, 30);
  ASSERT_EQ(s.session->vm()->visibleGroups().size(), 1u);
  EXPECT_EQ(s.session->stagedGroups().count(s.session->vm()->visibleGroups().front().id()), 1u);
  EXPECT_EQ(s.a->tierTint, 1) << "tinted again";
}

// The undo of a clean runs the app's own put-back on the Trash worker. A
// folder on the items' way swapped for a link out of the scan root after
// the put-back checked the way leaves the items in the Trash and says so;
// nothing is put where the link leads.
TEST(VizResultsSessionReview, AnUndoWhoseFolderIsSwappedForALinkMidWayLeavesTheItemsInTheTrash) {
  ensureQtApp();
  ReviewSession s(/*onTheAppsWorker=*/true);
  s.clean();
  const std::string dataHome = s.files.scratch() / "home/.local/share";
  const std::string trashed = dataHome + "/Trash/files/a.bin";
  ASSERT_TRUE(entryExists(trashed));
  const std::string outside = s.files.scratch() / "outside";
  makeDirs(outside);

  const std::string folder = s.files.at("cache/sub");
  const std::string aside = folder + ".aside";
  ASSERT_EQ(::symlink(outside.c_str(), aside.c_str()), 0);
  bool swapped = false;
  TrashService::setCheckedHookForTesting([&](const TrashPutBack&) {
    if (!std::exchange(swapped, true)) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, aside.c_str(), RENAME_EXCHANGE);
  });
  ASSERT_TRUE(s.undo.undo());
  const bool answered = drainUntil(s.files.main(), [&] {
    QCoreApplication::processEvents();
    return s.undo.failureNote().has_value();
  });
  TrashService::setCheckedHookForTesting(nullptr);
  ASSERT_TRUE(answered) << "the put-back never answered";

  EXPECT_EQ(s.undo.failureNote(),
            "2 items couldn't be put back: a.bin \u2014 a folder on its way was moved or replaced meanwhile (and 1 "
            "more)");
  EXPECT_TRUE(std::filesystem::is_empty(outside)) << "an item was put where the link leads";
  EXPECT_TRUE(std::filesystem::is_empty(aside)) << "an item stayed in the folder moved aside";
  EXPECT_EQ(s.root->bytes, 0) << "nothing came back to the map";
  EXPECT_TRUE(entryExists(dataHome + "/Trash/files/b.bin"));
  ASSERT_TRUE(entryExists(trashed)) << "the item stays in the Trash";
  EXPECT_EQ(std::filesystem::file_size(trashed), 10u);
}

}  // namespace
}  // namespace tw::testing
