// Scans as administrator: the daemon registration's notes, the refusals,
// and the scan without the daemon end to end with the real twcleanup run
// as root through the broker's backend (the tests run as root).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "App/Flow/ElevatedScanRig.hpp"
#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/QtTestApp.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using HelperRepair = VizFlowModel::HelperRepair;
using testing::pumpUntil;
using testing::RecordingBackend;
using testing::ScratchDir;

constexpr const char* kDeclined = "Left as it was \u2014 administrator access was declined.";
constexpr const char* kAwaiting = "Waiting for administrator approval\u2026";
constexpr const char* kDismissed = "Left as it was \u2014 the administrator password prompt was dismissed.";
constexpr const char* kNoSnapshot = "The administrator scan didn't produce a snapshot.";
constexpr const char* kUnreadable = "The administrator scan's snapshot couldn't be read back.";
// Long enough for any run here; the waits end as soon as their event comes.
constexpr int kRunMs = 60'000;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits for `done` while the main thread's events stay queued.
bool waitWithoutEvents(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// A model over a scratch folder whose broker is a RecordingBackend's, with
// the tool's clock under the test's hand.
struct ElevatedRig {
  ElevatedRig() {
    testing::ensureQtApp();
    VizFlowEnvironment environment = testing::scratchFlowEnvironment(scratch);
    broker = std::make_shared<PrivilegeBroker>(backend);
    environment.broker = broker;
    model = std::make_unique<VizFlowModel>(environment);
    useTool(TW_CLEANUP_PATH);
    testing::makeDirs(tree + "/a/b");
    testing::writeFile(tree + "/a/one.bin", 3000);
    testing::writeFile(tree + "/a/b/two.bin", 5000);
    testing::makeDirs(older);
    testing::writeFile(older + "/old.bin", 100);
  }
  ~ElevatedRig() {
    model->cancelScan();
    model.reset();
  }

  void useTool(const std::string& path) {
    VizFlowModel::ElevatedScanTool tool;
    tool.path = path;
    tool.timeout = std::chrono::seconds(120);
    tool.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now.load())); };
    model->setElevatedScanTool(tool);
  }
  std::string snapshot() const { return model->environment().snapshotPath; }
  // Writes a snapshot of `root` with twcleanup itself, as root's own run.
  void writeSnapshotOf(const std::string& root) const {
    testing::makeDirs(std::filesystem::path(snapshot()).parent_path());
    const std::string command =
        std::string(TW_CLEANUP_PATH) + " scan '" + root + "' '" + snapshot() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::optional<std::string> snapshotRoot() const {
    try {
      SnapshotStore store(snapshot(), /*readOnly=*/true);
      return store.metaValue("scan_root");
    } catch (...) {
      return std::nullopt;
    }
  }
  // The files a run left beside the snapshot.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(snapshot()).parent_path(), error)) {
      if (entry.path().filename().string().find(".tmp.") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }
  void request(const std::string& root) {
    model->requestLegacyElevatedScan(root, std::filesystem::path(root).filename(), std::nullopt);
  }

  ScratchDir scratch;
  std::string tree = scratch / "tree";
  std::string older = scratch / "older";
  std::atomic<int64_t> now{1000};
  std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
  std::shared_ptr<PrivilegeBroker> broker;
  std::unique_ptr<VizFlowModel> model;
};

// --- Through the daemon -----------------------------------------------------

TEST(VizFlowElevatedScan, EachRegistrationOutcomeLeavesItsNote) {
  struct Case {
    HelperRepair outcome;
    std::string message;
    std::string note;
  };
  const Case cases[] = {
      {HelperRepair::needsApproval, "",
       "Enable the whole-disk scanner's service (systemctl enable --now com.fenmarrow.tarnwick.helperd.service), "
       "then scan again."},
      {HelperRepair::declined, "", "Left as it was \u2014 other accounts stay in System Data."},
      {HelperRepair::signatureRejected, "", "This build isn't signed for automatic setup."},
      {HelperRepair::stuck, "",
       "systemd is still busy with the whole-disk scanner's service \u2014 restart it (systemctl restart "
       "com.fenmarrow.tarnwick.helperd.service), then scan again."},
      {HelperRepair::failed, "the service is masked", "Couldn't set up the whole-disk scan: the service is masked"},
  };
  for (const Case& c : cases) {
    ElevatedRig rig;
    int registrations = 0;
    std::function<void(HelperRepair, std::string)> finish;
    rig.model->setHelperRegistrar([&](std::function<void(HelperRepair, std::string)> done) {
      ++registrations;
      finish = std::move(done);
    });
    rig.request(rig.tree);
    EXPECT_TRUE(rig.model->installingHelper());
    EXPECT_EQ(rig.model->helperNote(), "Setting up the whole-disk scan\u2026");
    // A second request while the first sets up is ignored.
    rig.model->requestElevatedScan(rig.older, "older", std::nullopt);
    EXPECT_EQ(registrations, 1);

    ASSERT_TRUE(finish);
    finish(c.outcome, c.message);
    EXPECT_FALSE(rig.model->installingHelper());
    EXPECT_EQ(rig.model->helperNote(), c.note);
    EXPECT_EQ(rig.model->session(), nullptr) << "nothing scans after " << c.note;
    EXPECT_EQ(rig.backend->authorizations, 0) << "the daemon road never runs the tool";
  }
  EXPECT_EQ(VizFlowModel::elevatedNoteFor(HelperRepair::ready, ""), std::nullopt);
}

// --- Refusals ---------------------------------------------------------------

TEST(VizFlowElevatedScan, ABusyModelOrADeclinedAuthorizationStartsNothing) {
  ElevatedRig rig;
  // While a scan runs, the request is ignored, without asking anyone.
  const VizScanSessionPtr running = testing::idleSession(rig.older);
  rig.model->begin(running);
  rig.request(rig.tree);
  EXPECT_EQ(rig.model->session(), running);
  EXPECT_EQ(rig.backend->authorizations, 0);
  rig.model->cancelScan();

  // Refused rights leave the note and no session.
  rig.backend->grants = false;
  rig.request(rig.tree);
  EXPECT_EQ(rig.model->helperNote(), kDeclined);
  EXPECT_EQ(rig.model->session(), nullptr);
  EXPECT_EQ(rig.model->phase().kind(), VizPhase::Kind::choose);
  EXPECT_TRUE(rig.backend->runs().empty());
}

TEST(VizFlowElevatedScan, AKeptSessionGrantRunsTheToolWithoutAsking) {
  ElevatedRig rig;
  Authorization kept;
  rig.broker->authorize(QStringLiteral("Remove protected items"), [&](Authorization auth) { kept = auth; });
  rig.broker->resolve(PrivilegeScope::session);
  ASSERT_TRUE(kept);
  ASSERT_EQ(rig.backend->authorizations, 1);

  rig.request(rig.tree);
  EXPECT_EQ(rig.backend->authorizations, 1) << "no new authorization, no prompt";
  // Nothing is shown as scanning before the system has let the tool start.
  EXPECT_EQ(rig.model->session(), nullptr);
  EXPECT_EQ(rig.model->helperNote(), kAwaiting);
  // The backend here starts nothing: the launch fails and says so.
  ASSERT_TRUE(pumpUntil([&] { return rig.model->helperNote() != kAwaiting; }, kRunMs));
  EXPECT_EQ(rig.model->helperNote(), "Couldn't launch the administrator scan.");
  EXPECT_EQ(rig.model->phase().kind(), VizPhase::Kind::choose);

  const auto runs = rig.backend->runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].tool, TW_CLEANUP_PATH);
  EXPECT_EQ(runs[0].scope, PrivilegeScope::session);
  ASSERT_EQ(runs[0].args.size(), 5u);
  EXPECT_EQ(runs[0].args[0], "scan");
  EXPECT_EQ(runs[0].args[1], rig.tree);
  EXPECT_EQ(runs[0].args[2].rfind(rig.snapshot() + ".tmp.elevated-", 0), 0u) << runs[0].args[2];
  EXPECT_EQ(runs[0].args[3], "--new-file");
  EXPECT_EQ(runs[0].args[4], "--until-input-closes");
}

// pkexec refused before anything ran: the window stays where it was (here
// the map), the session never began, and the note says which refusal it
// was, in pkexec's words where it has no other.
TEST(VizFlowElevatedScan, ARefusalBeforeTheToolRunsKeepsTheMapAndSaysWhy) {
  struct Case {
    const char* name;
    std::string script;  // what pkexec does in the tool's place
    std::string note;
  };
  const Case cases[] = {
      {"dismissed", "exit 126\n", kDismissed},
      {"refused",
       "echo 'Error executing command as another user: Not authorized' >&2\necho >&2\n"
       "echo 'This incident has been reported.' >&2\nexit 127\n",
       "Left as it was \u2014 administrator access was refused."},
      {"no agent", "echo 'Error executing command as another user: No authentication agent found.' >&2\nexit 127\n",
       "Left as it was \u2014 no authentication agent is running to ask for the administrator password."},
      {"no such action",
       "echo 'Error checking for authorization com.fenmarrow.tarnwick.scan.once: GDBus.Error:org.freedesktop."
       "PolicyKit1.Error.Failed: Action com.fenmarrow.tarnwick.scan.once is not registered' >&2\nexit 127\n",
       "Left as it was \u2014 administrator access couldn't be asked for: Error checking for authorization "
       "com.fenmarrow.tarnwick.scan.once: GDBus.Error:org.freedesktop.PolicyKit1.Error.Failed: Action "
       "com.fenmarrow.tarnwick.scan.once is not registered."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElevatedRig rig;
    rig.writeSnapshotOf(rig.older);
    const VizNodePtr map = testing::vizFolder(rig.older, 100, 0);
    ASSERT_TRUE(testing::showMap(*rig.model, map));
    const int64_t generation = rig.model->snapshotGeneration();
    Authorization kept;
    rig.broker->authorize(QStringLiteral("Remove protected items"), [&](Authorization auth) { kept = auth; });
    rig.broker->resolve(PrivilegeScope::session);
    ASSERT_TRUE(rig.broker->grant());
    std::vector<QString> refused;
    QObject::connect(rig.model.get(), &VizFlowModel::elevatedScanRefused,
                     [&](const QString& note) { refused.push_back(note); });
    rig.useTool(testing::writeScript(rig.scratch / "tool", c.script));
    rig.backend->launches = true;

    rig.request(rig.tree);
    EXPECT_EQ(rig.model->phase().root(), map) << "the map stays while the system asks";
    ASSERT_TRUE(pumpUntil([&] { return !refused.empty(); }, kRunMs));
    EXPECT_EQ(refused, std::vector<QString>{QString::fromStdString(c.note)});
    EXPECT_EQ(rig.model->helperNote(), c.note);
    EXPECT_EQ(rig.model->phase().root(), map) << "the map is kept";
    EXPECT_EQ(rig.model->session(), nullptr);
    EXPECT_EQ(rig.model->snapshotGeneration(), generation) << "no scan began";
    EXPECT_EQ(rig.snapshotRoot(), rig.older);
    EXPECT_EQ(rig.broker->grant(), nullptr) << "a grant the system refused is not offered again";
    EXPECT_TRUE(pumpUntil([&] { return rig.leftovers().empty() && reaped(rig.backend->pids().at(0)); }, kRunMs));
  }
}

// While the system asks, the user may start another scan; once the tool
// then says it runs, it is stopped and nothing of it is shown.
TEST(VizFlowElevatedScan, AToolAllowedAfterAnotherScanBeganIsStopped) {
  ElevatedRig rig;
  rig.writeSnapshotOf(rig.older);
  const std::string gate = rig.scratch / "gate";
  const std::string status = rig.scratch / "status";
  // Waits for the test (the password prompt), says it runs, as twcleanup
  // does, and then waits for its input to close.
  rig.useTool(testing::writeScript(rig.scratch / "tool", "while [ ! -e '" + gate +
                                                             "' ]; do sleep 0.02; done\necho \"scanning $3\"\n"
                                                             "cat >/dev/null\necho closed >'" + status + "'\n"));
  rig.backend->launches = true;
  rig.request(rig.tree);
  ASSERT_TRUE(pumpUntil([&] { return !rig.backend->pids().empty(); }, kRunMs));
  EXPECT_EQ(rig.model->helperNote(), kAwaiting);
  rig.model->begin(testing::idleSession(rig.older));
  std::ofstream(gate).put('\n');

  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(status) && reaped(rig.backend->pids()[0]); }, kRunMs));
  EXPECT_EQ(readText(status), "closed\n");
  EXPECT_EQ(rig.model->session()->path, rig.older) << "the other scan stays";
  EXPECT_EQ(rig.model->helperNote(), std::nullopt);
  EXPECT_EQ(rig.snapshotRoot(), rig.older);
  EXPECT_TRUE(pumpUntil([&] { return rig.leftovers().empty(); }, kRunMs));
}

// --- The root run end to end --------------------------------------------------

TEST(VizFlowElevatedScan, TheRootRunLandsTheMapAndReplacesTheSnapshot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the direct backend runs the tool as root";
  ElevatedRig rig;
  rig.writeSnapshotOf(rig.older);
  rig.backend->launches = true;
  rig.request(rig.tree);
  ASSERT_TRUE(pumpUntil([&] { return rig.model->cachedRoot(rig.tree) != nullptr; }, kRunMs))
      << rig.model->helperNote().value_or("no note");

  const VizNodePtr root = rig.model->cachedRoot(rig.tree);
  const std::shared_ptr<VizPathIndex> index = rig.model->pathIndex(rig.tree);
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->resolve(rig.tree + "/a/b/two.bin"), nullptr) << "the scanned files are on the map";
  EXPECT_EQ(rig.model->progress().files, 2);
  EXPECT_EQ(rig.snapshotRoot(), rig.tree);
  EXPECT_EQ(rig.model->snapshotReadyFor(), rig.tree);
  EXPECT_TRUE(rig.model->elevatedScans().count(rig.tree));
  EXPECT_EQ(rig.model->helperNote(), std::nullopt);
  EXPECT_TRUE(rig.leftovers().empty());
  ASSERT_TRUE(pumpUntil([&] { return rig.model->phase().root() == root; }, kRunMs));
}

TEST(VizFlowElevatedScan, ARunThatFailsKeepsThePreviousSnapshot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the direct backend runs the tool as root";
  struct Case {
    const char* name;
    std::string script;  // the tool's body; $4 is the output it is given
    bool timesOut;
    const char* note;
  };
  const Case cases[] = {
      {"exits with an error", "exit 3\n", false, kNoSnapshot},
      // pkexec's status when the password prompt is dismissed.
      {"is refused by the password prompt", "exit 126\n", false, kDismissed},
      {"writes no database", "echo \"scanning $3\"\nprintf 'not a snapshot' > \"$4\"\nexit 0\n", false, kUnreadable},
      // Holds until the test lets it go, long after the run's time-out.
      {"outlives the time-out", "while [ ! -e \"$GATE\" ]; do sleep 0.02; done\n", true, kNoSnapshot},
  };
  for (const Case& c : cases) {
    ElevatedRig rig;
    rig.writeSnapshotOf(rig.older);
    const std::string gate = rig.scratch / "gate";
    rig.useTool(testing::writeScript(rig.scratch / "tool", "GATE='" + gate + "'\n" + c.script));
    rig.backend->launches = true;
    rig.request(rig.tree);
    // The run's clock moves on while the tool holds, until the run gives up.
    EXPECT_TRUE(pumpUntil(
        [&] {
          if (c.timesOut) rig.now += 10;
          return rig.model->helperNote().has_value() && rig.model->helperNote() != kAwaiting;
        },
        kRunMs))
        << c.name;
    EXPECT_EQ(rig.model->helperNote(), c.note) << c.name;
    EXPECT_EQ(rig.model->phase().kind(), VizPhase::Kind::choose) << c.name;
    EXPECT_EQ(rig.snapshotRoot(), rig.older) << c.name << ": the old snapshot stays";
    // Let the tool go and see it end before its folder does.
    std::ofstream(gate).put('\n');
    EXPECT_TRUE(pumpUntil([&] { return rig.leftovers().empty() && reaped(rig.backend->pids().at(0)); }, kRunMs))
        << c.name;
  }
}

TEST(VizFlowElevatedScan, CancellingStopsTheToolAndKeepsThePreviousSnapshot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the direct backend runs the tool as root";
  ElevatedRig rig;
  rig.writeSnapshotOf(rig.older);
  const std::string status = rig.scratch / "status";
  const std::string errors = rig.scratch / "errors";
  // The tool says it runs, then starts its scan only once its input has
  // closed: it must take that as its stop.
  rig.useTool(testing::writeScript(rig.scratch / "tool", "echo \"scanning $3\"\ncat >/dev/null\n'" +
                                                             std::string(TW_CLEANUP_PATH) + "' \"$@\" 2>'" + errors +
                                                             "' >/dev/null\necho $? >'" + status + "'\n"));
  rig.backend->launches = true;
  rig.request(rig.tree);
  ASSERT_TRUE(pumpUntil([&] { return rig.model->session() != nullptr; }, kRunMs));
  EXPECT_EQ(rig.model->phase().kind(), VizPhase::Kind::scanning);
  rig.model->cancelScan();

  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(status) && reaped(rig.backend->pids()[0]); }, kRunMs))
      << "the tool's input was never closed";
  EXPECT_EQ(readText(status), "1\n");
  EXPECT_EQ(readText(errors), "error: stopped: standard input closed\n");
  EXPECT_EQ(rig.snapshotRoot(), rig.older);
  EXPECT_TRUE(rig.leftovers().empty());
  EXPECT_EQ(rig.model->helperNote(), std::nullopt) << "a cancel leaves no note";
  EXPECT_EQ(rig.model->phase().kind(), VizPhase::Kind::choose);
}

TEST(VizFlowElevatedScan, ARunThatFinishesAfterANewerScanNeverReplacesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "the direct backend runs the tool as root";
  ElevatedRig rig;
  rig.backend->launches = true;
  rig.request(rig.tree);
  // The tool finishes and its run hands its landing to the main thread,
  // which does not look before the user has moved on: no events are
  // processed until then, so the cancel never reaches the run's thread.
  ASSERT_TRUE(waitWithoutEvents([&] { return !rig.backend->pids().empty() && reaped(rig.backend->pids()[0]); }));
  rig.model->cancelScan();
  rig.model->startScan(rig.older, "older", std::nullopt, /*lean=*/false, /*silent=*/false);

  // Now the first run's landing comes in while the newer scan runs, and is
  // dropped with its file; the newer scan's snapshot lands once its map is
  // shown.
  ASSERT_TRUE(pumpUntil([&] { return rig.leftovers().empty() && rig.model->snapshotReadyFor() == rig.older; },
                        kRunMs));
  EXPECT_EQ(rig.snapshotRoot(), rig.older) << "the newer snapshot stays";
  EXPECT_EQ(rig.model->cachedRoot(rig.tree), nullptr) << "the dropped run shows nothing";
  EXPECT_EQ(rig.model->helperNote(), std::nullopt);
}

}  // namespace
}  // namespace tw
