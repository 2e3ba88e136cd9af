/*
 * Runs a scan-to-map model against small folder trees on disk and checks its phases, its trees in
 * memory and the snapshot file it leaves. A shared fixture plants two trees, points the model's
 * environment at a scratch folder and records what the model signals. Scans and snapshot writes
 * run off the test's thread, so tests pump events until a condition holds, and stop the work at a
 * chosen point with gates on the write queue, the access probe or a scan step. Gates go in place
 * before the scan starts and are opened before anything waits for the scan or the queue to finish.
 * Many checks are about what must not change: a stopped, replaced or unsaved scan leaves the last
 * saved map where it was.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QAction>
#include <QScreen>
#include <QWidget>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizScanStep.hpp"
#include "App/Platform/TCCPreflight.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/QtTestApp.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Support/VizSerialQueue.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "Support/RootIdentity.hpp"
#include "Support/Scratch.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"
#include "TarnwickCore/Scan/ScanStats.hpp"

namespace tw {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::pumpUntil;
using testing::ScratchDir;

using testing::Gate;
using testing::readSnapshot;
using testing::SnapshotFacts;

// Holds the snapshot write queue until the gate opens.
std::shared_ptr<Gate> holdSnapshotWrites() {
  // The blocked task takes the queue's turn, so writes queued after it wait behind it. The lambda
  // keeps its own reference, so the gate outlives the caller's copy. The caller must open it
  // before calling sync() on the queue, or that call would not return.
  auto gate = std::make_shared<Gate>();
  VizFlowModel::snapshotWriteQueue().async([gate] { gate->wait(); });
  return gate;
}

// Turns a phase into a short word, so a run of phases can be compared as a plain list such as
// "scanning", "viz".
std::string phaseName(const VizPhase& phase) {
  switch (phase.kind()) {
    case VizPhase::Kind::scanning:
      return "scanning";
    case VizPhase::Kind::expanding:
      return "expanding";
    case VizPhase::Kind::viz:
      return "viz";
    case VizPhase::Kind::choose:
      return "choose";
  }
  // Reached only for a value outside the listed kinds. With no default label, the compiler can
  // warn when a new kind is not handled here.
  return "?";
}

// Gives each test its own folders, preferences and recorders. The model gets callbacks that
// capture this fixture, so a model must not outlive the test body that made it.
class VizFlowModelTest : public ::testing::Test {
 protected:
  VizFlowModelTest() : capture(scratch.path()) {
    testing::ensureQtApp();
    preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
    plantTree(treeA, 3);
    plantTree(treeB, 2);
  }
  // The probe is set through a static call and would carry over into the next test, still holding
  // a gate from this one.
  ~VizFlowModelTest() override { TCCPreflight::setAccessProbe(nullptr); }

  // Folders a, a/b, c and loose files; `scale` changes the sizes so two
  // trees are told apart.
  static void plantTree(const std::string& root, int scale) {
    // Makes four folders counting the root itself (root, a, a/b, c) and five files. The progress
    // and statistics checks rely on exactly these counts.
    testing::makeDirs(root + "/a/b");
    testing::makeDirs(root + "/c");
    testing::writeFile(root + "/top.txt", 10);
    // With scale 3 this file has 12288 bytes, y.bin 24576 and z.bin 60000; with scale 2 they have
    // 8192, 16384 and 40000. The two smallest files are the same in both trees.
    testing::writeFile(root + "/a/x.bin", 4096 * scale);
    testing::writeFile(root + "/a/b/y.bin", 8192 * scale);
    testing::writeFile(root + "/a/b/w.bin", 100);
    testing::writeFile(root + "/c/z.bin", 20000 * scale);
  }

  // Every file in the scratch folder and every neighbour a recorder.
  VizFlowEnvironment scratchEnvironment(bool providerConfigured = false) {
    VizFlowEnvironment environment;
    environment.preferences = preferences;
    environment.snapshotPath = snapshotPath;
    // Captured by value, as the callback is used after this function has returned.
    environment.providerReadiness = [providerConfigured] {
      return providerConfigured ? ProviderReadiness::ready : ProviderReadiness::notConfigured;
    };
    environment.prewarmPreflight = [this](const std::string& path) { prewarmed.push_back(path); };
    environment.cancelPreflight = [this] { ++preflightCancels; };
    environment.clearUndo = [this] { ++undoClears; };
    environment.privacyHome = scratch / "home";
    // Short enough to keep the tests quick, yet a real pause in which a finished scan can still be
    // cancelled. Tests that need to act inside the pause without a race set a longer one.
    environment.flipDelay = std::chrono::milliseconds(50);
    return environment;
  }

  // The usual way in: every neighbour is a recorder and only the provider's state varies.
  std::unique_ptr<VizFlowModel> makeModel(bool providerConfigured = false) {
    return makeModel(scratchEnvironment(providerConfigured));
  }

  // Takes a ready environment, for tests that change a path, a delay or a callback first. The
  // recorders are connected after construction, so signals raised by the constructor are not in
  // the lists.
  std::unique_ptr<VizFlowModel> makeModel(const VizFlowEnvironment& environment) {
    auto model = std::make_unique<VizFlowModel>(environment);
    testing::settleKeyring();
    // The slot captures the raw pointer because the unique_ptr moves out to the caller while the
    // object stays put. The connection ends with the model, so the pointer cannot dangle.
    QObject::connect(model.get(), &VizFlowModel::phaseChanged, [this, m = model.get()] {
      phases.push_back(phaseName(m->phase()));
    });
    QObject::connect(model.get(), &VizFlowModel::postWalkPhaseChanged, [this, m = model.get()] {
      // The signal also covers the phase being cleared; only real texts are recorded, so the list
      // reads as the sequence of named steps.
      if (m->postWalkPhase()) texts.push_back(*m->postWalkPhase());
    });
    // Stores a copy of the progress at each signal, so a test can look at the last one or show
    // that none came.
    QObject::connect(model.get(), &VizFlowModel::progressChanged,
                     [this, m = model.get()] { published.push_back(m->progress()); });
    return model;
  }

  // Scans `root` and waits until the map shows it.
  VizNodePtr scanToMap(VizFlowModel& model, const std::string& root, bool lean) {
    // Only a visible scan reaches the map by itself; a silent one parks its tree and would leave
    // the wait below to time out.
    model.startScan(root, "tree", std::nullopt, lean, /*silent=*/false);
    // A timeout is recorded as a failure but does not end the test, so callers that go on to use
    // the root check it for null first.
    EXPECT_TRUE(pumpUntil([&] { return model.phase().kind() == VizPhase::Kind::viz; }));
    return model.phase().root();
  }

  bool hasLogLine(const std::string& prefix) const {
    for (const std::string& line : capture.flightNotes()) {
      // Searching backwards from position 0 can match only at the start of the line, which makes
      // this a prefix test.
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // Declared first because the capture and the paths below are built from it, and members are
  // initialized in declaration order. It is destroyed last for the same reason, after everything
  // that lives in its folder.
  ScratchDir scratch;
  testing::DiagnosticsCapture capture;
  std::shared_ptr<platform::Preferences> preferences;
  // The data folders in this path are not made by the fixture. They come into being with the first
  // snapshot write, and some tests remove them to start without a last map.
  const std::string snapshotPath = scratch / "data/Tarnwick/snapshot.sqlite";
  const std::string treeA = scratch / "treeA";
  const std::string treeB = scratch / "treeB";
  // Snapshot paths handed to the prewarm callback, in call order, so a repeated prewarm shows up
  // as a second entry.
  std::vector<std::string> prewarmed;
  int preflightCancels = 0;
  int undoClears = 0;
  std::vector<std::string> phases;
  std::vector<std::string> texts;
  std::vector<ScanProgress> published;
};

// Every node as one line, lazy children loaded first, in tree order.
void describe(const VizNodePtr& node, std::ostringstream& out) {
  // Loading may finish through the event loop, so the events are pumped until the callback reports
  // success. A failed load leaves the flag false and shows up as a timeout naming the node's path.
  if (node->lazyChildCount() > 0) {
    bool loaded = false;
    node->ensureChildrenLoaded([&](bool ok) { loaded = ok; });
    EXPECT_TRUE(pumpUntil([&] { return loaded; })) << node->path;
  }
  // Two spaces for each level, so a node at depth 2 is indented by four. A missing synthetic kind
  // prints as -1, which keeps it apart from a kind whose value is 0.
  out << std::string(static_cast<size_t>(node->depth) * 2, ' ') << node->name << " " << node->path << " "
      << node->bytes << " file=" << node->isFile << " inert=" << node->isInert
      << " kind=" << (node->syntheticKind ? static_cast<int>(*node->syntheticKind) : -1)
      << " reclaimable=" << node->reclaimable << "\n";
  // Children follow in the order the node holds them, so two trees that differ only in sorting
  // give different texts.
  for (const VizNodePtr& child : node->children()) describe(child, out);
}

// Collects the whole tree in one string. Two trees can then be compared with a single check, whose
// failure message shows the lines that differ.
std::string describe(const VizNodePtr& root) {
  std::ostringstream out;
  describe(root, out);
  return out.str();
}

TEST_F(VizFlowModelTest, StartsChoosingWithEveryFieldAtItsInitialValue) {
  // Both rounds expect the same starting state apart from the provider flag, so a provider being
  // ready must not change anything else at the start.
  for (const bool configured : {false, true}) {
    auto model = makeModel(configured);
    EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
    EXPECT_THAT(model->completed(), IsEmpty());
    EXPECT_EQ(model->analyzeFeedTitle(), "AI analysis");
    EXPECT_EQ(model->providerConfigured(), configured);
    EXPECT_EQ(model->progress(), ScanProgress{});
    EXPECT_FALSE(model->snapshotReadyFor().has_value());
    EXPECT_EQ(model->snapshotGeneration(), 0);
    EXPECT_FALSE(model->session());
    EXPECT_EQ(model->cachedRoot(treeA), nullptr);
    EXPECT_EQ(model->pathIndex(treeA), nullptr);
  }
}

TEST_F(VizFlowModelTest, BeginInstallsSessionsAndCancelsOnlyASilentPredecessor) {
  auto model = makeModel();
  // Builds a session by hand so that begin() can be tested apart from startScan(), with the silent
  // flag as the choice that matters.
  auto session = [](const std::string& path, bool silent) {
    VizScanSession::Road road;
    road.engine = std::make_shared<ScanEngine>(std::unordered_set<std::string>{});
    return std::make_shared<VizScanSession>(path, "x", std::nullopt, road, silent);
  };
  auto silent = session(treeA, true);
  model->begin(silent);
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose) << "a silent session shows nothing";
  // The generation goes up by one for a silent session too, although the phase does not move.
  EXPECT_EQ(model->snapshotGeneration(), 1);
  EXPECT_EQ(preflightCancels, 1);
  EXPECT_EQ(undoClears, 1);

  auto visible = session(treeB, false);
  // The order of the three sessions covers both cases: this one replaces a silent session, and the
  // next one replaces a visible session.
  model->begin(visible);
  EXPECT_TRUE(silent->userCancelled);
  EXPECT_EQ(model->phase(), VizPhase::scanning(visible));
  EXPECT_EQ(model->snapshotGeneration(), 2);

  auto next = session(treeA, false);
  model->begin(next);
  EXPECT_FALSE(visible->userCancelled) << "a visible session is replaced, not cancelled";
  EXPECT_EQ(model->session(), next);

  // Copied before the call, because cancelling is expected to replace the token both with a
  // session installed and, further down, without one.
  const QUuid token = model->finishToken();
  model->cancelScan();
  EXPECT_TRUE(next->userCancelled);
  EXPECT_FALSE(model->session());
  EXPECT_NE(model->finishToken(), token);
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
  const QUuid again = model->finishToken();
  model->cancelScan();  // nothing installed: still renews the token
  EXPECT_NE(model->finishToken(), again);
  // Two visible sessions give two "scanning" entries. The silent one adds none, and the second
  // cancel adds no second "choose" because the phase was already that.
  EXPECT_THAT(phases, ElementsAre("scanning", "scanning", "choose"));
}

TEST_F(VizFlowModelTest, ANewScanEmptiesTheAppsUndoStackAndDisablesItsMenuItem) {
  VizFlowEnvironment environment = scratchEnvironment();
  environment.clearUndo = nullptr;  // the app's own
  auto model = makeModel(environment);
  VizUndoCenter& center = VizUndoCenter::shared();
  QWidget window;
  // Qt keeps an action made this way in step with its stack, so its enabled state shows whether
  // there is anything left to undo.
  QAction* undo = center.stack().createUndoAction(&window, QStringLiteral("Undo"));
  bool undone = false;
  // The step only sets a flag when it is run, which tells a stack that was emptied from one that
  // was undone.
  center.registerStep(VizUndoStep{"Move to Trash", nullptr, [&undone] { undone = true; }});
  // Without this check the later "disabled" result would prove nothing, since the action might
  // have been disabled all along.
  ASSERT_TRUE(undo->isEnabled());

  model->startScan(treeA, "treeA", std::nullopt, /*lean=*/false, /*silent=*/false);
  // Checked straight after the call with no events pumped, so the stack has to be empty by the
  // time startScan() returns.
  EXPECT_EQ(center.count(), 0);
  EXPECT_EQ(center.topName(), std::nullopt);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_FALSE(undone) << "the old map's steps are forgotten, not run";
  // Lets the scan reach its end before the model and the window go out of scope.
  EXPECT_TRUE(pumpUntil([&] { return model->phase().kind() == VizPhase::Kind::viz; }));
}

TEST_F(VizFlowModelTest, LeanScanPublishesProgressAndPhasesThenLandsTheSnapshotAndShowsTheMap) {
  auto model = makeModel();
  // Closed before the scan starts, so the write cannot slip through before the state in front of
  // it has been looked at.
  const std::shared_ptr<Gate> writes = holdSnapshotWrites();
  model->startScan(treeA, "treeA", std::nullopt, /*lean=*/true, /*silent=*/false);
  ASSERT_TRUE(pumpUntil([&] { return model->postWalkPhase() == std::optional<std::string>("preparing the snapshot\u2026"); }));
  // The walk is over and the write waits: the poll has published the walk's
  // final counters.
  ASSERT_TRUE(pumpUntil([&] { return !published.empty() && published.back().dirs == 4; }));
  // The five planted files, beside the four folders waited for above. The byte total is only
  // checked to be above zero, as it is not compared with the planted sizes here.
  EXPECT_EQ(published.back().files, 5);
  EXPECT_GT(published.back().bytes, 0);
  EXPECT_TRUE(model->buildingTree());
  // The named phase is already "preparing the snapshot", yet nothing may appear at the final path
  // while the queue is blocked.
  EXPECT_FALSE(std::filesystem::exists(snapshotPath));
  writes->open();

  ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == VizPhase::Kind::viz; }));
  // No "expanding" step comes between them, since this test shows no window that could grow.
  EXPECT_THAT(phases, ElementsAre("scanning", "viz"));
  // The first text was seen while the gate was closed; the other six follow once the write may
  // run. The list is exact, so a new, missing or reordered build step fails here.
  EXPECT_THAT(texts, ElementsAre("preparing the snapshot\u2026", "writing folder rows\u2026", "writing file rows\u2026",
                                 "summarizing file types\u2026", "indexing folder contents\u2026",
                                 "building the folder map\u2026", "indexing folder paths\u2026"));
  EXPECT_FALSE(model->buildingTree());
  EXPECT_FALSE(model->postWalkPhase().has_value());
  EXPECT_EQ(model->buildMeter().fraction(), 1.0);
  EXPECT_FALSE(model->polling());
  EXPECT_EQ(model->cachedRoot(treeA), model->phase().root());
  ASSERT_NE(model->pathIndex(treeA), nullptr);
  // The lean build's index is asked for a folder, not a file; files are looked up only in the full
  // build's test.
  const VizNodePtr folder = model->pathIndex(treeA)->resolve(treeA + "/a/b");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->path, treeA + "/a/b");

  // The lean write has no analysis indexes; they follow in the background
  // and only then is the root ready for analysis.
  ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeA); }));
  const SnapshotFacts facts = readSnapshot(snapshotPath);
  EXPECT_EQ(facts.scanRoot, treeA);
  EXPECT_TRUE(facts.hasFileIndexes);
  // Exactly one prewarm is expected, although this snapshot is first written and then gets its
  // indexes later.
  EXPECT_THAT(prewarmed, ElementsAre(snapshotPath));
  EXPECT_TRUE(hasLogLine("snapshot background indexes path=" + treeA + " seconds="));
  const std::vector<std::string> notes = capture.flightNotes();
  // The pattern must match the whole line. Every step but restoreDirs carries seconds with three
  // decimals, such as walk=0.012, so a lean scan that skips a step or logs it as n/a fails here.
  EXPECT_THAT(notes, Contains(::testing::MatchesRegex(
                         "scan phases path=.*treeA walk=[0-9]+\\.[0-9]{3} snapshot=[0-9]+\\.[0-9]{3} "
                         "restoreDirs=n/a tree=[0-9]+\\.[0-9]{3} pathIndex=[0-9]+\\.[0-9]{3}")));
  EXPECT_THAT(capture.logged(), Contains(::testing::StartsWith("Visualization: scan phases path=" + treeA)));
}

TEST_F(VizFlowModelTest, FullScanShowsTheMapWhileTheSnapshotIsWrittenWithEveryIndex) {
  auto model = makeModel();
  // The gate stays closed until the map is up, which proves that the full build does not wait for
  // its write.
  const std::shared_ptr<Gate> writes = holdSnapshotWrites();
  const VizNodePtr root = scanToMap(*model, treeA, /*lean=*/false);
  ASSERT_NE(root, nullptr);
  EXPECT_THAT(phases, ElementsAre("scanning", "viz"));
  EXPECT_THAT(texts, IsEmpty()) << "the full build names no phases";
  // Showing the map and being ready for analysis are separate states: readiness has to wait for
  // the snapshot on disk.
  EXPECT_FALSE(model->snapshotReadyFor().has_value()) << "the write still waits";
  writes->open();
  ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeA); }));
  EXPECT_TRUE(readSnapshot(snapshotPath).hasFileIndexes);
  EXPECT_THAT(prewarmed, ElementsAre(snapshotPath));
  EXPECT_TRUE(hasLogLine("scan phases path=" + treeA + " walk="));
  // The full build has only its walk time to report, so the other four values end the line as n/a.
  // This tells the two builds apart in the log.
  EXPECT_THAT(capture.flightNotes(),
              Contains(::testing::EndsWith(" snapshot=n/a restoreDirs=n/a tree=n/a pathIndex=n/a")));
  ASSERT_NE(model->pathIndex(treeA), nullptr);
  // Resolving z.bin checks a file path, where the lean test resolves a folder.
  EXPECT_NE(model->pathIndex(treeA)->resolve(treeA + "/c/z.bin"), nullptr) << "the full index holds files";
}

TEST_F(VizFlowModelTest, BothBuildRoadsGiveTheSameTree) {
  auto model = makeModel();
  // The same model runs both builds, so the second scan also tests that an entry for an already
  // scanned root is replaced and not added.
  const std::string full = describe(scanToMap(*model, treeA, /*lean=*/false));
  model->scanAnother();
  const std::string lean = describe(scanToMap(*model, treeA, /*lean=*/true));
  EXPECT_EQ(lean, full);
  // Guards against two trees that are equal because both are cut short: y.bin lies in the deepest
  // folder, a/b.
  EXPECT_NE(full.find("y.bin"), std::string::npos) << full;
  ASSERT_EQ(model->completed().size(), 1u) << "one entry per root, the newer tree";
  EXPECT_EQ(model->completed().front().root, model->phase().root());
}

// A map keeps the identity of the root its walk opened, whether the tree
// came from the walk or was read back from the snapshot the walk left: an
// administrator removal on it acts in that very folder only.
TEST_F(VizFlowModelTest, AMapKeepsTheIdentityOfTheRootItsWalkOpened) {
  // Read from the folder itself before the scan, so the model's value is compared with an
  // independent one.
  const std::optional<ScanRootIdentity> opened = testing::rootIdentityOf(treeA);
  ASSERT_TRUE(opened);
  {
    // The scope ends the first model, so the one made after it has no tree in memory and has to
    // take the identity from the snapshot.
    auto model = makeModel();
    ASSERT_NE(scanToMap(*model, treeA, /*lean=*/true), nullptr);
    EXPECT_EQ(model->rootIdentity(treeA), opened);
    EXPECT_EQ(model->rootIdentity(treeB), std::nullopt);
    // The model must not go away before its snapshot is in place, or there would be nothing to
    // open below.
    ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeA); }));
  }
  auto reopened = makeModel();
  reopened->openLastMap(treeA);
  ASSERT_TRUE(pumpUntil([&] { return reopened->phase().kind() == VizPhase::Kind::viz; }));
  EXPECT_EQ(reopened->rootIdentity(treeA), opened);
}

TEST_F(VizFlowModelTest, FinishStoresTheScanStatisticsUnderTheRootsKey) {
  auto model = makeModel();
  scanToMap(*model, treeA, /*lean=*/true);
  // Loaded through the same preferences object the model was given, so this reads what the
  // finished scan stored and not a value held by the model.
  const std::optional<ScanStats> stats = ScanStats::load(*preferences, treeA);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->dirs, 4);
  EXPECT_EQ(stats->files, 5);
  EXPECT_GT(stats->bytes, 0);
  ASSERT_TRUE(stats->duration.has_value());
  EXPECT_GT(*stats->duration, 0);
  ASSERT_TRUE(stats->buildSeconds.has_value());
  // The duration has to be above zero, but the build time may be exactly zero for a tree this
  // small.
  EXPECT_GE(*stats->buildSeconds, 0);
  // Pins the stored key itself. With another prefix, statistics saved under the present one would
  // no longer be found.
  EXPECT_THAT(preferences->keys(), Contains("scanStats.v1:" + treeA));
  // A fresh provider-less install offers AI; the preference turns it off.
  EXPECT_TRUE(model->aiOfferVisible());
  preferences->setBoolean("tw.ai.doNotOffer", true);
  model->scanAnother();
  scanToMap(*model, treeA, /*lean=*/false);
  // The offer is checked after a further scan, with the preference already set when that scan
  // began.
  EXPECT_FALSE(model->aiOfferVisible());
}

TEST_F(VizFlowModelTest, AReplacedSessionNeverMovesItsSnapshotOverTheNewerOne) {
  auto model = makeModel();
  const std::shared_ptr<Gate> writes = holdSnapshotWrites();
  model->startScan(treeA, "treeA", std::nullopt, /*lean=*/true, /*silent=*/false);
  ASSERT_TRUE(pumpUntil([&] { return model->postWalkPhase().has_value(); }));
  // Keeps the replaced session alive, so its cancel flag can still be read at the end.
  const VizScanSessionPtr first = model->session();

  // A newer scan begins while the first one's write still waits.
  model->startScan(treeB, "treeB", std::nullopt, /*lean=*/false, /*silent=*/false);
  // The second scan uses the full build, which shows its map without its write. It can therefore
  // get this far while the queue is still blocked by the first scan's gate.
  ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == VizPhase::Kind::viz; }));
  writes->open();
  ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeB); }));
  // An empty task on the queue returns once the writes queued ahead of it are done. The pumping
  // after it lets results posted back to this thread arrive before the negative checks.
  VizFlowModel::snapshotWriteQueue().sync([] {});
  testing::pumpFor(std::chrono::milliseconds(100));

  EXPECT_EQ(readSnapshot(snapshotPath).scanRoot, treeB);
  EXPECT_EQ(model->cachedRoot(treeA), nullptr) << "the replaced scan never finished";
  EXPECT_EQ(model->phase().root(), model->cachedRoot(treeB));
  EXPECT_FALSE(hasLogLine("lean fallback")) << "a dropped write is no failure";
  // A dropped write must also remove its temporary file, or abandoned snapshots would pile up next
  // to the real one.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(snapshotPath).parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
  // Being replaced is different from being stopped by the user, so the flag stays clear even
  // though the first scan's work was thrown away.
  EXPECT_FALSE(first->userCancelled);
}

TEST_F(VizFlowModelTest, ACancelledScanLeavesThePreviousSnapshotIntact) {
  auto model = makeModel();
  scanToMap(*model, treeA, /*lean=*/false);
  ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor().has_value(); }));
  // The ID is kept as well as the root, because it also shows whether a file for the same root was
  // written anew.
  const SnapshotFacts before = readSnapshot(snapshotPath);
  model->scanAnother();

  // Hold the scan thread before its walk, then cancel.
  auto gate = std::make_shared<Gate>();
  // The probe runs on the scan thread and blocks there until the gate opens. The lambda owns a
  // reference to the gate, since the probe stays installed until the fixture is destroyed.
  TCCPreflight::setAccessProbe([gate] {
    gate->wait();
    return true;
  });
  model->startScan(treeB, "treeB", std::nullopt, /*lean=*/true, /*silent=*/false);
  VizScanSessionPtr session = model->session();
  // Makes sure the scan thread is inside the probe. Cancelling earlier would leave open how far
  // the scan had come.
  ASSERT_TRUE(pumpUntil([&] { return gate->hasWaiter(); }));
  model->cancelScan();
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
  gate->open();
  // The scan thread is done once it lets go of the session.
  ASSERT_TRUE(pumpUntil([&] { return session.use_count() == 1; }));
  VizFlowModel::snapshotWriteQueue().sync([] {});
  testing::pumpFor(std::chrono::milliseconds(100));

  EXPECT_TRUE(session->userCancelled);
  const SnapshotFacts after = readSnapshot(snapshotPath);
  EXPECT_EQ(after.scanRoot, treeA);
  EXPECT_EQ(after.snapshotID, before.snapshotID);
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
  // The full history of both scans: the first reaches the map and is left, the second goes back to
  // the start without a map.
  EXPECT_THAT(phases, ElementsAre("scanning", "viz", "choose", "scanning", "choose"));
}

TEST_F(VizFlowModelTest, ASilentLeanScanParksItsTreeWithoutShowingProgress) {
  auto model = makeModel();
  const std::shared_ptr<Gate> writes = holdSnapshotWrites();
  model->startScan(treeA, "treeA", std::nullopt, /*lean=*/true, /*silent=*/true);
  ASSERT_TRUE(pumpUntil([&] { return model->postWalkPhase().has_value(); }));
  // Gives a progress poll time to fire, so the empty list checked further down means that nothing
  // was published and not that the test looked too soon.
  testing::pumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(model->buildingTree()) << "the lean build names its phases even when silent";
  writes->open();
  // A silent scan has no phase change to wait for; its root turning up among the prescanned ones
  // marks the end.
  ASSERT_TRUE(pumpUntil([&] { return model->prescannedRoots().count(treeA) == 1; }));
  EXPECT_THAT(published, IsEmpty());
  EXPECT_THAT(phases, IsEmpty());
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
  EXPECT_TRUE(model->prescanOffer());
  // The finished prescan is offered, but the AI offer stays hidden while no map is open.
  EXPECT_FALSE(model->aiOfferVisible());
  EXPECT_TRUE(hasLogLine("prescan finished path=" + treeA));
}

TEST_F(VizFlowModelTest, CancellingWithinThePauseAfterAFinishPreventsTheFlip) {
  auto model = makeModel();
  model->startScan(treeA, "treeA", std::nullopt, /*lean=*/false, /*silent=*/false);
  // True only between the end of the build and the flip, so the cancel below falls inside the 50
  // ms pause.
  ASSERT_TRUE(pumpUntil([&] { return model->finishingScan(); }));
  model->cancelScan();
  EXPECT_FALSE(model->finishingScan());
  // Six times the pause, so a flip that was still pending would have happened by now.
  testing::pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
  EXPECT_THAT(phases, ElementsAre("scanning", "choose"));
  // A stopped scan is no last map: the start screen does not offer it.
  EXPECT_EQ(model->cachedRoot(treeA), nullptr);
}

TEST_F(VizFlowModelTest, TheFlipGrowsTheWindowThroughTheExpandingPhase) {
  auto model = makeModel();
  QWidget window;
  // Starts at 300 pixels high, well below a usual screen, so the growth checked below is a real
  // change.
  window.setGeometry(200, 200, 400, 300);
  window.show();
  ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));

  const VizNodePtr root = scanToMap(*model, treeA, /*lean=*/false);
  EXPECT_THAT(phases, ElementsAre("scanning", "expanding", "viz"));
  // The outer frame is compared, not the content, because the window with its title bar has to fit
  // the screen area left free by panels.
  EXPECT_EQ(window.frameGeometry().height(), window.screen()->availableGeometry().height());
  EXPECT_TRUE(vizPerformanceLog().isOpen("Viz Stage First Frame"));
  EXPECT_TRUE(hasLogLine("Viz Window Expansion "));

  // A stale completion, or a flip no longer wanted, changes nothing.
  model->completeExpansion(QUuid::createUuid());
  model->flipToViz(root, [] { return false; });
  EXPECT_EQ(model->phase().root(), root);
  // Still the three phases from the real flip: neither call added a signal, and the root shown is
  // the same.
  EXPECT_EQ(phases.size(), 3u);
}

TEST_F(VizFlowModelTest, PersistedSnapshotsComeWithOrWithoutIndexesAndStaleWritesAreDropped) {
  // The result is built in memory without a walk, so persistSnapshot() can be called directly and
  // its return value checked without a model or an event loop.
  testing::ScanTreeBuilder builder(treeA);
  builder.file(treeA + "/a", "x.bin", 4096);
  const ScanResult result = builder.finish();
  using Landing = VizFlowModel::SnapshotLanding;

  EXPECT_EQ(VizFlowModel::persistSnapshot(result, treeA, 100, false, nullptr, snapshotPath, nullptr), Landing::moved);
  EXPECT_FALSE(readSnapshot(snapshotPath).hasFileIndexes);
  // Written over the snapshot from the call before. The index flag changing from false to true
  // shows that the new file really took the old one's place.
  EXPECT_EQ(VizFlowModel::persistSnapshot(result, treeA, 200, true, nullptr, snapshotPath, nullptr), Landing::moved);
  const SnapshotFacts indexed = readSnapshot(snapshotPath);
  EXPECT_TRUE(indexed.hasFileIndexes);

  // The last argument is asked whether the snapshot is still wanted. With false the result is
  // "dropped", not "failed", and the ID below shows that the earlier file was kept.
  EXPECT_EQ(VizFlowModel::persistSnapshot(result, treeB, 300, true, nullptr, snapshotPath, [] { return false; }),
            Landing::dropped);
  EXPECT_EQ(readSnapshot(snapshotPath).snapshotID, indexed.snapshotID);

  // A folder that cannot be made fails without touching anything.
  testing::writeText(scratch / "blocker", "");
  // The blocker is a plain file, so no folder can be made under that name, not even by a
  // privileged user.
  EXPECT_EQ(VizFlowModel::persistSnapshot(result, treeA, 400, true, nullptr, scratch / "blocker/snapshot.sqlite",
                                          nullptr),
            Landing::failed);
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(snapshotPath).parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

// Map A is the last map, on disk and in memory. A scan stopped at any step
// it reaches after its walk leaves both as they were, whichever build runs
// and whether its snapshot's write was over by then, and leaves the stored
// statistics of its root as they were.
TEST_F(VizFlowModelTest, AStoppedScanNeverReplacesTheLastMapWhateverStepItReached) {
  // The write's state is set apart from the step reached, since in the full build the two run side
  // by side and can end in either order.
  enum class Write { free, over, held };  // over: finished before the stop; held: still waiting after it
  struct Case {
    const char* what;
    bool lean;
    std::optional<VizScanStep> heldAt;  // none: stopped in the pause before the flip
    Write write;
    // Defaults to false, so only the one row that scans A again has to name it.
    bool sameRoot = false;  // the scan is of A itself
  };
  const Case cases[] = {
      {"lean: the walk is over", true, VizScanStep::walked, Write::free},
      {"lean: its snapshot is written", true, VizScanStep::snapshotWritten, Write::over},
      {"lean: its folder map is built", true, VizScanStep::mapBuilt, Write::over},
      {"lean: its path index is built", true, VizScanStep::pathIndexed, Write::over},
      {"lean: the pause before the flip", true, std::nullopt, Write::over},
      {"lean: the pause before the flip, a scan of A", true, std::nullopt, Write::over, true},
      {"full: the walk is over", false, VizScanStep::walked, Write::free},
      {"full: its snapshot is written", false, VizScanStep::snapshotWritten, Write::free},
      {"full: its map is built, the write over", false, VizScanStep::mapBuilt, Write::over},
      {"full: its path index is built, the write over", false, VizScanStep::pathIndexed, Write::over},
      {"full: the pause before the flip, the write over", false, std::nullopt, Write::over},
      {"full: the pause before the flip, the write still waiting", false, std::nullopt, Write::held},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the snapshot left by the case before. The preferences file is kept, which is why the
    // statistics are compared with their state before the scan.
    std::filesystem::remove_all(std::filesystem::path(snapshotPath).parent_path());
    {
      auto first = makeModel();
      scanToMap(*first, treeA, /*lean=*/false);
      ASSERT_TRUE(pumpUntil([&] { return first->snapshotReadyFor() == std::optional<std::string>(treeA); }));
    }
    const SnapshotFacts before = readSnapshot(snapshotPath);
    VizFlowEnvironment environment = scratchEnvironment();
    // An hour means that the flip cannot come before the stop, so the rows that stop in the pause
    // do not depend on timing.
    environment.flipDelay = std::chrono::hours(1);  // the stop comes within the pause
    auto model = makeModel(environment);
    // Opened from disk by a new model, so the last map is both in the file and in memory before
    // the scan to be stopped begins.
    model->openLastMap(treeA);
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == VizPhase::Kind::viz; }));
    // The pointer itself is kept. In the row that scans A again, a tree with the same path but
    // from the stopped scan would still be told apart.
    const VizNodePtr lastMap = model->cachedRoot(treeA);
    model->scanAnother();

    const std::string root = c.sameRoot ? treeA : treeB;
    const std::optional<ScanStats> statsBefore = ScanStats::load(*preferences, root);
    // Null unless the row needs the write to wait; the other rows let the queue run freely.
    std::shared_ptr<Gate> writes = c.write == Write::held ? holdSnapshotWrites() : nullptr;
    // Set up before the scan so the step cannot be missed. With no step given nothing is held, and
    // the test waits for the pause instead.
    testing::StepHold hold(c.heldAt);
    model->startScan(root, "scanned", std::nullopt, c.lean, /*silent=*/false);
    // A weak reference, so that the test does not keep the session alive and its expiry can mark
    // the end of the scan's work.
    std::weak_ptr<VizScanSession> session = model->session();
    if (c.heldAt) {
      ASSERT_TRUE(pumpUntil([&] { return hold.gate().hasWaiter(); }));
    } else {
      ASSERT_TRUE(pumpUntil([&] { return model->finishingScan(); }));
    }
    // Waits for the write to finish before the stop, which creates the case of a complete snapshot
    // that was not yet moved into place.
    if (c.write == Write::over) VizFlowModel::snapshotWriteQueue().sync([] {});
    model->cancelScan();
    EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
    // Opened only after the cancel, so the scan goes on from its step already stopped. The held
    // write, if there is one, is let go after it for the same reason.
    hold.gate().open();
    if (writes) writes->open();
    ASSERT_TRUE(pumpUntil([&] { return session.expired(); })) << "the stopped scan runs to its end";
    VizFlowModel::snapshotWriteQueue().sync([] {});
    testing::pumpFor(std::chrono::milliseconds(100));

    const SnapshotFacts after = readSnapshot(snapshotPath);
    EXPECT_EQ(after.scanRoot, treeA);
    EXPECT_EQ(after.snapshotID, before.snapshotID) << "the stopped scan's snapshot took the last map's place";
    EXPECT_EQ(model->cachedRoot(treeA), lastMap) << "the last map's tree is the one offered";
    // Left out for the scan of A, where the cached root is the last map that was just compared.
    if (!c.sameRoot) {
      EXPECT_EQ(model->cachedRoot(treeB), nullptr) << "the stopped scan's tree is offered";
    }
    EXPECT_EQ(ScanStats::load(*preferences, root), statsBefore) << "the stopped scan paces the next one";
    // Holds for both roots: even when A itself was scanned, the stopped scan must not announce a
    // snapshot as its own.
    EXPECT_NE(model->snapshotReadyFor(), std::optional<std::string>(root));
    EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(snapshotPath).parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
  }
}

// Unstopped, the same scan lands its snapshot once its map is shown, and
// only then, whichever build runs.
TEST_F(VizFlowModelTest, AScanLandsItsSnapshotOnlyOnceItsMapIsShown) {
  for (const bool lean : {true, false}) {
    SCOPED_TRACE(lean ? "lean" : "full");
    std::filesystem::remove_all(std::filesystem::path(snapshotPath).parent_path());
    auto model = makeModel();
    scanToMap(*model, treeA, /*lean=*/false);
    ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeA); }));
    model->scanAnother();
    // Holds the scan after its last build step, with the tree and index done and only the showing
    // of the map still to come.
    testing::StepHold hold(VizScanStep::pathIndexed);
    model->startScan(treeB, "treeB", std::nullopt, lean, /*silent=*/false);
    ASSERT_TRUE(pumpUntil([&] { return hold.gate().hasWaiter(); }));
    // Drains the write queue, so the file still belonging to A shows that the move waits for the
    // map and not merely for a slow write.
    VizFlowModel::snapshotWriteQueue().sync([] {});
    EXPECT_EQ(readSnapshot(snapshotPath).scanRoot, treeA) << "written, not yet shown";
    hold.gate().open();
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == VizPhase::Kind::viz; }));
    ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeB); }));
    EXPECT_EQ(readSnapshot(snapshotPath).scanRoot, treeB);
    EXPECT_TRUE(readSnapshot(snapshotPath).hasFileIndexes);
  }
}

// A silent prescan of the startup disk waits aside for an instant pick: it
// becomes the last map when it is opened, or at once where no last map of
// another folder exists.
TEST_F(VizFlowModelTest, APrescanTakesTheLastMapsPlaceOnlyWhenOpenedOrWhereThereIsNoOther) {
  struct Case {
    const char* what;
    std::optional<std::string> lastMap;  // the root of the last map before the prescan
    // Selects the branch below: the snapshot lands without any further step, or waits until the
    // prescan is picked.
    bool landsAtOnce;
  };
  const Case cases[] = {
      {"a last map of another folder", treeB, false},
      {"no last map", std::nullopt, true},
      {"a last map of the prescanned root", treeA, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(std::filesystem::path(snapshotPath).parent_path());
    auto model = makeModel();
    if (c.lastMap) {
      scanToMap(*model, *c.lastMap, /*lean=*/false);
      ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == c.lastMap; }));
      model->scanAnother();
    }
    // With no last map there is no file to read, so the ID stays empty.
    const std::optional<std::string> idBefore =
        c.lastMap ? readSnapshot(snapshotPath).snapshotID : std::optional<std::string>();
    model->startScan(treeA, "A", std::nullopt, /*lean=*/true, /*silent=*/true);
    ASSERT_TRUE(pumpUntil([&] { return model->prescannedRoots().count(treeA) == 1; }));
    if (c.landsAtOnce) {
      ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeA); }));
      EXPECT_EQ(readSnapshot(snapshotPath).scanRoot, treeA);
      EXPECT_NE(model->cachedRoot(treeA), nullptr) << "the start screen offers it";
      EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
      // The remaining checks are about a prescan that waits, which does not apply once it has
      // landed.
      continue;
    }
    VizFlowModel::snapshotWriteQueue().sync([] {});
    // The parked tree is announced before this point, so a landing that should not happen gets
    // time to show itself before the ID is compared.
    testing::pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(readSnapshot(snapshotPath).snapshotID, idBefore) << "the prescan replaced the folder's map";
    EXPECT_EQ(model->cachedRoot(treeA), nullptr) << "the start screen offers the prescan as the last map";
    EXPECT_NE(model->cachedRoot(treeB), nullptr);

    // Picked, it opens at once, and only now is it the last map.
    model->pickVolume(treeA, "A", 0, /*silent=*/false);
    // No session means that the pick used the parked tree; a new scan would have installed one.
    EXPECT_EQ(model->session(), nullptr) << "no new scan";
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == VizPhase::Kind::viz; }));
    EXPECT_EQ(model->phase().root()->path, treeA);
    ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeA); }));
    EXPECT_EQ(readSnapshot(snapshotPath).scanRoot, treeA);
    EXPECT_TRUE(readSnapshot(snapshotPath).hasFileIndexes);
  }
}

// Map A is saved; then the data folder is full, or read-only to its user,
// and the map of B, shown, cannot be saved: the model says which map,
// where and why, and that A stays, in the words every control that needs
// the saved map shows; no run starts on B; the snapshot is still A's, and
// a relaunch opens A, the map it said it kept. Both builds, for the full
// folder: the volume road's lean write fails first and the full build's
// after it.
TEST_F(VizFlowModelTest, AMapThatCannotBeSavedSaysWhereAndWhyAndTheLastSavedMapStays) {
  // Mounting a tmpfs and changing the thread's file privileges both need root. Under an ordinary
  // user the test is skipped, not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
  enum class Folder { full, readOnly };
  struct Case {
    const char* what;
    Folder folder;
    bool lean;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {"a full data folder, a folder's scan", Folder::full, false, ENOSPC, "no space left on the device"},
      {"a full data folder, a volume's scan", Folder::full, true, ENOSPC, "no space left on the device"},
      {"a read-only data folder", Folder::readOnly, false, EACCES, "permission denied"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, such as data-0, so a full or read-only one does not affect
    // the next.
    const std::string folder = scratch / ("data-" + std::to_string(i));
    // Declared before the models so that it is destroyed after them, and the file system is not
    // taken away while one is using it.
    std::unique_ptr<testing::ScratchMount> mount;
    if (c.folder == Folder::full) {
      mount = testing::ScratchMount::mount(testing::ScratchMount::Kind::tmpfs, folder);
      if (!mount) GTEST_SKIP() << "no tmpfs here";
    }
    VizFlowEnvironment environment = scratchEnvironment();
    environment.snapshotPath = folder + "/snapshot.sqlite";
    auto model = makeModel(environment);
    scanToMap(*model, treeA, /*lean=*/false);
    // A has to be saved while the folder still accepts writes; it is the map that the failure must
    // report as kept.
    ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(treeA); }));

    // The writes run on the snapshot queue's thread: as root's, they would
    // pass any mode.
    struct WritesAsAUser {
      bool dropped = false;
      // Runs on every way out of the case, including a failed ASSERT. It works on the queue's own
      // thread because that is where the privilege was dropped, and the queue is shared with later
      // tests.
      ~WritesAsAUser() {
        if (dropped) VizFlowModel::snapshotWriteQueue().sync([] { testing::raiseDacOverride(); });
      }
    } writes;
    if (c.folder == Folder::full) {
      ASSERT_TRUE(testing::fillUp(folder));
    } else {
      // Mode 0500 lets the owner list and enter the folder but not create files in it.
      ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
      // Root ignores file modes through this privilege, so without dropping it the write would
      // succeed. The flag also tells the destructor whether there is anything to restore.
      VizFlowModel::snapshotWriteQueue().sync([&] { writes.dropped = testing::dropDacOverride(); });
      ASSERT_TRUE(writes.dropped);
    }
    const VizNodePtr shown = scanToMap(*model, treeB, c.lean);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->path, treeB) << "the map is drawn all the same";
    ASSERT_TRUE(pumpUntil([&] { return model->saveFailure().has_value(); }));
    // In order: the map that failed, the folder, the errno, the root of the map that was kept, and
    // an extra reason that is empty when the errno says enough.
    EXPECT_EQ(*model->saveFailure(), (VizSaveFailure{treeB, folder, c.error, treeA, {}}));
    const std::string where = "This map couldn't be saved in " + folder + ": " + c.reason + ".";
    EXPECT_EQ(model->saveFailure()->note(), where + " The last saved map, of treeA, is kept.");
    const std::string tooltip = "Needs a saved map, and this one couldn't be saved in " + folder + ": " + c.reason + ".";
    EXPECT_EQ(model->saveFailure()->tooltip(), tooltip);
    // The failure belongs to B alone, so controls for A must not show it.
    EXPECT_EQ(model->saveFailureFor(treeA), nullptr);
    EXPECT_TRUE(hasLogLine("snapshot not moved into place path=" + treeB + " snapshot=" + environment.snapshotPath +
                           " error=" + c.reason + " kept=" + treeA));

    // Nothing that needs the saved map runs, and each says why.
    EXPECT_EQ(model->snapshotReadyFor(), std::nullopt);
    EXPECT_FALSE(model->canFindDuplicates(treeB));
    std::optional<VizRunOutcome> search;
    model->findDuplicates(treeB, [&](VizRunOutcome outcome) { search = std::move(outcome); });
    // Checked right after the call without pumping events, so the refusal has to reach the
    // callback before the call returns.
    ASSERT_TRUE(search.has_value() && search->error.has_value());
    EXPECT_EQ(search->error->text(), tooltip);
    std::optional<VizRunOutcome> analysis;
    model->analyzeWithAI(treeB, std::nullopt, [&](VizRunOutcome outcome) { analysis = std::move(outcome); });
    // No provider is configured in this environment either, so this also settles which of the two
    // reasons is shown first.
    ASSERT_TRUE(analysis.has_value() && analysis->error.has_value());
    EXPECT_EQ(analysis->error->text(), tooltip) << "not the provider's: no provider would help";

    VizFlowModel::snapshotWriteQueue().sync([] {});
    EXPECT_EQ(readSnapshot(environment.snapshotPath).scanRoot, treeA);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }

    // A relaunch opens the map it said it kept.
    model.reset();
    // A new model on the same snapshot path starts without the failure, which shows that it
    // belongs to the session and is not stored with the map.
    auto relaunched = makeModel(environment);
    EXPECT_EQ(relaunched->saveFailure(), std::nullopt);
    relaunched->openLastMap(treeA);
    ASSERT_TRUE(pumpUntil([&] { return relaunched->phase().kind() == VizPhase::Kind::viz; }));
    EXPECT_EQ(relaunched->phase().root()->path, treeA);
    relaunched.reset();
    ::chmod(folder.c_str(), 0700);
  }
}

// A data folder behind a link that neither the user nor the system placed
// (here one in a folder anyone may write) gets nothing made where the link
// leads, and the map's note names the link and why instead of an errno.
TEST_F(VizFlowModelTest, AMapWhoseDataFolderLiesBehindALinkNoOneChoseNamesItAndMakesNothingThere) {
  const std::string home = scratch / "home";
  const std::string elsewhere = scratch / "elsewhere";
  testing::makeDirs(home + "/.local");
  testing::makeDirs(elsewhere);
  // Set explicitly because the process's umask can remove write bits when a folder is created. The
  // open mode is what makes the link below one that is not followed.
  ASSERT_EQ(::chmod((home + "/.local").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (home + "/.local/share").c_str()), 0);
  // The path goes through the link, so creating this folder would in fact make it inside the other
  // one.
  const std::string folder = home + "/.local/share/Tarnwick";
  VizFlowEnvironment environment = scratchEnvironment();
  environment.snapshotPath = folder + "/snapshot.sqlite";
  auto model = makeModel(environment);
  ASSERT_NE(scanToMap(*model, treeB, /*lean=*/false), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return model->saveFailure().has_value(); }));
  const std::string why = "the link " + home + "/.local/share is not followed: it lies in a folder that anyone may write";
  // Here the extra reason is filled in and no root is kept, as no map was saved before. The errno
  // is still recorded as ELOOP, but the note shows the reason in its place.
  EXPECT_EQ(*model->saveFailure(), (VizSaveFailure{treeB, folder, ELOOP, std::nullopt, why}));
  EXPECT_EQ(model->saveFailure()->note(), "This map couldn't be saved in " + folder + ": " + why +
                                              ". No map was saved before it, so this one lasts until you quit.");
  VizFlowModel::snapshotWriteQueue().sync([] {});
  // Checked after the queue has drained, so no write is left that could still create something
  // there.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "made where the link leads";
}

}  // namespace
}  // namespace tw
