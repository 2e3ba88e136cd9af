/*
 * Follows a results session as the flow model shows, dismisses, reopens or drops it while files
 * are entered and new scans begin. The fixture hands the model a factory whose sessions use a
 * ScriptedReview, kept in reviews, and one ManualSessionClock. Countdowns and cleans therefore
 * move on only when a test advances or drains that clock, while the flow model's own phases still
 * need the event loop pumped. A session's clean state decides what may happen to it: leaving it
 * behind ends a countdown, and a running clean keeps it from being replaced by another file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "App/Flow/FlowRunsRig.hpp"
#include "App/Results/VizResultsSessionRig.hpp"

namespace tw {
namespace {

using testing::item;
using testing::pumpUntil;
using Clean = VizResultsSession::CleanState::Kind;

// The flow model over a finished tree of "/r" whose sessions review a
// scripted plan (two groups, both staged on opening) on a hand-moved clock.
class VizFlowResultsTest : public testing::FlowRunsTest {
 public:
  VizFlowResultsTest() {
    // Set before makeModel(), since a model gets its factory when it is made. The lambda reads
    // opens and holdCleans each time a session is created, so a test changes them before it enters
    // a file.
    sessions = [this](const std::string& root, std::shared_ptr<VizNode> node, std::shared_ptr<VizPathIndex> index) {
      auto review = std::make_unique<testing::ScriptedReview>();
      review->add("logs", SafetyTier::safe, {item("/r/a/x.log", 100), item("/r/a/y.log", 300)});
      review->add("bin", SafetyTier::regenerable, {item("/r/b/z.bin", 600)});
      review->opens = opens;
      review->holdApprove = holdCleans;
      // Taken before the review is moved into the session, which then owns it; the pointer is good
      // only while that session lives.
      reviews.push_back(review.get());
      VizResultsSession::Environment environment;
      environment.clock = sessionClock;
      environment.undo = &undo;
      environment.putBack = [](std::string, std::vector<TrashPutBack>, std::function<void(TrashPutBackResult)>) {};
      auto session = std::make_shared<VizResultsSession>(std::move(review), root, std::move(node), std::move(index),
                                                         std::move(environment));
      // Answers the commit at once, with no undo records, so a clean does not wait here.
      session->onCommitCleaned = [](VizNodes, std::function<void(std::vector<VizUndoRecord>)> done) { done({}); };
      return session;
    };
    makeModel();
    showTree();
  }

  // A finished visible scan of "/r": its tree is kept and the map shows it.
  void showTree() {
    const VizScanSessionPtr scan = testing::idleSession("/r");
    model->begin(scan);
    model->finish(scan, map.root, map.index, VizScanSummary{});
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == VizPhase::Kind::viz; }));
  }

  // The answer enterResults gave, or nullopt if none came while the clock was drained; comparing
  // with true or false therefore also checks that it was given.
  std::optional<bool> enterScripted(const std::string& url, const std::string& root = "/r") {
    std::optional<bool> entered;
    model->enterResults(url, root, [&](bool answer) { entered = answer; });
    sessionClock->drain();
    return entered;
  }

  // The shown session counting down, or cleaning its first group.
  void countDown() {
    VizResultsSession& session = *model->resultsSession();
    ASSERT_TRUE(session.beginConfirming());
    session.confirmClean();
    ASSERT_EQ(session.cleanState().kind, Clean::countdown);
  }
  // Call with holdCleans set before the file was entered, so the held approval leaves the clean
  // running after the drain.
  void startCleaning() {
    countDown();
    sessionClock->advance(VizResultsSession::kCountdown);
    sessionClock->drain();
    ASSERT_EQ(model->resultsSession()->cleanState().kind, Clean::running);
  }

  testing::SessionMap map;
  std::shared_ptr<testing::ManualSessionClock> sessionClock = std::make_shared<testing::ManualSessionClock>();
  std::vector<testing::ScriptedReview*> reviews;
  bool opens = true;
  bool holdCleans = false;
};

TEST_F(VizFlowResultsTest, EnterExitReopenAndANewScanMoveBetweenNoneShownAndDismissed) {
  ASSERT_EQ(enterScripted("/plans/one.json"), true);
  const std::shared_ptr<VizResultsSession> one = model->resultsSession();
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->scanRoot(), "/r");
  EXPECT_FALSE(one->tintedNodes().empty());
  EXPECT_EQ(model->dismissedResultsSession(), nullptr);

  model->setDuplicateChooserOpen(true);
  model->exitResults();
  EXPECT_EQ(model->resultsSession(), nullptr);
  EXPECT_EQ(model->dismissedResultsSession(), one);
  EXPECT_TRUE(one->tintedNodes().empty());
  EXPECT_FALSE(model->duplicateChooserOpen());

  // Both groups are staged on opening, so this leaves one. A session that was rebuilt or reset on
  // reopening would show two again.
  one->toggleStaged(one->filteredGroups().front().id());
  const std::set<std::string> staging = one->stagedGroups();
  model->reopenResults();
  EXPECT_EQ(model->resultsSession(), one);
  EXPECT_EQ(model->dismissedResultsSession(), nullptr);
  EXPECT_EQ(one->stagedGroups(), staging) << "the plan comes back as it was left";
  EXPECT_FALSE(one->tintedNodes().empty());

  model->exitResults();
  ASSERT_EQ(enterScripted("/plans/two.json"), true);
  const std::shared_ptr<VizResultsSession> two = model->resultsSession();
  EXPECT_NE(two, one);
  EXPECT_EQ(model->dismissedResultsSession(), nullptr) << "entering a file forgets the dismissed session";
  // Nothing is dismissed now, so reopening leaves the shown session in place.
  model->reopenResults();
  EXPECT_EQ(model->resultsSession(), two);

  model->begin(testing::idleSession("/elsewhere"));
  EXPECT_EQ(model->resultsSession(), nullptr);
  EXPECT_EQ(model->dismissedResultsSession(), nullptr);
  EXPECT_TRUE(two->tintedNodes().empty());
}

TEST_F(VizFlowResultsTest, AFileThatCannotBeShownChangesNothing) {
  ASSERT_EQ(enterScripted("/plans/one.json"), true);
  const std::shared_ptr<VizResultsSession> shown = model->resultsSession();
  // Put there so the test can see that a refused file neither clears nor replaces an earlier
  // error.
  model->setAnalyzeError(std::string("earlier"));

  EXPECT_EQ(enterScripted("/plans/two.json", "/no/tree"), false);
  EXPECT_EQ(reviews.size(), 1u) << "no session is made without a tree";
  opens = false;
  EXPECT_EQ(enterScripted("/plans/two.json"), false);
  EXPECT_EQ(model->resultsSession(), shown);
  EXPECT_FALSE(shown->tintedNodes().empty());
  EXPECT_EQ(model->analyzeError(), std::optional<std::string>("earlier"));
}

TEST_F(VizFlowResultsTest, TheReviewModelsFailureTextReachesTheAnalyzeError) {
  // Without the scripted factory the next model opens the file for real; the constructor's model
  // still has that factory, so model and tree are made anew.
  sessions = nullptr;
  makeModel();
  showTree();
  const std::string file = scratch / "broken.json";
  testing::writeFile(file, 10);
  std::optional<bool> entered;
  model->enterResults(file, "/r", [&](bool answer) { entered = answer; });
  ASSERT_TRUE(pumpUntil([&] { return entered.has_value(); }));
  EXPECT_FALSE(*entered);
  ASSERT_TRUE(model->analyzeError().has_value());
  EXPECT_FALSE(model->analyzeError()->empty());
  EXPECT_EQ(model->resultsSession(), nullptr);
}

TEST_F(VizFlowResultsTest, ACountdownIsCancelledBeforeItsSessionIsLeftBehind) {
  struct Row {
    const char* name;
    std::function<void(VizFlowResultsTest&)> act;
    bool stillShown;  // the counting session is still the shown one
  };
  // Exit is the odd one out: it does not leave a session that counts down, so that countdown runs
  // on and its clean is approved.
  const std::vector<Row> rows = {
      {"exit", [](VizFlowResultsTest& t) { t.model->exitResults(); }, true},
      {"enter another file", [](VizFlowResultsTest& t) { EXPECT_EQ(t.enterScripted("/plans/two.json"), true); },
       false},
      {"scan another", [](VizFlowResultsTest& t) { t.model->scanAnother(); }, false},
      {"new scan", [](VizFlowResultsTest& t) { t.model->begin(testing::idleSession("/elsewhere")); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reviews.clear();
    makeModel();
    showTree();
    ASSERT_EQ(enterScripted("/plans/one.json"), true);
    // Holding the session keeps it and its review readable after the model has let go of it.
    const std::shared_ptr<VizResultsSession> counting = model->resultsSession();
    testing::ScriptedReview* review = reviews.front();
    countDown();
    row.act(*this);
    EXPECT_EQ(model->resultsSession() == counting, row.stillShown);
    EXPECT_EQ(counting->cleanState().kind, row.stillShown ? Clean::countdown : Clean::idle);
    sessionClock->advance(VizResultsSession::kCountdown);
    sessionClock->drain();
    EXPECT_EQ(review->approvals.empty(), !row.stillShown) << "a left countdown never cleans";
    counting->cancelClean();
  }
}

TEST_F(VizFlowResultsTest, ASessionThatCleansIsNeverReplacedOrDropped) {
  holdCleans = true;
  ASSERT_EQ(enterScripted("/plans/one.json"), true);
  std::shared_ptr<VizResultsSession> cleaning = model->resultsSession();
  testing::ScriptedReview* review = reviews.front();
  startCleaning();

  EXPECT_EQ(enterScripted("/plans/two.json"), false);
  EXPECT_EQ(model->resultsSession(), cleaning);
  EXPECT_FALSE(cleaning->tintedNodes().empty());
  model->exitResults();
  EXPECT_EQ(model->resultsSession(), cleaning);
  model->scanAnother();
  EXPECT_EQ(model->resultsSession(), cleaning);
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::viz) << "the map stays while its clean runs";

  // A new scan takes the map away; the clean goes on to its end.
  std::weak_ptr<VizResultsSession> kept = cleaning;
  const VizResultsSession* raw = cleaning.get();
  model->begin(testing::idleSession("/elsewhere"));
  EXPECT_EQ(model->resultsSession(), nullptr);
  EXPECT_EQ(model->dismissedResultsSession(), nullptr);
  // Drops the test's own reference, so the next check shows that something else keeps the session
  // until its clean ends.
  cleaning.reset();
  ASSERT_FALSE(kept.expired());
  EXPECT_EQ(raw->cleanState().kind, Clean::running);
  // Cleared before the release, so that the second group's approval is not held in its turn.
  review->holdApprove = false;
  review->releaseApproval();
  sessionClock->drain();
  EXPECT_EQ(review->approvals, (std::vector<std::string>{"bin", "logs"}));
  EXPECT_TRUE(review->approved.size() == 2u);
  // The review goes with the session, so approvals had to be read before this wait.
  ASSERT_TRUE(pumpUntil([&] { return kept.expired(); })) << "released once its clean has ended";
}

}  // namespace
}  // namespace tw
