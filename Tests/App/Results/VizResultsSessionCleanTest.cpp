// The clean workflow of a results session: confirmation, countdown and
// Esc, the run group by group, what it does to the map, and its undo.
#include <gtest/gtest.h>

#include <QObject>

#include "App/Results/ResultsRig.hpp"
#include "App/Results/VizResultsSessionRig.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using State = VizResultsSession::CleanState;

// Plan of two staged groups in separate folders: "logs" takes all 400 bytes of "/r/a", "bins" the
// 600 of "/r/b". The smaller group is added first on purpose: the runs below expect "bins" before
// "logs", so the order of cleaning can't come from the order of adding. Cleaning both removes 1000
// of the map's 1400 bytes.
void twoGroups(ScriptedReview& review, SessionMap&) {
  review.add("logs", SafetyTier::safe, {item("/r/a/x.log", 100), item("/r/a/y.log", 300)});
  review.add("bins", SafetyTier::regenerable, {item("/r/b/z.bin", 600)});
}

TEST(VizResultsSessionClean, TheCountdownRunsFiveSecondsAndEscOrCancelStopsIt) {
  SessionRig rig(twoGroups);
  ASSERT_EQ(rig.enter(), true);
  VizResultsSession& s = *rig.session;

  EXPECT_FALSE(s.handleEscape()) << "nothing to cancel while idle";
  ASSERT_TRUE(s.beginConfirming());
  // Esc takes back the confirmation card as well as the countdown, and returns true when it had
  // something to cancel.
  EXPECT_TRUE(s.handleEscape());
  EXPECT_EQ(s.cleanState(), State::idle());

  ASSERT_TRUE(s.beginConfirming());
  s.confirmClean();
  EXPECT_EQ(s.cleanState(), State::countdown());
  // The end is a point on the rig's manual clock, so time moves only when the test advances it.
  EXPECT_EQ(s.countdownEnd(), rig.clock->now() + 5s);
  rig.clock->advance(4900ms);
  EXPECT_TRUE(s.handleEscape());
  EXPECT_EQ(s.cleanState(), State::idle());
  // Now 5.9 s after the confirmation, past the cancelled end at 5 s: a timer left armed would have
  // fired by here.
  rig.clock->advance(1s);
  EXPECT_TRUE(rig.review->approvals.empty()) << "a cancelled countdown cleans nothing";

  // A new confirmation starts a new, full countdown.
  ASSERT_TRUE(s.beginConfirming());
  s.confirmClean();
  // Had the second countdown taken over the 100 ms left of the first, the run would have begun by
  // now.
  rig.clock->advance(4900ms);
  EXPECT_TRUE(rig.review->approvals.empty());
  s.cancelClean();  // the strip's Cancel
  rig.clock->advance(5s);
  EXPECT_TRUE(rig.review->approvals.empty());

  ASSERT_TRUE(s.beginConfirming());
  s.confirmClean();
  // 4999 ms and then 1 ms pin the end exactly: nothing is approved a millisecond early, and the
  // run begins at 5000 ms.
  rig.clock->advance(4999ms);
  EXPECT_TRUE(rig.review->approvals.empty());
  rig.clock->advance(1ms);
  // The advance only starts the run; the drain works off what it queued, so that both groups have
  // been approved before the check.
  rig.clock->drain();
  EXPECT_EQ(rig.review->approvals, (std::vector<std::string>{"bins", "logs"}));
}

TEST(VizResultsSessionClean, NoSecondCleanWhileOneCountsDownOrRunsAndEscWaitsForTheRun) {
  SessionRig rig(twoGroups);
  ASSERT_EQ(rig.enter(), true);
  VizResultsSession& s = *rig.session;
  // Holds each approval open, so the run stands still on "bins" and can be probed in the middle.
  rig.review->holdApprove = true;

  ASSERT_TRUE(s.beginConfirming());
  s.confirmClean();
  EXPECT_FALSE(s.beginConfirming()) << "no new card during the countdown";
  rig.clock->advance(5s);
  EXPECT_EQ(s.cleanState(), State::running("bins"));
  EXPECT_FALSE(s.beginConfirming());
  // A stray confirm during the run must change nothing; the unchanged state, the empty timer list
  // and the single approval per group below show it.
  s.confirmClean();
  EXPECT_FALSE(s.handleEscape()) << "Esc does nothing once the run began";
  s.cancelClean();
  EXPECT_EQ(s.cleanState(), State::running("bins"));
  // No timer is left, so neither the stray confirm nor the cancel armed another countdown.
  EXPECT_EQ(rig.clock->pendingTimers(), 0u);

  // One release per group: the first answers "bins" and lets "logs" begin, the second answers
  // "logs".
  rig.review->releaseApproval();
  rig.review->releaseApproval();
  rig.clock->drain();
  // The first number is what was freed for good, the second what lies in the Trash: 600 + 400
  // bytes here.
  EXPECT_EQ(s.cleanState(), State::done(0, 1000));
  EXPECT_EQ(rig.review->approvals, (std::vector<std::string>{"bins", "logs"})) << "each group cleaned once";
  s.dismissDone();
  EXPECT_EQ(s.cleanState(), State::idle());
  EXPECT_FALSE(s.beginConfirming()) << "nothing staged is left";
}

TEST(VizResultsSessionClean, ASessionReleasedDuringTheCountdownCleansNothing) {
  SessionRig rig(twoGroups);
  ASSERT_EQ(rig.enter(), true);
  ASSERT_TRUE(rig.session->beginConfirming());
  rig.session->confirmClean();
  // Destroys the session with its timer still due. The clock, the undo list and the map belong to
  // the rig and live on, so a late callback would show in them.
  rig.session.reset();
  rig.clock->advance(5s);
  rig.clock->drain();
  EXPECT_TRUE(rig.committed.empty());
  EXPECT_EQ(rig.undo.count(), 0);
  EXPECT_EQ(rig.map.root->bytes, 1400);
}

TEST(VizResultsSessionClean, GroupsAreCleanedOneAfterAnotherWithOneUndoStepEach) {
  SessionRig rig(twoGroups);
  ASSERT_EQ(rig.enter(), true);
  VizResultsSession& s = *rig.session;
  ScriptedReview& review = *rig.review;
  // Scripts the answer for "logs" alone. "bins" keeps the rig's plain answer, in which its item
  // goes to the Trash.
  CleanupViewModel::ApproveOutcome logs;  // one item refused
  logs.trashed = {"/r/a/y.log"};
  logs.trashedURLs = {{"/r/a/y.log", "/trash/y.log"}};
  logs.failures = {{"/r/a/x.log", "in use"}};
  review.scripted[review.group("logs").id()] = logs;

  std::vector<State> states;
  // Connected before the clean so that the confirmation is recorded too; the state is read inside
  // the signal, which shows it is already the new one when the signal comes.
  QObject::connect(&s, &VizResultsSession::cleanStateChanged, [&] { states.push_back(s.cleanState()); });
  rig.cleanNow();

  // The Trash total is 600 for z.bin and 300 for y.log; the refused x.log adds nothing.
  EXPECT_EQ(states, (std::vector<State>{State::confirming(), State::countdown(), State::running("bins"),
                                        State::running("logs"), State::done(0, 900)}));
  // One commit per group, in the order of the run, naming only what really went.
  EXPECT_EQ(rig.committed, (std::vector<std::vector<std::string>>{{"/r/b/z.bin"}, {"/r/a/y.log"}}));
  // 1400 - 900: x.log's 100 bytes and the 400 under "/r/d" remain.
  EXPECT_EQ(rig.map.root->bytes, 500);
  EXPECT_EQ(s.cleanFailures(), (std::vector<VizResultsSession::CleanFailure>{{"logs", "/r/a/x.log", "in use"}}));
  EXPECT_EQ(rig.undo.count(), 2);
  EXPECT_EQ(rig.undo.topName(), "Move to Trash");
  EXPECT_EQ(s.stagedGroups(), std::set<std::string>{}) << "processed groups are unstaged";
  // Told once per run, not once per group.
  EXPECT_EQ(rig.cleanDidRun, 1);
  // The mapping and tints follow the pruned plan: only x.log is left.
  EXPECT_EQ(s.selectedGroupID(), review.group("logs").id()) << "the selected group left; the first visible one";
  EXPECT_EQ(s.tintedNodes(), VizNodes{rig.map.x});
  // z.bin has left the map, yet its tint is cleared too, so it would not come back with a stale
  // one.
  EXPECT_EQ(rig.map.z->tierTint, 0);

  // A new confirmation starts with no failures listed.
  rig.session->toggleStaged(review.group("logs").id());
  // "logs" can be staged and confirmed again because the refused x.log is still in the plan.
  ASSERT_TRUE(s.beginConfirming());
  EXPECT_TRUE(s.cleanFailures().empty());
}

TEST(VizResultsSessionClean, StagingChangedDuringTheCountdownCountsAndHiddenGroupsStayStaged) {
  SessionRig rig([](ScriptedReview& review, SessionMap& map) {
    twoGroups(review, map);
    // Staged on opening like the other two, so only its leaving the list can keep it out of the
    // run.
    review.add("notes", SafetyTier::safe, {item("/r/d/f1", 150)});
  });
  ASSERT_EQ(rig.enter(), true);
  ScriptedReview& review = *rig.review;
  ASSERT_TRUE(rig.session->beginConfirming());
  rig.session->confirmClean();
  // The staged set is read when the countdown ends, not when it is confirmed, so a change made in
  // between counts.
  rig.session->toggleStaged(review.group("logs").id());  // unstaged during the countdown
  review.approved.insert(review.group("notes").id());    // left the list elsewhere
  rig.clock->advance(5s);
  rig.clock->drain();
  EXPECT_EQ(review.approvals, std::vector<std::string>{"bins"});
  // "notes" was staged but not visible, so the run passed it over; only processed groups lose
  // their staging.
  EXPECT_EQ(rig.session->stagedGroups(), std::set<std::string>{review.group("notes").id()});
}

TEST(VizResultsSessionClean, EmptiedBucketsLeaveTheMapAndItemsWithoutANodeShaveTheirFolder) {
  SessionRig rig([](ScriptedReview& review, SessionMap&) {
    review.add("loose", SafetyTier::safe,
               {item("/r/d/f1", 150), item("/r/d/f2", 250), item("/r/a/gone.tmp", 40)});
  });
  ASSERT_EQ(rig.enter(), true);
  const SessionMap& m = rig.map;
  // A share, not a byte count: when the folder's size changes, the share has to be worked out anew
  // for the 200 bytes to stay the same.
  m.a->reclaimable = 0.5f;  // 200 of 400 bytes
  rig.cleanNow();

  // Two commits for one group: the bucket can be known to be empty only after its files have been
  // taken out.
  ASSERT_EQ(rig.committed.size(), 2u);
  EXPECT_EQ(rig.committed[0], (std::vector<std::string>{"/r/d/f1", "/r/d/f2"}));
  // The bucket carries the same path as its folder, so the path alone does not tell which node
  // went; the two parent checks below do.
  EXPECT_EQ(rig.committed[1], std::vector<std::string>{"/r/d"}) << "the emptied loose-files bucket";
  EXPECT_EQ(m.loose->parent(), nullptr);
  EXPECT_EQ(m.d->parent(), m.root) << "a real folder stays";
  // gone.tmp has no node of its own, so its 40 bytes come off the nearest folder: 400 - 40.
  EXPECT_EQ(m.a->bytes, 360);
  EXPECT_FLOAT_EQ(m.a->reclaimable, 200.0f / 360.0f) << "the reclaimable bytes stay";
  // The two files' 400 bytes left with their nodes, the other 40 as a shave that reaches up to the
  // root.
  EXPECT_EQ(m.root->bytes, 1400 - 400 - 40);
  EXPECT_EQ(rig.session->cleanState(), State::done(0, 440)) << "all of it in the Trash";

  // Undo: every item comes back, the bucket with them, and the shave is
  // given back.
  ASSERT_TRUE(rig.undo.undo());
  // The group is one undo step, so its two commits and its shave ask for a single put-back.
  ASSERT_EQ(rig.putBacks.size(), 1u);
  // gone.tmp is among them: having no node on the map does not keep an item from being put back on
  // disk.
  EXPECT_EQ(rig.putBacks[0].size(), 3u);
  EXPECT_EQ(rig.putBacks[0][0].trashed, "/trash/r/d/f1");
  EXPECT_EQ(rig.putBacks[0][0].original, "/r/d/f1");
  // The argument lists the paths that came back, then the failures. The map and the plan are
  // restored from this answer, not from the request.
  rig.answerPutBack({{"/r/d/f1", "/r/d/f2", "/r/a/gone.tmp"}, {}});
  EXPECT_EQ(m.loose->parent(), m.d);
  EXPECT_EQ(m.f1->parent(), m.loose);
  EXPECT_EQ(m.a->bytes, 400);
  // 200 of 400 bytes again, the share from before the clean.
  EXPECT_FLOAT_EQ(m.a->reclaimable, 0.5f);
  EXPECT_EQ(m.root->bytes, 1400);
  EXPECT_EQ(rig.session->stagedGroups(), std::set<std::string>{rig.review->group("loose").id()});
  EXPECT_EQ(rig.review->restored, std::vector<std::string>{rig.review->group("loose").id()});
  EXPECT_NE(m.f1->tierTint, 0) << "mapped and tinted again";
  EXPECT_EQ(rig.session->cleanState(), State::done(0, 0)) << "what came back is no longer in the Trash";
}

// A folder that stood for several cleaned items gets back the bytes of the
// ones that came back from the Trash, not of those removed for good.
TEST(VizResultsSessionClean, AShavedFolderGetsBackOnlyWhatCameBack) {
  SessionRig rig([](ScriptedReview& review, SessionMap&) {
    // Neither path has a node, so both shaves fall on "/r/a", 100 bytes together.
    review.add("tmp", SafetyTier::safe, {item("/r/a/back.tmp", 40), item("/r/a/rooted.tmp", 60)});
  });
  ASSERT_EQ(rig.enter(), true);
  CleanupViewModel::ApproveOutcome outcome;
  outcome.trashed = {"/r/a/back.tmp"};
  outcome.trashedURLs = {{"/r/a/back.tmp", "/trash/back.tmp"}};
  // Removed as administrator: these 60 bytes count as freed for good and have no Trash location to
  // return from.
  outcome.elevatedRemoved = {"/r/a/rooted.tmp"};
  rig.review->scripted[rig.review->group("tmp").id()] = outcome;
  rig.cleanNow();
  EXPECT_EQ(rig.map.a->bytes, 300);
  EXPECT_EQ(rig.session->cleanState(), State::done(60, 40));

  ASSERT_TRUE(rig.undo.undo());
  rig.answerPutBack({{"/r/a/back.tmp"}, {}});
  // 300 + 40. Giving back the whole shave would show 400 and bring rooted.tmp's 60 bytes back to
  // the map.
  EXPECT_EQ(rig.map.a->bytes, 340);
  EXPECT_EQ(rig.map.root->bytes, 1340);
  EXPECT_EQ(rig.session->cleanState(), State::done(60, 0));
}

TEST(VizResultsSessionClean, ABucketThatStillHoldsAnEmptyFileStays) {
  SessionRig rig([](ScriptedReview& review, SessionMap& map) {
    // A file of 0 bytes that is in no group. Once f1 and f2 are gone the bucket weighs nothing but
    // still has a child.
    map.loose->insertChild(vizFile("/r/d/empty", 0, 3), 2);
    review.add("loose", SafetyTier::safe, {item("/r/d/f1", 150), item("/r/d/f2", 250)});
  });
  ASSERT_EQ(rig.enter(), true);
  rig.cleanNow();
  // No second commit for the bucket: it is judged by its children, not by its bytes.
  EXPECT_EQ(rig.committed, (std::vector<std::vector<std::string>>{{"/r/d/f1", "/r/d/f2"}}));
  EXPECT_EQ(rig.map.loose->parent(), rig.map.d);
  EXPECT_EQ(rig.map.loose->bytes, 0);
}

TEST(VizResultsSessionClean, AShaveUnderARemovedFolderIsSkipped) {
  SessionRig rig([](ScriptedReview& review, SessionMap&) {
    // The second path lies below z.bin, which has no such child, so its 30 bytes would be shaved
    // off z.bin, itself inside the removed "/r/b".
    review.add("bins", SafetyTier::safe, {item("/r/b", 600), item("/r/b/z.bin/inner", 30)});
  });
  ASSERT_EQ(rig.enter(), true);
  rig.cleanNow();
  EXPECT_EQ(rig.committed, (std::vector<std::vector<std::string>>{{"/r/b"}}));
  // The detached node keeps its full size; a shave would have left 570.
  EXPECT_EQ(rig.map.z->bytes, 600);
  // 1400 - 600. Taking the inner 30 off as well would count them twice, since "/r/b" already held
  // them.
  EXPECT_EQ(rig.map.root->bytes, 800);
}

TEST(VizResultsSessionClean, RecloneOnlyOrNothingRemovedLeavesNoUndoStep) {
  SessionRig rig([](ScriptedReview& review, SessionMap&) {
    review.add("copies", SafetyTier::safe, {item("/r/a/x.log", 100), item("/r/a/y.log", 300)});
    review.add("unticked", SafetyTier::safe, {item("/r/b/z.bin", 600)});
  });
  ASSERT_EQ(rig.enter(), true);
  ScriptedReview& review = *rig.review;
  CleanupViewModel::ApproveOutcome copies;
  // A re-cloned file stays where it is but gives up its own bytes, so it is a shave and not a
  // removal.
  copies.recloned = {"/r/a/x.log", "/r/a/y.log"};
  review.scripted[review.group("copies").id()] = copies;
  // With its only item unticked, this group has nothing to remove.
  review.excluded[review.group("unticked").id()] = {"/r/b/z.bin"};
  rig.cleanNow();

  EXPECT_EQ(rig.session->cleanState(), State::done(400, 0)) << "re-cloned copies free their bytes";
  // Shaves only: the stage is still asked, with no node to remove.
  EXPECT_EQ(rig.committed, std::vector<std::vector<std::string>>(1));
  EXPECT_EQ(rig.map.x->parent(), rig.map.a) << "the copies stay on the map";
  EXPECT_EQ(rig.map.x->bytes, 0);
  // Both copies' bytes come off the folder above them as well: 400 - 100 - 300.
  EXPECT_EQ(rig.map.a->bytes, 0);
  EXPECT_EQ(rig.map.z->bytes, 600);
  // Nothing went to the Trash, so there is nothing an undo could put back.
  EXPECT_EQ(rig.undo.count(), 0);
  EXPECT_TRUE(rig.session->stagedGroups().empty()) << "both groups count as processed";
}

TEST(VizResultsSessionClean, UndoRestoresWhatCameBackAndNamesWhatDidNot) {
  SessionRig rig([](ScriptedReview& review, SessionMap&) {
    review.add("five", SafetyTier::safe,
               {item("/r/a/x.log", 100), item("/r/a/y.log", 300), item("/r/b/z.bin", 600), item("/r/d/f1", 150),
                item("/r/d/f2", 250)});
  });
  ASSERT_EQ(rig.enter(), true);
  rig.cleanNow();
  // The five items are everything that has bytes on this map.
  ASSERT_EQ(rig.map.root->bytes, 0);
  const std::string id = rig.review->group("five").id();

  ASSERT_TRUE(rig.undo.undo());
  TrashPutBackResult partly;
  // Each folder with two items gets one of them back, so a partial answer has to be sorted out
  // within a folder as well as between folders.
  partly.restored = {"/r/a/y.log", "/r/d/f2"};
  // Only the first failure is named in the note, with its reason; the others are merely counted,
  // so "x" and "y" must not show up.
  partly.failed = {{"/r/a/x.log", "no longer in the Trash"}, {"/r/b/z.bin", "x"}, {"/r/d/f1", "y"}};
  rig.answerPutBack(partly);
  EXPECT_EQ(rig.undo.failureNote(), "3 items couldn't be put back: x.log \u2014 no longer in the Trash (and 2 more)");
  EXPECT_EQ(rig.map.y->parent(), rig.map.a);
  EXPECT_EQ(rig.map.f2->parent(), rig.map.loose);
  // Both of its files had gone and the bucket with them, so f2 can return only if the bucket is
  // put back first.
  EXPECT_EQ(rig.map.loose->parent(), rig.map.d) << "the bucket returns with its item";
  EXPECT_EQ(rig.map.x->parent(), nullptr);
  EXPECT_EQ(rig.map.z->parent(), nullptr);
  EXPECT_EQ(rig.session->stagedGroups(), std::set<std::string>{id});
  EXPECT_EQ(rig.review->restored, std::vector<std::string>{id});
  EXPECT_EQ(paths(rig.review->items.at(id)), (std::vector<std::string>{"/r/a/y.log", "/r/d/f2"}))
      << "what stayed in the Trash leaves the plan";
}

// The done totals count only what stays gone: an undo takes off the Trash
// total the bytes of the items that really came back, and only from the
// total of its own run while that run's total is shown; what was removed
// for good stays freed and out of the plan.
TEST(VizResultsSessionClean, UndoTakesWhatCameBackOffItsOwnRunsTrashTotalAndPlan) {
  SessionRig rig([](ScriptedReview& review, SessionMap&) {
    review.add("logs", SafetyTier::safe, {item("/r/a/x.log", 100), item("/r/a/y.log", 300)});
    review.add("loose", SafetyTier::safe, {item("/r/d/f1", 150), item("/r/d/f2", 250), item("/r/b/z.bin", 600)});
  });
  ASSERT_EQ(rig.enter(), true);
  VizResultsSession& s = *rig.session;
  ScriptedReview& review = *rig.review;
  CleanupViewModel::ApproveOutcome loose;  // z.bin removed as administrator: it never comes back
  loose.trashed = {"/r/d/f1", "/r/d/f2"};
  loose.trashedURLs = {{"/r/d/f1", "/trash/f1"}, {"/r/d/f2", "/trash/f2"}};
  loose.elevatedRemoved = {"/r/b/z.bin"};
  review.scripted[review.group("loose").id()] = loose;

  // Opening staged both groups; unstaging this one makes the first run clean "logs" alone.
  s.toggleStaged(review.group("loose").id());
  rig.cleanNow();  // logs
  ASSERT_EQ(s.cleanState(), State::done(0, 400));
  s.dismissDone();
  s.toggleStaged(review.group("loose").id());
  rig.cleanNow();  // loose
  // A new run starts its totals afresh: the 400 is f1 and f2, not the 400 of the "logs" run before
  // it.
  ASSERT_EQ(s.cleanState(), State::done(600, 400)) << "freed for good apart from what is in the Trash";
  ASSERT_EQ(rig.undo.count(), 2);

  ASSERT_TRUE(rig.undo.undo());  // loose: only f2 comes back
  rig.answerPutBack({{"/r/d/f2"}, {{"/r/d/f1", "gone"}}});
  // 400 - 250 for f2. The 600 freed for good can't be undone.
  EXPECT_EQ(s.cleanState(), State::done(600, 150));
  // What left for good, and what stayed in the Trash, are no longer in
  // the plan: staged again, they would only fail.
  EXPECT_EQ(paths(review.items.at(review.group("loose").id())), std::vector<std::string>{"/r/d/f2"});
  // The group's size follows its pruned items: 250 of the former 1000 bytes.
  EXPECT_EQ(review.group("loose").estBytes, 250);
  EXPECT_EQ(s.stagedBytes(), 250);
  EXPECT_EQ(s.stagedItemCount(), 1);

  ASSERT_TRUE(rig.undo.undo());  // logs, of the earlier run
  rig.answerPutBack({{"/r/a/x.log", "/r/a/y.log"}, {}});
  // The undo of the earlier run restores its items but must not take its 400 bytes off a total
  // that never held them.
  EXPECT_EQ(s.cleanState(), State::done(600, 150)) << "the shown total is the later run's";
}

// Two staged groups, one of which holds a folder ("/r/a") with an item of
// the other inside it. Whichever goes first, the staged and the cleaned
// totals count that item once; an item that went with the folder is no
// failure and leaves its group (a group left with nothing leaves the
// plan), and the folder's undo gives it back to its group.
TEST(VizResultsSessionClean, AnItemInsideAnotherStagedFolderCountsOnceAndGoesWithIt) {
  const struct {
    const char* name;
    std::vector<ResolvedItem> folder;  // group "folder"
    std::vector<ResolvedItem> inner;   // group "inner", with /r/a/y.log
    std::vector<std::string> approvals;
    // Bytes staged, an item inside another staged folder left out. In the second case "/r/a" (400)
    // and z.bin (600) make 1000, and y.log's 300 is already in "/r/a". The Trash total after the
    // run must be the same.
    int64_t staged;
    int64_t items;
    std::vector<std::string> innerLeft;  // after the run
  } cases[] = {
      {"the folder first",
       {item("/r/a", 400), item("/r/d", 400)},
       {item("/r/a/y.log", 300)},
       {"folder"},
       800,
       2,
       {}},
      {"the item first",
       {item("/r/a", 400)},
       {item("/r/a/y.log", 300), item("/r/b/z.bin", 600)},
       {"inner", "folder"},
       1000,
       2,
       {}},
      {"the folder first, the inner group keeping an item it has unticked",
       {item("/r/a", 400), item("/r/d", 400)},
       {item("/r/a/y.log", 300), item("/r/c", 0)},
       {"folder", "inner"},
       800,
       2,
       {"/r/c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig([&](ScriptedReview& review, SessionMap&) {
      review.add("folder", SafetyTier::safe, c.folder);
      review.add("inner", SafetyTier::regenerable, c.inner);
    });
    ASSERT_EQ(rig.enter(), true);
    VizResultsSession& s = *rig.session;
    ScriptedReview& review = *rig.review;
    const std::string folder = review.group("folder").id();
    const std::string inner = review.group("inner").id();
    // An unticked item is the one way here for the inner group to outlive the run; it counts in no
    // total.
    if (!c.innerLeft.empty()) review.excluded[inner] = {c.innerLeft.begin(), c.innerLeft.end()};
    EXPECT_EQ(s.stagedBytes(), c.staged);
    EXPECT_EQ(s.stagedItemCount(), c.items);

    rig.cleanNow();
    // The larger group goes first. In the first case "folder" (800) takes y.log along, which
    // leaves "inner" empty, so it is never approved.
    EXPECT_EQ(review.approvals, c.approvals);
    EXPECT_TRUE(s.cleanFailures().empty());
    // In the second case "inner" moves 900 bytes first, and "/r/a" then adds only the 100 it still
    // holds.
    EXPECT_EQ(s.cleanState(), State::done(0, c.staged)) << "the Trash total counts y.log once";
    EXPECT_EQ(paths(review.items.at(inner)), c.innerLeft);
    // "folder" has nothing left in any case, so at most "inner" is still listed.
    EXPECT_EQ(review.visibleGroups().size(), c.innerLeft.empty() ? 0u : 1u);
    EXPECT_EQ(rig.map.root->bytes, 1400 - c.staged);
    EXPECT_TRUE(s.stagedGroups().empty());

    // Undo newest first, each put-back answering in full: the plan is as
    // it was, both groups staged again.
    while (rig.undo.count() > 0) {
      ASSERT_TRUE(rig.undo.undo());
      std::vector<std::string> back;
      // Answers the newest request with every original path it asked for, so nothing fails to come
      // back.
      for (const TrashPutBack& putBack : rig.putBacks.back()) back.push_back(putBack.original);
      rig.answerPutBack({back, {}});
    }
    std::vector<std::string> innerPaths;
    for (const ResolvedItem& each : c.inner) innerPaths.push_back(each.path);
    // Compared in order, so an item that went with the folder must return to its old place in its
    // own group.
    EXPECT_EQ(paths(review.items.at(inner)), innerPaths);
    EXPECT_EQ(review.visibleGroups().size(), 2u);
    EXPECT_EQ(s.stagedGroups(), (std::set<std::string>{folder, inner}));
    EXPECT_EQ(s.stagedBytes(), c.staged);
    EXPECT_EQ(s.cleanState(), State::done(0, 0));
  }
}

TEST(VizResultsSessionClean, UndoWithEveryPutBackFailedOnlyLeavesTheNote) {
  SessionRig rig(twoGroups);
  ASSERT_EQ(rig.enter(), true);
  rig.cleanNow();
  // Taken after the clean, which tints by itself, so that only calls made by the undo would show.
  const auto tintCalls = rig.tintCalls;
  ASSERT_TRUE(rig.undo.undo());
  // Nothing came back, so the plan, the staging and the map have nothing to follow and must stay
  // as the clean left them.
  rig.answerPutBack({{}, {{"/r/a/x.log", "gone"}}});
  EXPECT_EQ(rig.undo.failureNote(), "1 item couldn't be put back: x.log \u2014 gone");
  EXPECT_TRUE(rig.restoredRecords.empty());
  EXPECT_TRUE(rig.review->restored.empty());
  EXPECT_TRUE(rig.session->stagedGroups().empty());
  EXPECT_EQ(rig.tintCalls, tintCalls);
}

TEST(VizResultsSessionClean, TwoCleansUndoNewestFirstAlsoWhenTheSessionIsParked) {
  SessionRig rig(twoGroups);
  ASSERT_EQ(rig.enter(), true);
  ScriptedReview& review = *rig.review;
  rig.session->toggleStaged(review.group("logs").id());
  rig.cleanNow();  // bins
  rig.session->dismissDone();
  rig.session->toggleStaged(review.group("logs").id());
  rig.cleanNow();  // logs
  ASSERT_EQ(rig.undo.count(), 2);

  // Leaving results mode: the flow cancels and clears the tints.
  rig.session->cancelClean();
  // From here on the session is parked: undo still works on its map and plan, but must not paint.
  rig.session->clearTints(true);
  ASSERT_TRUE(rig.undo.undo());
  // Asked while the first put-back is still unanswered, so two requests are open at once; the
  // answers below come in the order of asking.
  ASSERT_TRUE(rig.undo.undo());
  ASSERT_EQ(rig.putBacks.size(), 2u);
  EXPECT_EQ(rig.putBacks[0][0].original, "/r/a/x.log") << "the later group first";
  EXPECT_EQ(rig.putBacks[1][0].original, "/r/b/z.bin");
  rig.answerPutBack({{"/r/a/x.log", "/r/a/y.log"}, {}});
  rig.answerPutBack({{"/r/b/z.bin"}, {}});
  EXPECT_EQ(rig.map.root->bytes, 1400);
  EXPECT_EQ(rig.session->stagedGroups().size(), 2u);
  // The mapping is rebuilt even while parked, so reopening only has to apply the tints.
  EXPECT_EQ(rig.session->nodesForGroup().at(review.group("bins").id()).size(), 1u) << "mapped again";
  EXPECT_TRUE(rig.session->tintedNodes().empty()) << "a parked session leaves the map untinted";
  EXPECT_EQ(rig.map.z->tierTint, 0);

  rig.session->applyTints();  // the flow reopens it
  EXPECT_NE(rig.map.z->tierTint, 0);
}

TEST(VizResultsSessionClean, WithoutAStageThePlanIsPrunedAndOnlyShavesApply) {
  SessionRig rig(twoGroups);
  // With no stage to take nodes out, the session must still finish the run and prune its own plan.
  rig.session->onCommitCleaned = nullptr;
  ASSERT_EQ(rig.enter(), true);
  rig.cleanNow();
  EXPECT_EQ(rig.session->cleanState(), State::done(0, 1000));
  EXPECT_EQ(rig.map.z->parent(), rig.map.b) << "the map keeps its nodes";
  EXPECT_TRUE(rig.review->items.at(rig.review->group("bins").id()).empty());
  // The items are in the Trash whether or not the map followed, so each group still gets its undo
  // step.
  EXPECT_EQ(rig.undo.count(), 2);
}

}  // namespace
}  // namespace tw::testing
