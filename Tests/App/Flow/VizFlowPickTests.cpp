/*
 * Picks and prescans a scratch volume through a VizFlowModel and checks which road each one takes:
 * the daemon's, or a walk in this process with a note and a log line that say why. The fixture
 * puts lambdas in place of the daemon probe, the repair and the daemon's scan road, so a test
 * reads the decision from the calls they record. The daemon's answer takes effect only after the
 * pick has returned, so tests pump the event loop before they look. Where nothing should happen,
 * they pump for a fixed 50 ms first.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/TCCPreflight.hpp"
#include "App/QtTestApp.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using HelperAnswer = VizFlowModel::HelperAnswer;
using HelperRepair = VizFlowModel::HelperRepair;
using testing::Gate;
using testing::pumpUntil;

// Shared by two repair outcomes, needsApproval and stuck.
const std::string approvalNote =
    "The whole-disk scanner's service needs a restart (systemctl restart com.fenmarrow.tarnwick.helperd.service) "
    "\u2014 this scan runs without it.";
// Shared by failed, declined and signatureRejected; only the log line tells these three apart.
const std::string restartNote = "The whole-disk scanner couldn't be restarted \u2014 this scan runs without it.";
// Expected when no repair was attempted, whether no repairer is set or the repairer itself answers
// notAttempted.
const std::string silentNote = "The whole-disk scanner isn't answering \u2014 this scan runs without it.";
const std::string refusedNote =
    "The whole-disk scanner doesn't serve this account \u2014 this scan runs without it.";


// One call to the daemon's scan road. The defaulted comparison covers all four fields, so a
// matcher on a RoadCall also pins down whether the scan was silent.
struct RoadCall {
  std::string path;
  std::string name;
  int64_t used = 0;
  bool silent = false;
  friend bool operator==(const RoadCall&, const RoadCall&) = default;
};

class VizFlowPickTest : public ::testing::Test {
 protected:
  VizFlowPickTest() : capture(scratch.path()) {
    testing::ensureQtApp();
    // The prescan's gate: these tests play a process that may read the
    // whole volume unless they say otherwise.
    TCCPreflight::setAccessProbe([] { return true; });
    testing::makeDirs(volume + "/a/b");
    testing::writeFile(volume + "/a/x.bin", 4096);
    testing::writeFile(volume + "/a/b/y.bin", 8192);
  }

  // The access probe is set through a static function and would outlast this fixture, so the
  // lambda is taken out again here.
  ~VizFlowPickTest() override { TCCPreflight::setAccessProbe(nullptr); }

  // A model whose daemon answers `answer` (after `gate`, when given; none:
  // no probe is set, the app's default) and whose repair gives `repair`
  // (none: not set, the app's default).
  std::unique_ptr<VizFlowModel> makeModel(std::optional<HelperAnswer> answer,
                                          std::optional<HelperRepair> repair = std::nullopt,
                                          std::shared_ptr<Gate> gate = nullptr) {
    auto model = std::make_unique<VizFlowModel>(testing::scratchFlowEnvironment(scratch));
    if (answer) {
      // Answer and gate are captured by value, so the probe can still finish after makeModel has
      // returned and after the model itself is gone; the fixture has to outlive it, because the
      // count is kept there.
      model->setHelperProbe([this, answer = *answer, gate] {
        if (gate) gate->wait();
        // Counted after the wait, so probes reaching 1 means the gate has been passed, not just
        // that the probe was called.
        ++probes;
        return answer;
      });
    }
    if (repair) {
      model->setHelperRepairer([this, outcome = *repair](std::function<void(HelperRepair)> done) {
        ++repairs;
        done(outcome);
      });
    }
    // Only records the call and starts no scan. That is why session() stays null after a pick that
    // takes the daemon road.
    model->setHelperScanRoad([this](VizFlowModel&, const std::string& path, const std::string& name, int64_t used,
                                    bool silent) { roadCalls.push_back({path, name, used, silent}); });
    return model;
  }

  // Runs the in-process scan the pick started through to the map, so no
  // walk outlives the test.
  static bool scanReachesMap(VizFlowModel& model) {
    return pumpUntil([&] { return model.phase().kind() == VizPhase::Kind::viz; });
  }

  // Exactly once: a second matching line fails just as a missing one does.
  bool logged(const std::string& prefix) const { return loggedTimes(prefix) == 1; }
  int loggedTimes(const std::string& prefix) const {
    int count = 0;
    // rfind with position 0 can match only at the start, so this is a starts-with test. The prefix
    // "volume pick in process path=/v" therefore counts a line that goes on with " daemon=none
    // repair=failed".
    for (const std::string& line : capture.flightNotes()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  // Has to stay the first member: capture is constructed from its path and volume is built from
  // it, and members are initialized in declaration order.
  testing::ScratchDir scratch;
  testing::DiagnosticsCapture capture;
  const std::string volume = scratch / "volume";
  // Atomic so that the probe may count on another thread while a test polls the value.
  std::atomic<int> probes{0};
  int repairs = 0;
  std::vector<RoadCall> roadCalls;
};

// Which road a visible pick takes once the daemon has answered, and the
// note and the log line that say why it scans in process.
TEST_F(VizFlowPickTest, APickScansThroughTheDaemonOrInProcessWithTheNoteThatSaysWhy) {
  struct Case {
    const char* what;
    std::optional<HelperAnswer> answer;  // none: no probe set
    std::optional<HelperRepair> repair;
    bool daemon;
    std::optional<std::string> note;
    int repairs;
    std::string logLine;  // empty: no fallback line
  };
  const std::string inProcess = "volume pick in process path=" + volume;
  // Two rows carry a repair outcome that must not be used: current with failed and refused with
  // ready both expect 0 repairs, so a repairer that was asked needlessly shows up in the count.
  const Case cases[] = {
      {"daemon current: the daemon road, no repair", HelperAnswer::current, HelperRepair::failed, true, std::nullopt, 0,
       ""},
      {"no probe set: in process, nobody was asked and nothing to explain", std::nullopt, std::nullopt, false,
       std::nullopt, 0, ""},
      {"no daemon and nothing that repairs: in process, saying so", HelperAnswer::none, std::nullopt, false,
       silentNote, 0, inProcess + " daemon=none repair=notAttempted"},
      {"no daemon, repair not attempted", HelperAnswer::none, HelperRepair::notAttempted, false, silentNote, 1,
       inProcess + " daemon=none repair=notAttempted"},
      {"a daemon that turns this user away: in process, saying so, nothing repaired", HelperAnswer::refused,
       HelperRepair::ready, false, refusedNote, 0, inProcess + " daemon=refused"},
      {"no daemon, repair failed", HelperAnswer::none, HelperRepair::failed, false, restartNote, 1,
       inProcess + " daemon=none repair=failed"},
      {"no daemon, repair declined", HelperAnswer::none, HelperRepair::declined, false, restartNote, 1,
       inProcess + " daemon=none repair=declined"},
      {"no daemon, signature rejected", HelperAnswer::none, HelperRepair::signatureRejected, false, restartNote, 1,
       inProcess + " daemon=none repair=signatureRejected"},
      {"no daemon, it awaits approval", HelperAnswer::none, HelperRepair::needsApproval, false, approvalNote, 1,
       inProcess + " daemon=none repair=needsApproval"},
      {"another version, stuck", HelperAnswer::otherVersion, HelperRepair::stuck, false, approvalNote, 1,
       inProcess + " daemon=otherVersion repair=stuck"},
      {"another version, repaired to the current one", HelperAnswer::otherVersion, HelperRepair::ready, true,
       std::nullopt, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probes = 0;
    repairs = 0;
    roadCalls.clear();
    // The capture spans all rows, so lines are compared with the count before the row. Both
    // notAttempted rows expect the same line: for the second one linesBefore is 1 and 2 is
    // expected.
    const int fallbacksBefore = loggedTimes(inProcess);
    const int linesBefore = c.logLine.empty() ? 0 : loggedTimes(c.logLine);
    auto model = makeModel(c.answer, c.repair);
    model->pickVolume(volume, "Data", 1234, /*silent=*/false);
    // Holds for the row without a probe too: its in-process scan also starts only after pickVolume
    // has returned.
    EXPECT_EQ(model->session(), nullptr) << "nothing starts before the daemon has answered";
    if (c.daemon) {
      ASSERT_TRUE(pumpUntil([&] { return !roadCalls.empty(); }));
      EXPECT_THAT(roadCalls, ::testing::ElementsAre(RoadCall{volume, "Data", 1234, false}));
      EXPECT_EQ(model->session(), nullptr) << "no in-process scan besides the daemon's";
      EXPECT_EQ(model->helperNote(), std::nullopt);
    } else {
      ASSERT_TRUE(pumpUntil([&] { return model->session() != nullptr; }));
      const VizScanSessionPtr session = model->session();
      EXPECT_NE(session->engine, nullptr) << "an in-process walk";
      EXPECT_FALSE(session->silent);
      EXPECT_EQ(session->usedBytes, 1234);
      EXPECT_EQ(session->displayName, "Data");
      EXPECT_EQ(model->helperNote(), c.note);
      EXPECT_TRUE(roadCalls.empty());
      EXPECT_TRUE(scanReachesMap(*model));
      EXPECT_TRUE(model->buildingTree() == false && model->cachedRoot(volume) != nullptr)
          << "the lean build parks its tree for the volume";
    }
    // One probe even when the daemon was repaired: a repair that ends in ready is taken as the
    // answer and the daemon is not asked again.
    EXPECT_EQ(probes, c.answer ? 1 : 0);
    EXPECT_EQ(repairs, c.repairs);
    if (c.logLine.empty()) {
      EXPECT_EQ(loggedTimes(inProcess), fallbacksBefore);
    } else {
      EXPECT_EQ(loggedTimes(c.logLine), linesBefore + 1) << "the flight log says why";
    }
  }
}

TEST_F(VizFlowPickTest, AVisiblePickClearsThePreviousNoteBeforeTheDaemonAnswers) {
  auto gate = std::make_shared<Gate>();
  auto model = makeModel(HelperAnswer::none, HelperRepair::failed, gate);
  gate->open();
  model->pickVolume(volume, "Data", 0, /*silent=*/false);
  ASSERT_TRUE(pumpUntil([&] { return model->helperNote() == restartNote; }));
  ASSERT_TRUE(scanReachesMap(*model));
  model->scanAnother();

  // Holds the second answer back. Otherwise the note could be gone because the daemon answered
  // current, not because the pick cleared it.
  auto slow = std::make_shared<Gate>();
  model->setHelperProbe([slow] {
    slow->wait();
    return HelperAnswer::current;
  });
  model->pickVolume(volume, "Data", 0, /*silent=*/false);
  EXPECT_EQ(model->helperNote(), std::nullopt);
  slow->open();
  ASSERT_TRUE(pumpUntil([&] { return !roadCalls.empty(); }));
}

TEST_F(VizFlowPickTest, PickingTheVolumeBeingPrescannedRevealsThatScan) {
  auto model = makeModel(HelperAnswer::none);
  const auto silent =
      std::make_shared<VizScanSession>(volume, "Data", 10, VizScanSession::Road{}, /*silent=*/true);
  // A silent session leaves the phase at choose, which is what lets the user still pick a volume.
  model->begin(silent);
  ASSERT_EQ(model->phase().kind(), VizPhase::Kind::choose);

  model->pickVolume(volume, "Data", 10, /*silent=*/false);
  EXPECT_FALSE(silent->silent);
  EXPECT_EQ(model->session(), silent) << "the running scan is kept, no second one starts";
  // phase().session() points to the phase's shared pointer and is null in phases without one, so
  // it is checked before the dereference.
  ASSERT_NE(model->phase().session(), nullptr);
  EXPECT_EQ(*model->phase().session(), silent);
  testing::pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(probes, 0);
  const std::vector<std::string> notes = capture.flightNotes();
  EXPECT_THAT(notes, ::testing::Contains(::testing::MatchesRegex("prescan revealed path=" + volume +
                                                                 " after=[0-9]+\\.[0-9]s")));
  model->cancelScan();

  // A silent scan of another volume is not revealed by this pick.
  const auto other = std::make_shared<VizScanSession>(scratch / "other", "Other", 0, VizScanSession::Road{}, true);
  model->begin(other);
  model->pickVolume(volume, "Data", 10, /*silent=*/false);
  EXPECT_TRUE(other->silent);
  ASSERT_TRUE(scanReachesMap(*model));
  EXPECT_TRUE(other->userCancelled) << "the visible scan replaced the silent one";
}

TEST_F(VizFlowPickTest, APrescannedVolumeOpensAtOnceAndALaterPickScansAgain) {
  auto model = makeModel(HelperAnswer::none);
  model->prescanIfNeeded(volume, "Data", 10);
  ASSERT_TRUE(pumpUntil([&] { return model->prescannedRoots().count(volume) == 1; }));
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
  EXPECT_EQ(model->session(), nullptr);
  EXPECT_TRUE(model->prescanOffer());
  // Kept for comparison by identity: the same node at the first pick means the prescan's tree was
  // opened, a different one at the second means the volume was walked again.
  const VizNodePtr tree = model->cachedRoot(volume);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(probes, 1);

  model->pickVolume(volume, "Data", 10, /*silent=*/false);
  EXPECT_EQ(model->prescannedRoots().count(volume), 0u);
  EXPECT_TRUE(model->aiOfferVisible()) << "the offer the prescan decided";
  ASSERT_TRUE(pumpUntil([&] { return model->phase().root() == tree; }));
  EXPECT_EQ(probes, 1) << "no probe for a tree at hand";
  EXPECT_TRUE(logged("prescan opened path=" + volume));

  model->scanAnother();
  // The first pick used up the prescan's entry, so this one asks the daemon and the count goes
  // from 1 to 2.
  model->pickVolume(volume, "Data", 10, /*silent=*/false);
  ASSERT_TRUE(pumpUntil([&] { return model->session() != nullptr; }));
  EXPECT_EQ(probes, 2);
  ASSERT_TRUE(scanReachesMap(*model));
  EXPECT_NE(model->phase().root(), tree);
}

TEST_F(VizFlowPickTest, ThePrescanRunsOnceAndGivesWayToWhatTheUserStarts) {
  {
    SCOPED_TRACE("once per launch, whatever happens next");
    auto model = makeModel(HelperAnswer::current);
    model->prescanIfNeeded(volume, "Data", 10);
    EXPECT_TRUE(model->prescanStarted());
    ASSERT_TRUE(pumpUntil([&] { return !roadCalls.empty(); }));
    EXPECT_THAT(roadCalls, ::testing::ElementsAre(RoadCall{volume, "Data", 10, true}));
    model->prescanIfNeeded(volume, "Data", 10);
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(roadCalls.size(), 1u);
    EXPECT_TRUE(logged("prescan starting path=" + volume));
  }
  {
    SCOPED_TRACE("skipped while a scan runs: it counts as tried, and none is tried later in the launch");
    // The count belongs to the fixture, not the model, so it carries over between blocks unless
    // cleared.
    probes = 0;
    auto model = makeModel(HelperAnswer::none);
    model->begin(testing::idleSession(scratch / "busy"));
    model->prescanIfNeeded(volume, "Data", 10);
    EXPECT_TRUE(model->prescanStarted());
    model->cancelScan();
    ASSERT_EQ(model->phase().kind(), VizPhase::Kind::choose);
    model->prescanIfNeeded(volume, "Data", 10);
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(model->session(), nullptr);
  }
  {
    SCOPED_TRACE("skipped while the map is shown, the same");
    probes = 0;
    auto model = makeModel(HelperAnswer::none);
    ASSERT_TRUE(testing::showMap(*model, VizNode::make({.name = "r", .path = "/r"})));
    model->prescanIfNeeded(volume, "Data", 10);
    EXPECT_TRUE(model->prescanStarted());
    model->scanAnother();
    model->prescanIfNeeded(volume, "Data", 10);
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(probes, 0);
  }
  {
    SCOPED_TRACE("a process that may not read the whole volume never prescans it in that launch");
    probes = 0;
    TCCPreflight::setAccessProbe([] { return false; });
    auto model = makeModel(HelperAnswer::none);
    model->prescanIfNeeded(volume, "Data", 10);
    EXPECT_TRUE(model->prescanStarted());
    // With access granted again, only the attempt already marked as started can stop the second
    // call.
    TCCPreflight::setAccessProbe([] { return true; });
    model->prescanIfNeeded(volume, "Data", 10);
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(model->session(), nullptr);
    EXPECT_EQ(loggedTimes("prescan starting path="), 1) << "only the first case's";
  }
  {
    SCOPED_TRACE("a visible scan begun while the daemon is asked wins");
    probes = 0;
    auto gate = std::make_shared<Gate>();
    auto model = makeModel(HelperAnswer::none, std::nullopt, gate);
    model->prescanIfNeeded(volume, "Data", 10);
    const VizScanSessionPtr visible = testing::idleSession(scratch / "busy");
    model->begin(visible);
    gate->open();
    // The count says only that the probe is about to answer; the pumping after it gives the model
    // time to act on that answer.
    ASSERT_TRUE(pumpUntil([&] { return probes == 1; }));
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(model->session(), visible);
    ASSERT_NE(model->phase().session(), nullptr);
    EXPECT_EQ(*model->phase().session(), visible);
  }
}

TEST_F(VizFlowPickTest, APickAnsweredAfterTheModelIsGoneDoesNothing) {
  auto gate = std::make_shared<Gate>();
  // An answer that would take the daemon road, so an empty roadCalls proves that the late answer
  // was dropped.
  auto model = makeModel(HelperAnswer::current, std::nullopt, gate);
  model->pickVolume(volume, "Data", 0, /*silent=*/false);
  model.reset();
  gate->open();
  // Also keeps the fixture from going away while the probe can still count into it.
  ASSERT_TRUE(pumpUntil([&] { return probes == 1; }));
  testing::pumpFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(roadCalls.empty());
}

}  // namespace
}  // namespace tw
