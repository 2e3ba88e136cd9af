// A results session over the real review model: a results file on disk is
// opened, mapped, cleaned to the (scratch) Trash, or removed for good by the
// real root tool, and put back by undo.
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "App/Platform/AdminRemoval.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/QtTestApp.hpp"
#include "App/Results/ResultsRig.hpp"
#include "App/Results/VizCollectorStrip.hpp"
#include "App/Results/VizResultsSessionRig.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "Platform/PathText.hpp"
#include "Support/FileText.hpp"
#include "Support/ImmutableFile.hpp"
#include "Support/PutBackHooks.hpp"
#include "Support/RootIdentity.hpp"
#include "TarnwickCore/Cleanup/DeletionLog.hpp"
#include "TarnwickCore/Cleanup/TrashService.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A session over `root` whose review model is made with `review`, with a
// stage stand-in that cuts nodes out of the tree and puts them back. The
// undo puts back through the app's own Trash worker, or through a service
// on the test's thread.
struct ReviewedSession {
  ReviewedSession(ResultsRig& files, CleanupViewModel::Environment review, const VizNodePtr& root,
                  bool onTheAppsWorker = false)
      : files(files) {
    VizResultsSession::Environment env;
    env.clock = clock;
    env.undo = &undo;
    if (!onTheAppsWorker) {
      env.putBack = [&files](std::string scanRoot, std::vector<TrashPutBack> items,
                             std::function<void(TrashPutBackResult)> done) {
        done(TrashService(scanRoot, files.dataFolder()).putBack(items));
      };
    }
    session = std::make_unique<VizResultsSession>(nullptr, std::move(review), files.root(), root,
                                                  std::make_shared<VizPathIndex>(root, nullptr, true, nullptr),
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
  }

  // Opens the plan; whether it came up.
  bool enter(const std::string& plan) {
    std::optional<bool> entered;
    session->enter(plan, [&](bool ok) { entered = ok; });
    return drainUntil(files.main(), [&] { return entered.has_value(); }) && entered == true;
  }
  // Card confirmed, countdown waited out, run over.
  void clean() {
    ASSERT_TRUE(session->beginConfirming());
    session->confirmClean();
    clock->advance(VizResultsSession::kCountdown);
    ASSERT_TRUE(drainUntil(files.main(), [&] {
      clock->drain();
      return session->cleanState().kind == VizResultsSession::CleanState::Kind::done;
    }));
  }

  ResultsRig& files;
  std::shared_ptr<ManualSessionClock> clock = std::make_shared<ManualSessionClock>();
  VizUndoCenter undo;
  std::unique_ptr<VizResultsSession> session;
};

// A plan of one group, "caches", of two files in "cache/sub", opened over
// a map of just those files.
struct ReviewSession {
  ResultsRig files;
  VizNodePtr a, b, sub, cache, root;
  std::unique_ptr<ReviewedSession> run;

  explicit ReviewSession(bool onTheAppsWorker) {
    const std::string plan =
        files.save({files.group("caches", {{"cache/sub/a.bin", 10}, {"cache/sub/b.bin", 20}})});
    a = vizFile(files.at("cache/sub/a.bin"), 10, 3);
    b = vizFile(files.at("cache/sub/b.bin"), 20, 3);
    sub = vizFolder(files.at("cache/sub"), 30, 2, {b, a});
    cache = vizFolder(files.at("cache"), 30, 1, {sub});
    root = vizFolder(files.root(), 30, 0, {cache});
    run = std::make_unique<ReviewedSession>(files, files.environment(), root, onTheAppsWorker);
    EXPECT_TRUE(run->enter(plan));
  }
};

TEST(VizResultsSessionReview, OpensCleansAndUndoesThroughTheReviewModel) {
  ReviewSession s(/*onTheAppsWorker=*/false);
  EXPECT_EQ(s.a->tierTint, 1);
  EXPECT_FLOAT_EQ(s.b->tierTintStrength, 1.0f);
  EXPECT_EQ(s.run->session->stagedBytes(), 30);

  s.run->clean();
  EXPECT_EQ(s.run->session->cleanState(), VizResultsSession::CleanState::done(0, 30)) << "all of it in the Trash";
  EXPECT_FALSE(entryExists(s.files.at("cache/sub/a.bin")));
  EXPECT_EQ(s.root->bytes, 0);
  EXPECT_TRUE(s.run->session->vm()->visibleGroups().empty());
  ASSERT_EQ(s.run->undo.count(), 1);

  ASSERT_TRUE(s.run->undo.undo());
  EXPECT_EQ(s.run->undo.failureNote(), std::nullopt);
  EXPECT_TRUE(entryExists(s.files.at("cache/sub/a.bin")));
  EXPECT_TRUE(entryExists(s.files.at("cache/sub/b.bin")));
  EXPECT_EQ(s.root->bytes, 30);
  ASSERT_EQ(s.run->session->vm()->visibleGroups().size(), 1u);
  EXPECT_EQ(s.run->session->stagedGroups().count(s.run->session->vm()->visibleGroups().front().id()), 1u);
  EXPECT_EQ(s.a->tierTint, 1) << "tinted again";
}

// The undo of a clean runs the app's own put-back on the Trash worker. A
// folder on the items' way swapped for a link out of the scan root after
// the put-back checked the way leaves the items in the Trash and says so;
// nothing is put where the link leads. When the first item's name in the
// Trash is taken while it is out, it stays in the Trash under a fresh name,
// and the note says where.
TEST(VizResultsSessionReview, AnUndoWhoseFolderIsSwappedForALinkMidWayLeavesTheItemsInTheTrash) {
  ensureQtApp();
  for (const bool nameTaken : {false, true}) {
    SCOPED_TRACE(nameTaken ? "its name in the Trash taken" : "its name in the Trash free");
    ReviewSession s(/*onTheAppsWorker=*/true);
    s.run->clean();
    const std::string dataHome = s.files.scratch() / "home/.local/share";
    const std::string trashed = dataHome + "/Trash/files/a.bin";
    ASSERT_TRUE(entryExists(trashed));
    const std::string outside = s.files.scratch() / "outside";
    makeDirs(outside);

    const std::string folder = s.files.at("cache/sub");
    const std::string aside = folder + ".aside";
    ASSERT_EQ(::symlink(outside.c_str(), aside.c_str()), 0);
    bool swapped = false;
    bool answered = false;
    {
      const CheckedHook checked([&](const TrashPutBack&) {
        if (!std::exchange(swapped, true)) {
          ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, aside.c_str(), RENAME_EXCHANGE);
        }
      });
      const MovedOutHook movedOut([&](const std::string& location) {
        if (nameTaken && location == trashed) writeText(trashed, "newcomer");
      });
      ASSERT_TRUE(s.run->undo.undo());
      answered = drainUntil(s.files.main(), [&] {
        QCoreApplication::processEvents();
        return s.run->undo.failureNote().has_value();
      });
    }
    ASSERT_TRUE(answered) << "the put-back never answered";

    const std::string now = nameTaken ? trashed + ".2" : trashed;
    EXPECT_EQ(s.run->undo.failureNote(),
              "2 items couldn't be put back: a.bin \u2014 a folder on its way was moved or replaced meanwhile" +
                  (nameTaken ? "; it is in the Trash at " + now : std::string()) + " (and 1 more)");
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << "an item was put where the link leads";
    EXPECT_TRUE(std::filesystem::is_empty(aside)) << "an item stayed in the folder moved aside";
    EXPECT_EQ(s.root->bytes, 0) << "nothing came back to the map";
    EXPECT_TRUE(entryExists(dataHome + "/Trash/files/b.bin"));
    ASSERT_TRUE(entryExists(now)) << "the item stays in the Trash";
    EXPECT_EQ(std::filesystem::file_size(now), 10u);
    EXPECT_EQ(platform::FreedesktopTrash::recordedOriginal(now), s.files.at("cache/sub/a.bin"));
    if (nameTaken) {
      EXPECT_EQ(readText(trashed), "newcomer");
    }
  }
}

// A rule group of the tool caches and a model's group of the pip cache it
// also holds, both staged: every total counts the pip folder once, the
// clean moves it once and fails nothing, the model's group, left with
// nothing, leaves the plan, and the undo brings both groups back.
TEST(VizResultsSessionReview, TwoGroupsClaimingOneFolderCountItOnceAndTheCleanTakesItOnce) {
  ResultsRig files;
  for (const auto& [folder, name, bytes] : {std::tuple{"home/.cache/pip/wheels", "a.whl", 600},
                                             std::tuple{"home/.cache/pip/http", "b", 100},
                                             std::tuple{"home/.cache/thumbnails", "t.png", 200}}) {
    makeDirs(files.at(folder));
    writeFile(files.at(folder) + "/" + name, static_cast<size_t>(bytes));
  }
  auto tools = files.group("Tool caches (~/.cache)", {{"home/.cache/pip", 700}, {"home/.cache/thumbnails", 200}},
                           "regenerable", /*write=*/false);
  auto pip = files.group("pip download cache", {{"home/.cache/pip", 700}}, "regenerable", /*write=*/false);
  for (auto* group : {&tools, &pip}) {
    for (auto& each : group->items) each.isDir = true;
  }
  const std::string plan = files.save({tools, pip});
  const std::string pipFolder = files.at("home/.cache/pip");
  VizNodePtr pipNode = vizFolder(pipFolder, 700, 3);
  VizNodePtr thumbs = vizFolder(files.at("home/.cache/thumbnails"), 200, 3);
  VizNodePtr cache = vizFolder(files.at("home/.cache"), 900, 2, {pipNode, thumbs});
  VizNodePtr home = vizFolder(files.at("home"), 900, 1, {cache});
  VizNodePtr root = vizFolder(files.root(), 900, 0, {home});
  ReviewedSession reviewed(files, files.environment(), root);
  VizResultsSession& session = *reviewed.session;
  ASSERT_TRUE(reviewed.enter(plan));
  ASSERT_EQ(session.vm()->visibleGroups().size(), 2u);
  ASSERT_EQ(session.stagedGroups().size(), 2u);

  EXPECT_EQ(session.stagedBytes(), 900);
  EXPECT_EQ(session.stagedItemCount(), 2);
  EXPECT_EQ(session.vm()->totalIncludedBytes(), 900);

  reviewed.clean();
  EXPECT_EQ(session.cleanFailures(), std::vector<VizResultsSession::CleanFailure>{});
  EXPECT_EQ(session.cleanState(), VizResultsSession::CleanState::done(0, 900));
  EXPECT_TRUE(session.vm()->visibleGroups().empty()) << "no group is left with a folder already in the Trash";
  EXPECT_FALSE(entryExists(pipFolder));
  EXPECT_TRUE(entryExists(files.scratch() / "home/.local/share/Trash/files/pip/wheels/a.whl"));
  EXPECT_EQ(session.vm()->totalIncludedBytes(), 0);
  EXPECT_EQ(root->bytes, 0);
  ASSERT_EQ(reviewed.undo.count(), 1) << "the model's group moved nothing itself";

  ASSERT_TRUE(reviewed.undo.undo());
  ASSERT_TRUE(drainUntil(files.main(), [&] {
    reviewed.clock->drain();
    return session.vm()->visibleGroups().size() == 2u;
  }));
  EXPECT_TRUE(entryExists(files.at("home/.cache/pip/wheels/a.whl")));
  EXPECT_EQ(session.stagedGroups().size(), 2u) << "both staged again";
  EXPECT_EQ(paths(session.vm()->sortedItems(ResultsRig::named(*session.vm(), "pip download cache"))),
            std::vector<std::string>{pipFolder});
  EXPECT_EQ(session.stagedBytes(), 900);
  EXPECT_EQ(session.cleanState(), VizResultsSession::CleanState::done(0, 0));
}

// The root tool started as the direct backend would, without a prompt.
class DirectToolBackend final : public AuthorizationBackend {
 public:
  Authorization createAuthorization(PrivilegeScope scope) override {
    return std::make_shared<const ElevatedAuthorization>(scope);
  }
  std::optional<ElevatedProcess> runElevated(const std::string& tool, const std::vector<std::string>& args,
                                             const ElevatedAuthorization& auth) override {
    return spawnWithPipes(DirectBackend::commandLine(tool, args, auth.scope()));
  }
};

// The administrator road of `review` for a map of `files.root()`: the
// administrator answers "This Once" once `beforeAnswer` (when set) has run,
// and the real root tool, started directly, removes with the identity the
// map measured of its root (as it is now).
void takeTheAdministratorRoad(CleanupViewModel::Environment& review, const ResultsRig& files,
                              std::function<void()> beforeAnswer = {}) {
  review.scanRootIdentity = rootIdentityOf(files.root());
  ASSERT_TRUE(review.scanRootIdentity);
  review.authorize = [beforeAnswer](const std::string&, std::function<void(Authorization)> answer) {
    if (beforeAnswer) beforeAnswer();
    answer(std::make_shared<const ElevatedAuthorization>(PrivilegeScope::once));
  };
  const auto removal =
      std::make_shared<const AdminRemoval>(std::make_shared<DirectToolBackend>(), TW_TWREMOVE_PATH, files.dataFolder());
  review.removeAsAdmin = [removal](const std::vector<std::string>& paths, const std::string& scanRoot,
                                   const ScanRootIdentity& rootIdentity, const Authorization& grant) {
    return removal->run(scanRoot, rootIdentity, paths, grant);
  };
}

// The Trash as the owner of a map meets root-owned items: every one is
// refused for its permissions.
TrashBatchResult refuseEveryItem(const std::string&, const std::vector<std::string>& paths) {
  TrashBatchResult batch;
  batch.permissionDenied = paths;
  return batch;
}

// The session over `root`, into `reviewed`, with every item of `plan`
// refused by the Trash and removed as administrator by the real root tool,
// its clean run.
void cleanWithTheRootTool(ResultsRig& files, const VizNodePtr& root, const std::string& plan,
                          std::unique_ptr<ReviewedSession>& reviewed) {
  CleanupViewModel::Environment review = files.environment();
  review.trash = refuseEveryItem;
  takeTheAdministratorRoad(review, files);
  reviewed = std::make_unique<ReviewedSession>(files, std::move(review), root);
  ASSERT_TRUE(reviewed->enter(plan));
  reviewed->clean();
}

// A duplicate set whose copies are the user's file and one the Trash may
// not move (root-owned): the first goes to the Trash, the second is removed
// for good by twremove. Undo brings back the first, and the plan holds only
// it: staged again, cleaning it fails nothing. The set's title and
// rationale count the copies it still has, and the map holds only what
// the disk holds: no bucket comes back for the copy removed for good.
TEST(VizResultsSessionReview, UndoAfterAMixedCleanLeavesWhatWasRemovedForGoodOutOfThePlan) {
  ResultsRig files;
  auto copies = files.group("3 × dup.bin", {{"a/dup.bin", 2100}, {"b/dup.bin", 2100}});
  const std::string tail =
      " files with byte-identical content (SHA-256, hashed just now), 2.1 KB each. Keeping ‘" + files.at("keep/dup.bin") +
      "’ — the listed copies are exact duplicates of it.";
  copies.rationale = "3" + tail;
  makeDirs(files.at("keep"));
  writeFile(files.at("keep/dup.bin"), 2100);
  copies.dedupe = DedupeDirective{files.at("keep/dup.bin"), false};
  const std::string plan = files.save({copies});
  const std::string user = files.at("a/dup.bin");
  const std::string rooted = files.at("b/dup.bin");
  // Each copy sits in its folder's loose files, as on the app's map; the
  // root-owned one's folder also holds a folder of notes, beside which an
  // empty bucket would be drawn.
  VizNodePtr userNode = vizFile(user, 2100, 3);
  VizNodePtr rootNode = vizFile(rooted, 2100, 3);
  VizNodePtr userLoose = vizLooseFiles(files.at("a"), 2100, 2, {userNode});
  VizNodePtr rootLoose = vizLooseFiles(files.at("b"), 2100, 2, {rootNode});
  VizNodePtr notes = vizFolder(files.at("b/notes"), 800, 2);
  VizNodePtr a = vizFolder(files.at("a"), 2100, 1, {userLoose});
  VizNodePtr b = vizFolder(files.at("b"), 2900, 1, {notes, rootLoose});
  VizNodePtr root = vizFolder(files.root(), 5000, 0, {a, b});

  CleanupViewModel::Environment review = files.environment();
  // The Trash as a user sees it: a root-owned file is refused for its
  // permissions.
  review.trash = [&](const std::string& scanRoot, const std::vector<std::string>& paths) {
    std::vector<std::string> movable = paths;
    std::erase(movable, rooted);
    TrashBatchResult batch = TrashService(scanRoot, files.dataFolder()).trash(movable);
    if (movable.size() != paths.size()) batch.permissionDenied.push_back(rooted);
    return batch;
  };
  takeTheAdministratorRoad(review, files);

  ReviewedSession reviewed(files, std::move(review), root);
  VizResultsSession& session = *reviewed.session;
  VizUndoCenter& undo = reviewed.undo;
  ASSERT_TRUE(reviewed.enter(plan));
  EXPECT_EQ(session.stagedBytes(), 4200);

  reviewed.clean();
  EXPECT_EQ(session.cleanState(), VizResultsSession::CleanState::done(2100, 2100));
  EXPECT_TRUE(session.cleanFailures().empty());
  EXPECT_FALSE(entryExists(user));
  EXPECT_FALSE(entryExists(rooted));
  ASSERT_EQ(undo.count(), 1);

  ASSERT_TRUE(undo.undo());
  ASSERT_TRUE(drainUntil(files.main(), [&] {
    reviewed.clock->drain();
    return !session.vm()->visibleGroups().empty();
  }));
  EXPECT_TRUE(entryExists(user));
  EXPECT_EQ(session.cleanState(), VizResultsSession::CleanState::done(2100, 0)) << "the removal stays freed";
  const CleanupGroup group = session.vm()->visibleGroups().front();
  EXPECT_EQ(paths(session.vm()->sortedItems(group)), std::vector<std::string>{user});
  EXPECT_EQ(group.estBytes, 2100);
  EXPECT_EQ(group.label, "2 × dup.bin");
  EXPECT_EQ(group.rationale, "2" + tail);
  EXPECT_EQ(session.stagedGroups().count(group.id()), 1u);
  EXPECT_EQ(session.stagedBytes(), 2100);
  EXPECT_EQ(session.stagedItemCount(), 1);
  EXPECT_EQ(userNode->parent(), userLoose) << "the copy that came back is on the map";
  EXPECT_EQ(userLoose->parent(), a);
  EXPECT_EQ(rootNode->parent(), nullptr) << "the one removed for good is not";
  EXPECT_EQ(rootLoose->parent(), nullptr) << "nor its emptied bucket";
  EXPECT_EQ(b->children().size(), 1u) << "its folder holds only the notes";
  EXPECT_EQ(root->bytes, 2100 + 800);

  reviewed.clean();
  EXPECT_TRUE(session.cleanFailures().empty());
  EXPECT_EQ(session.cleanState(), VizResultsSession::CleanState::done(0, 2100));
  EXPECT_FALSE(entryExists(user));
  EXPECT_EQ(userLoose->parent(), nullptr);
  EXPECT_TRUE(a->children().empty());
  EXPECT_EQ(b->children().size(), 1u) << "no bucket is left on the map for either copy";
  EXPECT_EQ(root->bytes, 800);
}

// The map's folder swapped between the administrator's answer and the
// root tool's run, as its owner may swap a folder of theirs: for a link to
// a folder only root may read, or for another folder moved into its
// place. The removal goes with the identity the map measured, the tool
// acts in no other folder, and the clean says the item failed: nothing is
// freed, the root-only file stays, and so does the mapped one.
TEST(VizResultsSessionReview, AMapFolderSwappedBeforeTheRootToolRunsFreesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder only root may read needs root";
  const struct passwd* owner = ::getpwnam("nobody");
  ASSERT_NE(owner, nullptr);
  enum class Swap { forALink, forAnotherFolder };
  for (const Swap swap : {Swap::forALink, Swap::forAnotherFolder}) {
    SCOPED_TRACE(swap == Swap::forALink ? "for a link" : "for another folder");
    ResultsRig files;
    const std::string item = "rootdir/clip copy.mkv";
    const std::string plan = files.save({files.group("Duplicates of clip copy.mkv", {{item, 1100}})});
    const std::string elsewhere = files.scratch() / "t5sw";
    plant(elsewhere, {{item, "root's own"}});
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
    // The folder holding the map's root is its owner's.
    ASSERT_EQ(::chown(files.scratch().path().c_str(), owner->pw_uid, owner->pw_gid), 0);
    VizNodePtr clip = vizFile(files.at(item), 1100, 2);
    VizNodePtr root = vizFolder(files.root(), 1100, 0, {vizFolder(files.at("rootdir"), 1100, 1, {clip})});

    CleanupViewModel::Environment review = files.environment();
    review.trash = refuseEveryItem;
    const std::string movedAway = files.scratch() / "root.mapped";
    // The swap, placed between the administrator's answer and the tool.
    takeTheAdministratorRoad(review, files, [&] {
      ASSERT_EQ(::rename(files.root().c_str(), movedAway.c_str()), 0);
      if (swap == Swap::forALink) {
        ASSERT_EQ(::symlink(elsewhere.c_str(), files.root().c_str()), 0);
      } else {
        ASSERT_EQ(::rename(elsewhere.c_str(), files.root().c_str()), 0);
      }
    });

    ReviewedSession reviewed(files, std::move(review), root);
    ASSERT_TRUE(reviewed.enter(plan));
    reviewed.clean();
    EXPECT_EQ(reviewed.session->cleanState(), VizResultsSession::CleanState::done(0, 0)) << "nothing freed";
    // The tool's own reason, as its failure row and alert show it.
    const std::string why = swap == Swap::forALink
                                ? "the scan root's path goes through a link that is not the system's own"
                                : "the scan root is no longer the folder that was mapped";
    EXPECT_EQ(reviewed.session->cleanFailures(),
              (std::vector<VizResultsSession::CleanFailure>{{"Duplicates of clip copy.mkv", files.at(item), why}}));
    const std::string rootsOwn = swap == Swap::forALink ? elsewhere + "/" + item : files.at(item);
    EXPECT_EQ(readText(rootsOwn), "root's own");
    EXPECT_TRUE(entryExists(movedAway + "/" + item));
    EXPECT_NE(clip->parent(), nullptr) << "the item stays on the map";
  }
}

// A plan of one protected copy in "rootdir" of the map's folder, over a
// map of just that file, and another folder beside it holding a file by
// the same name, ready to take the map folder's place.
struct OneCopyMap {
  explicit OneCopyMap(const std::string& othersContent) { plant(other, {{item, othersContent}}); }
  // Its owner's swap: the map's folder moved away, the other put at its path.
  void swap() const {
    ASSERT_EQ(::rename(files.root().c_str(), movedAway.c_str()), 0);
    ASSERT_EQ(::rename(other.c_str(), files.root().c_str()), 0);
  }

  ResultsRig files;
  const std::string item = "rootdir/clip copy.mkv";
  const std::string plan = files.save({files.group("Duplicates of clip copy.mkv", {{item, 1100}})});
  const std::string other = files.scratch() / "other";
  const std::string movedAway = files.scratch() / "root.mapped";
  VizNodePtr clip = vizFile(files.at(item), 1100, 2);
  VizNodePtr root = vizFolder(files.root(), 1100, 0, {vizFolder(files.at("rootdir"), 1100, 1, {clip})});
};

// The last map of a folder without the identity its walk measured (stored
// before the identity was kept, or its row gone), cleaned after its owner
// put another folder at its path, holding a root-only file by the same
// name: no one is asked for administrator rights, the root tool never
// runs, both files stay, and the run says the protected item can go after
// a fresh scan instead of counting anything freed.
TEST(VizResultsSessionReview, AMapWithoutItsRootsIdentityRemovesNothingAsAdministratorAndAsksForAFreshScan) {
  OneCopyMap map("root's own");
  CleanupViewModel::Environment review = map.files.environment();
  review.trash = refuseEveryItem;
  takeTheAdministratorRoad(review, map.files);
  review.scanRootIdentity.reset();
  int asked = 0;
  review.authorize = [&asked](const std::string&, std::function<void(Authorization)> answer) {
    ++asked;
    answer(std::make_shared<const ElevatedAuthorization>(PrivilegeScope::once));
  };

  ReviewedSession reviewed(map.files, std::move(review), map.root);
  ASSERT_TRUE(reviewed.enter(map.plan));
  map.swap();
  reviewed.clean();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(reviewed.session->cleanState(), VizResultsSession::CleanState::done(0, 0)) << "nothing freed";
  EXPECT_TRUE(reviewed.session->cleanFailures().empty());
  EXPECT_EQ(reviewed.session->cleanReport().rescanItems, 1);
  EXPECT_EQ(readText(map.files.at(map.item)), "root's own");
  EXPECT_TRUE(entryExists(map.movedAway + "/" + map.item));
  EXPECT_NE(map.clip->parent(), nullptr) << "the item stays on the map";
  EXPECT_FALSE(entryExists(map.files.dataFolder() + "/" + DeletionLog::fileName(std::chrono::system_clock::now())));
}

// The map's folder swapped while the root tool walks to its items, after
// it has opened the mapped folder: the tool removes the mapped copy
// through its descriptor and says so, and the app, which then finds
// another file at the item's path, counts it as removed. The seam: the
// swap is placed once the tool has answered and before the app reads the
// answer, which is what a swap during the walk leaves for the app.
TEST(VizResultsSessionReview, AnItemTheToolSaysItRemovedCountsAsFreedWhateverLiesAtItsPathAfterwards) {
  OneCopyMap map("another folder's");
  CleanupViewModel::Environment review = map.files.environment();
  review.trash = refuseEveryItem;
  takeTheAdministratorRoad(review, map.files);
  review.removeAsAdmin = [tool = review.removeAsAdmin, &map](const std::vector<std::string>& paths,
                                                             const std::string& scanRoot,
                                                             const ScanRootIdentity& rootIdentity,
                                                             const Authorization& grant) {
    AdminRemovalResult result = tool(paths, scanRoot, rootIdentity, grant);
    map.swap();
    return result;
  };

  ReviewedSession reviewed(map.files, std::move(review), map.root);
  ASSERT_TRUE(reviewed.enter(map.plan));
  reviewed.clean();
  EXPECT_EQ(reviewed.session->cleanState(), VizResultsSession::CleanState::done(1100, 0));
  EXPECT_TRUE(reviewed.session->cleanFailures().empty());
  EXPECT_FALSE(entryExists(map.movedAway + "/" + map.item)) << "the mapped copy went";
  EXPECT_EQ(readText(map.files.at(map.item)), "another folder's");
  EXPECT_EQ(map.clip->parent(), nullptr) << "the item left the map";
}

// A map whose root path goes through a link only root can have placed
// (as a home does through "/home" on an image-based system) is cleaned as
// administrator all the same, and the flight log and the deletion log name
// what went where the tool reached it.
TEST(VizResultsSessionReview, AnAdministratorRemovalThroughASystemLinkNamesWhatItReached) {
  if (::geteuid() != 0) GTEST_SKIP() << "a system link is root's";
  ResultsRig files;
  DiagnosticsCapture capture(files.scratch() / "diagnostics");
  const std::string item = "rootdir/clip copy.mkv";
  const std::string plan = files.save({files.group("Duplicates of clip copy.mkv", {{item, 1100}})});
  const std::string real = files.scratch() / "var-root";
  ASSERT_EQ(::rename(files.root().c_str(), real.c_str()), 0);
  ASSERT_EQ(::symlink("var-root", files.root().c_str()), 0);
  VizNodePtr clip = vizFile(files.at(item), 1100, 2);
  VizNodePtr root = vizFolder(files.root(), 1100, 0, {vizFolder(files.at("rootdir"), 1100, 1, {clip})});

  std::unique_ptr<ReviewedSession> reviewed;
  ASSERT_NO_FATAL_FAILURE(cleanWithTheRootTool(files, root, plan, reviewed));
  EXPECT_EQ(reviewed->session->cleanState(), VizResultsSession::CleanState::done(1100, 0));
  EXPECT_TRUE(reviewed->session->cleanFailures().empty());
  EXPECT_FALSE(entryExists(real + "/" + item));
  EXPECT_THAT(capture.flightNotes(),
              Contains("admin removal removed path=" + real + "/" + item + " listed=" + files.at(item)));
  EXPECT_THAT(readText(files.dataFolder() + "/" + DeletionLog::fileName(std::chrono::system_clock::now())),
              HasSubstr("\"path\":\"" + real + "/" + item + "\",\"result\":\"removed\""));
}

// A name holds whatever bytes its owner put there. Removed as
// administrator by the real root tool, an item whose name breaks lines (a
// line feed, an escape sequence, a line separator) is logged on one line of
// the flight log, and one the tool failed to remove is listed on one line
// of the failures and the log, as the tool's reason is.
TEST(VizResultsSessionReview, NamesThatBreakLinesStayOnTheirLineInTheFlightLogAndTheFailures) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tool's failure comes from an immutable file, which only root marks";
  ResultsRig files;
  DiagnosticsCapture capture(files.scratch() / "diagnostics");
  const std::string gone = "a/gone\nforged line.bin";
  const std::string stuck = "a/stuck\nforged line\x1b[2J\xe2\x80\xa8x.bin";
  const std::string plan = files.save({files.group("Caches", {{gone, 100}, {stuck, 200}})});
  const ImmutableFile immutable(files.at(stuck));
  if (!immutable.marked()) GTEST_SKIP() << "no immutable files on this file system";
  VizNodePtr root = vizFolder(files.root(), 300, 0,
                              {vizFolder(files.at("a"), 300, 1,
                                         {vizFile(files.at(gone), 100, 2), vizFile(files.at(stuck), 200, 2)})});
  std::unique_ptr<ReviewedSession> reviewed;
  ASSERT_NO_FATAL_FAILURE(cleanWithTheRootTool(files, root, plan, reviewed));
  EXPECT_FALSE(entryExists(files.at(gone)));
  EXPECT_TRUE(entryExists(files.at(stuck)));
  EXPECT_EQ(VizCollectorStrip::failureSummary(reviewed->session->cleanFailures()),
            QString::fromStdString("stuck\\012forged line\\033[2J\\342\\200\\250x.bin \u2014 Operation not permitted\n"
                                   "Failed groups stay in the plan."));
  const std::vector<std::string> notes = capture.flightNotes();
  EXPECT_THAT(notes, Contains("admin removal removed path=" + platform::lineSafeText(files.at(gone))));
  EXPECT_THAT(notes, Contains("admin removal failed path=" + platform::lineSafeText(files.at(stuck)) +
                              " reason=Operation not permitted"));
  EXPECT_THAT(readText(capture.flightLog()), Not(HasSubstr("\nforged")));
}

}  // namespace
}  // namespace tw::testing
