/*
 * Drives VizRootAccess through probing, retiring and re-registering the helper daemon. The first
 * fixture hands it an Environment of fakes: ScriptedDaemon answers probes and exit requests, a
 * fake registry records changes to the unit, and the clock advances only by the pauses asked for,
 * so long waits cost no real time. Results are posted to a ManualExecutor and reach a test only
 * when it drains. A derived fixture attaches the access to a VizFlowModel, and the last one uses
 * real sockets and the built daemon, which needs root. Fakes must be in place before makeAccess,
 * which copies the registry pointer.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <string_view>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizRootAccess.hpp"
#include "App/Platform/FakeServiceRegistry.hpp"
#include "App/QtTestApp.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "App/Support/MainExecutor.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/HelperLink/HelperClient.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"

// POSIX leaves it to the program to declare this; UnitProcess::start copies the entries for the
// child.
extern char** environ;

namespace tw {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stand in tw, the
// namespace of the types they print, and not in the unnamed one below.
static void PrintTo(const VizRootAccess::RegistrationOutcome& outcome, std::ostream* out) {
  *out << outcome.describe();
}
static void PrintTo(const VizRootAccess::HelperState& state, std::ostream* out) {
  // Indexed by the numeric value of the state's kind, so the order here must follow the
  // enumerators of HelperState::Case.
  static const char* const names[] = {"outdated", "ready", "needsApproval", "missing"};
  *out << names[static_cast<int>(state.kind)];
  // An outdated state prints as outdated(9); the other kinds print their name alone.
  if (state.kind == VizRootAccess::HelperState::Case::outdated) *out << "(" << state.version << ")";
}

namespace {

using namespace std::chrono_literals;
using Outcome = VizRootAccess::RegistrationOutcome;
using State = VizRootAccess::HelperState;
using Status = ServiceRegistry::Status;
using Kind = ServiceRegistry::Error::Kind;

// The wire version this app speaks; the daemons of the cases answer it or 9.
constexpr int64_t kCurrentWire = HelperWire::version;
using testing::FakeServiceRegistry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The daemon as probes and exit requests meet it: what a probe answers now
// and, once something starts a daemon, what answers after a number of
// further probes. An acknowledged "exit" ends the answering daemon; the
// unit's restart (when the test gives one) comes up like a start.
class ScriptedDaemon final {
 public:
  // A fresh daemon answering `answering` (nothing: none answers).
  void reset(std::optional<int64_t> answering = std::nullopt) {
    // Clears the counters and the exit arrangement too, so startAfter and acknowledgeExit have to
    // be called after it.
    std::lock_guard<std::mutex> guard(lock_);
    answering_ = answering;
    starting_.reset();
    probesUntilUp_ = 0;
    acknowledgesExit_ = false;
    restartedVersion_.reset();
    restartDelay_ = 1;
    probes_ = 0;
    exits_ = 0;
  }

  // The probe that uses up the count already gets the new version: with 3, two further probes
  // still see the old answer and the third sees `version`.
  void startAfter(int probes, int64_t version) {
    std::lock_guard<std::mutex> guard(lock_);
    starting_ = version;
    probesUntilUp_ = probes;
  }
  // Only arms the answer to a later requestExit. Without a restarted version the daemon goes away
  // on exit and nothing follows it.
  void acknowledgeExit(std::optional<int64_t> restartedVersion, int probesUntilUp = 1) {
    std::lock_guard<std::mutex> guard(lock_);
    acknowledgesExit_ = true;
    restartedVersion_ = restartedVersion;
    restartDelay_ = probesUntilUp;
  }

  std::optional<int64_t> probe() {
    std::lock_guard<std::mutex> guard(lock_);
    ++probes_;
    // The count runs down only while a start is pending, so earlier probes don't shorten a later
    // startup.
    if (starting_ && --probesUntilUp_ <= 0) {
      answering_ = starting_;
      starting_.reset();
    }
    return answering_;
  }
  bool requestExit() {
    std::lock_guard<std::mutex> guard(lock_);
    // Counted before the refusal below, so exits() tells how often the daemon was asked, not how
    // often it obeyed.
    ++exits_;
    if (!acknowledgesExit_ || !answering_) return false;
    // From here probes find nobody until the restart comes up, as between two runs of a unit.
    answering_.reset();
    if (restartedVersion_) {
      starting_ = restartedVersion_;
      probesUntilUp_ = restartDelay_;
    }
    return true;
  }
  int probes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return probes_;
  }
  int exits() const {
    std::lock_guard<std::mutex> guard(lock_);
    return exits_;
  }

 private:
  // Needed because the threaded case probes from background work while the test thread reads the
  // counters; mutable so that the const getters can lock it.
  mutable std::mutex lock_;
  std::optional<int64_t> answering_;
  std::optional<int64_t> starting_;
  int probesUntilUp_ = 0;
  bool acknowledgesExit_ = false;
  std::optional<int64_t> restartedVersion_;
  int restartDelay_ = 1;
  int probes_ = 0;
  int exits_ = 0;
};

// Registration against a scripted daemon and registry, with a clock that
// moves only when the code under test pauses. Blocking work runs inline;
// results wait in a manual executor until the test drains it.
class VizRootAccessTest : public ::testing::Test {
 protected:
  VizRootAccessTest() { freshCapture(); }
  ~VizRootAccessTest() override { capture.reset(); }

  // Operational lines and flight notes from here on only.
  void freshCapture() {
    // Ends the old capture before the next one is built. The assignment below alone would
    // construct the new one first and have two alive at once.
    capture.reset();
    // A new number for each capture keeps lines written by an earlier row out of the next row's
    // folder.
    const std::string folder = scratch / ("log" + std::to_string(++captures));
    testing::makeDirs(folder);
    capture = std::make_unique<testing::DiagnosticsCapture>(folder);
  }

  // The hooks refer to this fixture, so the access must not run work after the test has ended.
  // With `threads` set, background is left at the Environment's own default instead of running
  // inline.
  std::shared_ptr<VizRootAccess> makeAccess(bool threads = false) {
    VizRootAccess::Environment environment;
    environment.probe = [this] {
      // Runs outside the daemon's lock, so a hook may block here while the test still reads the
      // counters.
      if (beforeProbe) beforeProbe();
      return daemon.probe();
    };
    environment.requestExit = [this] { return daemon.requestExit(); };
    environment.registry = registry;
    // Returns at once but moves `now` by the same span, so a deadline measured with the clock is
    // reached after the right number of pauses: 50 pauses of 300 ms make 15 s.
    environment.sleep = [this](std::chrono::milliseconds span) {
      std::lock_guard<std::mutex> guard(timeLock);
      pauses.push_back(span);
      now += span;
    };
    environment.now = [this] {
      std::lock_guard<std::mutex> guard(timeLock);
      return now;
    };
    environment.main = main;
    if (!threads) environment.background = [](std::function<void()> work) { work(); };
    return VizRootAccess::make(std::move(environment));
  }

  template <typename Value>
  static std::function<void(Value)> into(std::optional<Value>& slot) {
    // Keeps a reference to the slot, which therefore has to live until the callback has run.
    return [&slot](Value value) { slot = std::move(value); };
  }

  // The outer optional tells whether the callback ran at all; the inner one is the repair's own
  // answer, empty when there was nothing to repair.
  std::optional<std::optional<Outcome>> repair(VizRootAccess& access) {
    std::optional<std::optional<Outcome>> result;
    access.repairStaleRegistration(into(result));
    main->drain();
    return result;
  }
  // One drain is enough here, as in the two helpers beside it, because background work runs inline
  // and has posted its result by the time the call returns. With threads the drain could come too
  // early.
  std::optional<Outcome> registerModern(VizRootAccess& access) {
    std::optional<Outcome> result;
    access.registerModern(into(result));
    main->drain();
    return result;
  }
  std::optional<State> update(VizRootAccess& access) {
    std::optional<State> result;
    access.updateAnsweringDaemon(into(result));
    main->drain();
    return result;
  }

  // Cuts each line just behind its first ": ", leaving the message without the prefix in front of
  // it; a later colon in the message survives.
  std::vector<std::string> loggedLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : capture->logged()) lines.push_back(line.substr(line.find(": ") + 2));
    return lines;
  }
  // Tells the two kinds of waiting apart: 500 ms lies between registration attempts, 300 ms
  // between looks for an answer.
  int pausesOf(std::chrono::milliseconds span) const {
    int count = 0;
    for (auto pause : pauses) count += pause == span ? 1 : 0;
    return count;
  }

  // Declared first and so destroyed last, after the capture that uses a folder inside it.
  testing::ScratchDir scratch;
  int captures = 0;
  std::unique_ptr<testing::DiagnosticsCapture> capture;
  ScriptedDaemon daemon;
  std::function<void()> beforeProbe;
  std::shared_ptr<FakeServiceRegistry> registry = std::make_shared<FakeServiceRegistry>();
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  // Guards `now` and `pauses` in the two clock hooks, which background threads may call.
  std::mutex timeLock;
  VizRootAccess::Clock::time_point now{};
  std::vector<std::chrono::milliseconds> pauses;
};

// Must match the logged text exactly, dash included. "wire=none" stands for no answer; a daemon of
// another version puts its number there.
const std::string kSilentLine = "helper enabled but not answering (wire=none) \u2014 re-registering";

TEST_F(VizRootAccessTest, OnlyAnEnabledUnitIsLookedAtAndACurrentDaemonNeedsNoRepair) {
  struct Case {
    const char* what;
    Status status;
    std::optional<int64_t> answering;
    std::optional<Outcome> outcome;
    int probes;
  };
  // Probing is worth it only for an enabled unit, hence 0 probes in the first two rows.
  const Case cases[] = {
      {"no unit installed", Status::notInstalled, std::nullopt, std::nullopt, 0},
      {"unit disabled or masked", Status::notEnabled, std::nullopt, std::nullopt, 0},
      {"enabled and current", Status::enabled, kCurrentWire, Outcome::of(Outcome::Case::ready), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemon.reset(c.answering);
    registry = std::make_shared<FakeServiceRegistry>(c.status);
    freshCapture();
    // Each row needs its own access, because an access hands its first outcome to later calls as
    // well.
    auto access = makeAccess();

    // Wrapping c.outcome fills the outer optional even where the outcome is nullopt, so a callback
    // that never ran would fail the comparison.
    EXPECT_EQ(repair(*access), std::optional<std::optional<Outcome>>(c.outcome));
    EXPECT_EQ(repair(*access), std::optional<std::optional<Outcome>>(c.outcome)) << "a later call gets the same";
    EXPECT_EQ(daemon.probes(), c.probes) << "the socket is touched once at most per run";
    EXPECT_EQ(daemon.exits(), 0);
    EXPECT_THAT(registry->changes(), IsEmpty());
    EXPECT_THAT(loggedLines(), IsEmpty());
  }
}

// A silent daemon is unregistered and registered again; how the
// registration ends decides the outcome, which the second line names.
TEST_F(VizRootAccessTest, ASilentDaemonIsReRegisteredAndTheOutcomeLogged) {
  using Answer = FakeServiceRegistry::Answer;
  // The one failure that is tried again; declined, needsApproval and failed end the registration
  // at the first attempt.
  const Answer churn = FakeServiceRegistry::error(Kind::churn, "Transaction is destructive.");
  struct Case {
    const char* what;
    std::deque<Answer> registrations;  // then success
    std::optional<int> upAfterProbes;  // after a successful registration
    Outcome outcome;
    int registerCalls;
    int retryPauses;
    int answerSteps;
  };
  // The counts follow from the limits: 15 s in steps of 300 ms are 50 answer steps, and 30
  // attempts have 29 pauses between them. A failed registration is not followed by any wait for an
  // answer.
  const Case cases[] = {
      {"registered, the daemon answers on the third step", {}, 3, Outcome::of(Outcome::Case::ready), 1, 0, 3},
      {"registered, the daemon never answers within 15 s", {}, std::nullopt, Outcome::of(Outcome::Case::needsApproval),
       1, 0, 50},
      {"the user refuses the authorization: at once, no retries",
       {FakeServiceRegistry::error(Kind::declined)}, std::nullopt, Outcome::of(Outcome::Case::declined), 1, 0, 0},
      {"nobody can be asked for the authorization", {FakeServiceRegistry::error(Kind::needsApproval)}, std::nullopt,
       Outcome::of(Outcome::Case::needsApproval), 1, 0, 0},
      {"another failure keeps its text",
       {FakeServiceRegistry::error(Kind::failed, "Unit file com.fenmarrow.tarnwick.helperd.service is masked.")},
       std::nullopt, Outcome::failedWith("Unit file com.fenmarrow.tarnwick.helperd.service is masked."), 1, 0, 0},
      {"churn twice, then registered", {churn, churn}, 1, Outcome::of(Outcome::Case::ready), 3, 2, 1},
      {"churn on all 30 attempts", std::deque<Answer>(30, churn), std::nullopt, Outcome::of(Outcome::Case::stuck), 30,
       29, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemon.reset();
    registry = std::make_shared<FakeServiceRegistry>(Status::enabled);
    // The row of 30 also gets churn as the answer after the script, so one attempt too many would
    // show in the call count and not be hidden by a success.
    registry->script(c.registrations, c.registrations.size() == 30 ? churn : Answer());
    if (c.upAfterProbes) {
      // Copies the number into the hook. The daemon starts to come up on registration, not before,
      // so the probes that find it silent keep doing so.
      registry->onRegister([this, after = *c.upAfterProbes] { daemon.startAfter(after, kCurrentWire); });
    }
    pauses.clear();
    freshCapture();
    auto access = makeAccess();

    EXPECT_EQ(repair(*access), std::optional<std::optional<Outcome>>(c.outcome));

    // The unit is unregistered once, however many attempts the registration takes.
    std::vector<std::string> expected = {"unregister"};
    for (int i = 0; i < c.registerCalls; ++i) expected.push_back("register");
    EXPECT_EQ(registry->changes(), expected);
    EXPECT_EQ(pausesOf(500ms), c.retryPauses);
    EXPECT_EQ(pausesOf(300ms), c.answerSteps);
    // Rules out pauses of any other length, which the two counts above would overlook.
    EXPECT_EQ(pauses.size(), static_cast<size_t>(c.retryPauses + c.answerSteps));
    // Two probes are made apart from the pauses. Churn twice and then success gives 2 + 2 + 1 = 5;
    // a refusal at once gives just the 2.
    EXPECT_EQ(daemon.probes(), 2 + c.retryPauses + c.answerSteps) << "a probe after every pause";
    const std::string outcomeLine = "helper re-registration outcome=" + c.outcome.describe();
    EXPECT_THAT(loggedLines(), ElementsAre(kSilentLine, outcomeLine));
    // The same two lines go to the flight notes as to the log, in the same order.
    EXPECT_THAT(capture->flightNotes(), ElementsAre(kSilentLine, outcomeLine));
  }
}

TEST_F(VizRootAccessTest, AFailedOutcomeNamesItsMessageQuoted) {
  EXPECT_EQ(Outcome::failedWith("Access denied").describe(), "failed(\"Access denied\")");
  EXPECT_EQ(Outcome::of(Outcome::Case::signatureRejected).describe(), "signatureRejected");
}

// An outdated daemon is asked to make way before anything is registered.
TEST_F(VizRootAccessTest, AnOutdatedDaemonIsRetiredThroughExit) {
  struct Case {
    const char* what;
    std::optional<int64_t> answering;
    bool acknowledges;
    std::optional<int64_t> restarted;  // what the unit's restart answers
    State state;
    int answerSteps;
  };
  // Waiting ends early only for a current daemon. One that comes back with 9 uses up all 50 steps
  // before it is reported as outdated, just as silence does before it is reported as missing.
  const Case cases[] = {
      {"acknowledged and replaced by a current daemon", 9, true, kCurrentWire, State::of(State::Case::ready), 2},
      {"acknowledged, restarted but still old", 9, true, 9, State::outdated(9), 50},
      {"acknowledged, nothing comes back", 9, true, std::nullopt, State::of(State::Case::missing), 50},
      {"not acknowledged: no wait, the version it reports", 9, false, std::nullopt, State::outdated(9), 0},
      {"gone before the request: missing", std::nullopt, false, std::nullopt, State::of(State::Case::missing), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemon.reset(c.answering);
    // With 2, the first probe after the exit finds nobody and the second finds the restarted
    // daemon, which gives the 2 answer steps of the first row.
    if (c.acknowledges) daemon.acknowledgeExit(c.restarted, 2);
    pauses.clear();
    auto access = makeAccess();

    EXPECT_EQ(update(*access), c.state);
    // Holds for the last row too: the exit request goes out without first making sure that a
    // daemon answers.
    EXPECT_EQ(daemon.exits(), 1);
    EXPECT_EQ(pausesOf(300ms), c.answerSteps);
    EXPECT_THAT(registry->changes(), IsEmpty()) << "retiring a daemon leaves its unit alone";
  }
}

TEST_F(VizRootAccessTest, RegisteringOnRequestRetiresAnOutdatedDaemonAndTouchesOnlyAnEnabledUnit) {
  struct Case {
    const char* what;
    Status status;
    std::optional<int64_t> answering;
    bool acknowledges;
    std::vector<std::string> changes;
  };
  // The mildest step that works is taken: nothing for a current daemon, exit for an outdated one,
  // and unregistering only when exit fails and the unit is enabled.
  const Case cases[] = {
      {"current already", Status::notEnabled, kCurrentWire, false, {}},
      {"outdated, replaced on exit", Status::enabled, 9, true, {}},
      {"outdated and deaf to exit: registered again", Status::enabled, 9, false,
       {"unregister", "register"}},
      {"unit not enabled: only registered", Status::notEnabled, std::nullopt, false, {"register"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemon.reset(c.answering);
    if (c.acknowledges) daemon.acknowledgeExit(kCurrentWire);
    registry = std::make_shared<FakeServiceRegistry>(c.status);
    // Brings a current daemon up on the next probe, but only if the code registers. In the second
    // row the replacement comes from the exit instead.
    registry->onRegister([this] { daemon.startAfter(1, kCurrentWire); });
    auto access = makeAccess();

    EXPECT_EQ(registerModern(*access), Outcome::of(Outcome::Case::ready));
    EXPECT_EQ(registry->changes(), c.changes);
    // Unlike updateAnsweringDaemon, this road asks only a daemon that answered with another
    // version, so the silent last row expects 0.
    EXPECT_EQ(daemon.exits(), c.answering && *c.answering != kCurrentWire ? 1 : 0);
    EXPECT_THAT(loggedLines(), IsEmpty()) << "only the repair logs";
  }
}

TEST_F(VizRootAccessTest, AnOutdatedDaemonInTheRepairIsNamedByItsVersion) {
  // No exit is acknowledged here, so the request is refused and the repair has to go on to the
  // unit.
  daemon.reset(9);
  registry->onRegister([this] { daemon.startAfter(1, kCurrentWire); });
  auto access = makeAccess();

  EXPECT_EQ(repair(*access), std::optional<std::optional<Outcome>>(Outcome::of(Outcome::Case::ready)));
  EXPECT_THAT(loggedLines(), ElementsAre("helper enabled but not answering (wire=9) \u2014 re-registering",
                                         "helper re-registration outcome=ready"));
  EXPECT_EQ(daemon.exits(), 1);
  EXPECT_THAT(registry->changes(), ElementsAre("unregister", "register"));
}

TEST_F(VizRootAccessTest, TwoCallersAtTheSameTimeAwaitOneRepair) {
  // Both callers find the unit enabled before either goes on, and the
  // repair's first probe waits until the test lets it.
  std::mutex arrivedLock;
  std::condition_variable arrivedChanged;
  int arrived = 0;
  // Works as a barrier: a status call returns only once two have arrived. Run inline, the first
  // caller would wait here forever, which is why this case needs threads.
  registry->onStatus([&] {
    std::unique_lock<std::mutex> guard(arrivedLock);
    ++arrived;
    arrivedChanged.notify_all();
    arrivedChanged.wait(guard, [&] { return arrived >= 2; });
  });
  registry->onRegister([this] { daemon.startAfter(1, kCurrentWire); });
  testing::Gate gate;
  std::atomic<bool> firstProbe{true};
  beforeProbe = [&] {
    // The exchange lets exactly one probe see true. It waits at the gate and keeps the repair
    // unfinished, while later probes pass straight through.
    if (firstProbe.exchange(false)) gate.wait();
  };
  auto access = makeAccess(/*threads=*/true);

  std::optional<std::optional<Outcome>> first, second;
  access->repairStaleRegistration(into(first));
  access->repairStaleRegistration(into(second));
  // Once a probe waits here both callers are past the status check, because the barrier above
  // releases neither of them alone.
  ASSERT_TRUE(testing::pumpUntil([&] { return gate.hasWaiter(); }));
  gate.open();
  ASSERT_TRUE(testing::pumpUntil(
      [&] {
        // Pumping doesn't run the manual executor, so the results have to be drained on every
        // round.
        main->drain();
        return first && second;
      }));

  EXPECT_EQ(*first, Outcome::of(Outcome::Case::ready));
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(registry->registrations(), 1);
  // The start line and the outcome line; a second repair would make it four.
  EXPECT_EQ(loggedLines().size(), 2u) << "one repair, logged once";
}

// --- On the flow model ------------------------------------------------------------

class VizRootAccessAttachTest : public VizRootAccessTest {
 protected:
  VizRootAccessAttachTest() { testing::ensureQtApp(); }

  std::unique_ptr<VizFlowModel> attachedModel(VizRootAccess& access) {
    auto model = std::make_unique<VizFlowModel>(testing::scratchFlowEnvironment(scratch));
    // Takes the place of the scan through the daemon and only notes the path, so a test sees which
    // road a pick took without any daemon scanning.
    model->setHelperScanRoad([this](VizFlowModel&, const std::string& path, const std::string&, int64_t, bool) {
      daemonScans.push_back(path);
    });
    access.attach(*model);
    // Runs what attach has posted to main, so the model is handed back with its registrar already
    // decided.
    main->drain();
    return model;
  }

  std::vector<std::string> daemonScans;
};

TEST_F(VizRootAccessAttachTest, ElevatedScansGetTheRegistrarOnlyWhereTheUnitIsInstalled) {
  // The daemon is not reset between the rows, so the probe count of 0 covers all attachments so
  // far.
  for (Status status : {Status::notInstalled, Status::notEnabled, Status::enabled}) {
    registry = std::make_shared<FakeServiceRegistry>(status);
    auto access = makeAccess();
    auto model = attachedModel(*access);
    EXPECT_EQ(model->hasHelperRegistrar(), status != Status::notInstalled) << static_cast<int>(status);
    EXPECT_EQ(daemon.probes(), 0) << "attaching asks no daemon";
  }
}

// A pick that finds a daemon of another version asks it to make way; when
// the unit's daemon comes back current, the scan goes through it.
TEST_F(VizRootAccessAttachTest, APickRetiresAnOutdatedDaemonBeforeItDecides) {
  struct Case {
    const char* what;
    bool acknowledges;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"replaced on exit: nothing registered", true, {}},
      {"deaf to exit: the repair registers the unit again", false, {"unregister", "register"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemon.reset(9);
    if (c.acknowledges) daemon.acknowledgeExit(kCurrentWire);
    registry = std::make_shared<FakeServiceRegistry>(Status::enabled);
    registry->onRegister([this] { daemon.startAfter(1, kCurrentWire); });
    // Otherwise the path left by the first row would end the wait of the second one at once.
    daemonScans.clear();
    auto access = makeAccess();
    auto model = attachedModel(*access);

    model->pickVolume(scratch.path(), "Data", 0, /*silent=*/false);
    ASSERT_TRUE(testing::pumpUntil([&] {
      main->drain();
      return !daemonScans.empty();
    }));
    EXPECT_THAT(daemonScans, ElementsAre(scratch.path()));
    // A session would mean that the pick had started a scan inside the app instead.
    EXPECT_EQ(model->session(), nullptr) << "no scan in process";
    // With a deaf daemon the pick asks first and gets no acknowledgement, then the repair asks
    // again before it touches the unit, which makes 2.
    EXPECT_EQ(daemon.exits(), c.acknowledges ? 1 : 2) << "the repair asks a deaf daemon once more";
    EXPECT_EQ(registry->changes(), c.changes);
  }
}

// --- With real processes -----------------------------------------------------------

// A listener on the daemon's socket standing in for an older daemon: it
// answers "hello" with wire version 9 and "exit" with {"ok": true}, after
// which it stops listening and calls `onExit` (systemd restarting the
// unit); or, silent, it accepts connections and never answers.
class OldDaemon final {
 public:
  enum class Kind { version9, silent };

  // A failing step leaves the thread unstarted, which listening() reports, so tests check that
  // before they go on. The path is cut to fit sun_path rather than written past it.
  OldDaemon(std::string socketPath, Kind kind, std::function<void()> onExit = nullptr)
      : path_(std::move(socketPath)), kind_(kind), onExit_(std::move(onExit)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    ::unlink(path_.c_str());
    const bool bound = listener_ >= 0 && ::pipe2(wake_, O_CLOEXEC) == 0 &&
                       ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(listener_, 4) == 0;
    if (bound) thread_ = std::thread([this] { serve(); });
  }
  ~OldDaemon() { stop(); }

  // Tells that the setup worked and stop() has not joined the thread yet. It stays true after an
  // answered "exit", when serve() has already returned.
  bool listening() const { return thread_.joinable(); }
  // Stops listening and drops every connection, as stopping the unit does.
  void stop() {
    if (thread_.joinable()) {
      // onExit_ runs on the serving thread, and a thread can't join itself.
      if (thread_.get_id() == std::this_thread::get_id()) return;  // serve() ends itself
      // Wakes the poll in serve(), which has no timeout. The join has to come before the closing
      // below, so that the thread never polls a descriptor that is already closed.
      [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    // Makes a second call harmless, such as the destructor's after a hook has already stopped the
    // daemon.
    listener_ = wake_[0] = wake_[1] = -1;
  }

 private:
  void serve() {
    std::vector<int> held;
    for (;;) {
      struct pollfd waiting[] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The wake pipe is looked at before the listener, so a stop wins over a connection that is
      // waiting at the same time.
      if (::poll(waiting, 2, -1) < 0 || (waiting[1].revents & POLLIN) != 0) break;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      if (kind_ == Kind::silent) {
        // Kept open on purpose: closing it would show the client an end of stream at once instead
        // of a daemon that says nothing.
        held.push_back(peer);
        continue;
      }
      const std::string request = readLine(peer);
      // Looks for the quoted word anywhere in the line; any other request gets the version reply,
      // not just "hello".
      const bool exit = request.find("\"exit\"") != std::string::npos;
      const std::string reply = exit ? "{\"ok\":true}\n" : "{\"ok\":true,\"version\":9}\n";
      [[maybe_unused]] const ssize_t ignored = ::write(peer, reply.data(), reply.size());
      ::close(peer);
      // The order matters: the reply is out and the listener closed before onExit_ runs, so the
      // process started there doesn't meet this one still listening. Setting -1 keeps stop() from
      // closing the number again.
      if (exit) {
        ::close(listener_);
        listener_ = -1;
        if (onExit_) onExit_();
        break;
      }
    }
    for (int peer : held) ::close(peer);
  }
  // Ends at a newline, which is dropped, at the end of the stream, on an error, or when no byte
  // comes for 2 s. The limit applies to each byte, not to the whole line.
  static std::string readLine(int fd) {
    std::string line;
    char byte = 0;
    struct pollfd readable {fd, POLLIN, 0};
    while (::poll(&readable, 1, 2000) == 1 && ::read(fd, &byte, 1) == 1 && byte != '\n') line += byte;
    return line;
  }

  const std::string path_;
  const Kind kind_;
  const std::function<void()> onExit_;
  int listener_ = -1;
  // Pipe used only to interrupt the poll: stop() writes to [1], serve() watches [0].
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// The built daemon as systemd runs the unit, on the test's socket; at most
// one at a time, killed with the object.
class UnitProcess final {
 public:
  UnitProcess(std::string socketPath, std::string logPath)
      : socket_("TARNWICK_HELPER_SOCKET=" + std::move(socketPath)), log_(std::move(logPath)) {}
  ~UnitProcess() { stop(); }

  // Does nothing while a pid is held, even if that process has ended by itself; only stop() clears
  // it.
  void start() {
    std::lock_guard<std::mutex> guard(lock_);
    if (pid_ > 0) return;
    std::vector<char*> environment;
    // Drops inherited variables with the daemon's prefix, so the settings of the shell running the
    // tests can't reach the child or compete with the socket set below.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).rfind("TARNWICK_HELPER_", 0) != 0) environment.push_back(*entry);
    }
    // The vector holds bare pointers; socket_ keeps the whole NAME=value text alive, and the null
    // entry ends the list as posix_spawn expects.
    environment.push_back(socket_.data());
    environment.push_back(nullptr);
    std::string program = TW_HELPERD_PATH;
    char* arguments[] = {program.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child's stderr is appended to the log, which the tests print when an outcome is wrong.
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // posix_spawn returns an error number and may leave the pid undefined, so a failure is set to
    // -1 by hand; start() can then be tried again.
    if (::posix_spawn(&pid_, program.c_str(), &files, nullptr, arguments, environment.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    // Counts attempts, including one whose spawn failed.
    ++starts_;
  }
  void stop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int starts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return starts_;
  }

 private:
  std::string socket_;
  const std::string log_;
  // start() is called from the old daemon's thread or from the registry's hooks, while the test
  // thread reads starts().
  mutable std::mutex lock_;
  pid_t pid_ = -1;
  int starts_ = 0;
};

// Runs the same access against real sockets and processes. Only the registry and the main executor
// are fakes; the Environment's own clock, pauses and background are used, so waits take real time,
// at most 60 s per result.
class VizRootAccessProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client trusts a root daemon only; the built daemon checks its
    // peers as root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the daemon runs";
    endpoint.socketPath = scratch / "helperd.sock";
    endpoint.requiredPeerUid = 0;
  }

  std::shared_ptr<VizRootAccess> makeAccess() {
    VizRootAccess::Environment environment;
    environment.probe = [this] { return HelperClient::probeVersion(endpoint); };
    environment.requestExit = [this] { return HelperClient::requestExit(endpoint); };
    environment.registry = registry;
    environment.main = main;
    return VizRootAccess::make(std::move(environment));
  }
  // Callers have to name Value, since it can't be deduced from a lambda. A timeout is recorded as
  // a failure and gives back nullopt, so the test goes on to its own checks.
  template <typename Value>
  std::optional<Value> awaitValue(const std::function<void(std::function<void(Value)>)>& start) {
    std::optional<Value> value;
    start([&value](Value answer) { value = std::move(answer); });
    EXPECT_TRUE(testing::pumpUntil(
        [&] {
          main->drain();
          return value.has_value();
        },
        60s));
    return value;
  }

  testing::ScratchDir scratch;
  testing::DiagnosticsCapture capture{scratch.path()};
  HelperEndpoint endpoint;
  std::shared_ptr<FakeServiceRegistry> registry = std::make_shared<FakeServiceRegistry>(Status::enabled);
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  // Must use the same socket path as the endpoint. Declared last, it is destroyed first, which
  // ends the daemon before its folder is removed.
  UnitProcess unit{scratch / "helperd.sock", scratch / "helperd.log"};
};

TEST_F(VizRootAccessProcessTest, AnOldDaemonRetiredByExitIsReplacedByTheBuiltOne) {
  // The replacement is started from the old daemon's own thread, after its listener is closed, as
  // systemd would restart the unit.
  OldDaemon old(endpoint.socketPath, OldDaemon::Kind::version9, [this] { unit.start(); });
  ASSERT_TRUE(old.listening());
  ASSERT_EQ(HelperClient::probeVersion(endpoint), std::optional<int64_t>(9));
  auto access = makeAccess();

  const auto state = awaitValue<State>([&](auto done) { access->updateAnsweringDaemon(std::move(done)); });
  EXPECT_EQ(state, std::optional<State>(State::of(State::Case::ready))) << testing::readText(scratch / "helperd.log");
  EXPECT_EQ(HelperClient::probeVersion(endpoint), std::optional<int64_t>(HelperWire::version));
  EXPECT_EQ(unit.starts(), 1);
  EXPECT_EQ(registry->registrations(), 0) << "the unit stayed registered";
}

TEST_F(VizRootAccessProcessTest, ASilentDaemonLeadsToOneRepairThatBringsUpTheBuiltOne) {
  OldDaemon silent(endpoint.socketPath, OldDaemon::Kind::silent);
  ASSERT_TRUE(silent.listening());
  // Unregistering has to end the silent listener, as stopping the unit would; with the old one
  // gone, the daemon started on registration can take over the socket.
  registry->onUnregister([&silent] { silent.stop(); });
  registry->onRegister([this] { unit.start(); });
  auto access = makeAccess();

  using Repair = std::optional<Outcome>;
  // No barrier holds the two callers together here. Whether the second joins the running repair or
  // comes after it, it has to get the same outcome.
  std::optional<Repair> first, second;
  access->repairStaleRegistration([&first](Repair outcome) { first = outcome; });
  access->repairStaleRegistration([&second](Repair outcome) { second = outcome; });
  ASSERT_TRUE(testing::pumpUntil(
      [&] {
        main->drain();
        return first && second;
      },
      60s));
  EXPECT_EQ(*first, Repair(Outcome::of(Outcome::Case::ready))) << testing::readText(scratch / "helperd.log");
  EXPECT_EQ(*second, *first);
  // Made after the repair has ended, so it can only receive the outcome that was kept; the counts
  // below show that it changed and started nothing.
  const auto third = awaitValue<Repair>([&](auto done) { access->repairStaleRegistration(std::move(done)); });
  EXPECT_EQ(third, std::optional<Repair>(*first)) << "a later call gets the same outcome";

  EXPECT_THAT(registry->changes(), ElementsAre("unregister", "register"));
  EXPECT_EQ(unit.starts(), 1);
  EXPECT_EQ(HelperClient::probeVersion(endpoint), std::optional<int64_t>(HelperWire::version));
  std::vector<std::string> lines;
  for (const std::string& line : capture.logged()) lines.push_back(line.substr(line.find(": ") + 2));
  EXPECT_THAT(lines, ElementsAre(kSilentLine, "helper re-registration outcome=ready"));
}

}  // namespace
}  // namespace tw
