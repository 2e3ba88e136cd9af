// The scan through the root daemon: the daemon walks and writes the
// snapshot, the app relays its lines into the model's progress, reads the
// folder tree back from that snapshot and lands it like a lean in-process
// scan.
//
// The background step runs on a thread of its own and blocks there for the
// whole request. The meter runs on 1,000,000 units: the daemon's snapshot
// phases fill the first 650,000, the restore the next 150,000, the tree
// 150,000 and the path index the last 50,000.

#include <algorithm>
#include <chrono>
#include <thread>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizSnapshotFileSource.hpp"
#include "TarnwickCore/HelperLink/HelperClient.hpp"
#include "TarnwickCore/Scan/VolumeAccounting.hpp"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int64_t snapshotWritten = 650'000;
constexpr int64_t restoreWidth = 150'000;
constexpr int64_t treeBandStart = 800'000;
constexpr int64_t treeWidth = 150'000;
constexpr int64_t indexBandStart = 950'000;
constexpr int64_t indexWidth = 50'000;

// The meter's band of one daemon phase, in meter units, and its text.
struct PhaseBand {
  int64_t start;
  int64_t width;
  const char* text;
};

PhaseBand bandOf(HelperScanStage stage) {
  switch (stage) {
    case HelperScanStage::walkDone:
      return {0, 0, "preparing the snapshot\u2026"};
    case HelperScanStage::snapshotDirectories:
      return {0, 120'000, "writing folder rows\u2026"};
    case HelperScanStage::snapshotFiles:
      return {120'000, 300'000, "writing file rows\u2026"};
    case HelperScanStage::snapshotAggregates:
      return {420'000, 160'000, "summarizing file types\u2026"};
    case HelperScanStage::snapshotDirectoryIndex:
      return {580'000, 70'000, "indexing folder contents\u2026"};
    case HelperScanStage::snapshotReady:
      break;
  }
  return {snapshotWritten, 0, "restoring folders\u2026"};
}

// `start` + `width` × fraction, truncated.
int64_t meterPoint(int64_t start, int64_t width, double fraction) {
  return start + static_cast<int64_t>(static_cast<double>(width) * fraction);
}

double ratio(int64_t part, int64_t whole) {
  return static_cast<double>(part) / static_cast<double>(std::max<int64_t>(whole, 1));
}

}  // namespace

// One daemon scan after its connection is made: everything the background
// step needs, copied out of the model on the main thread.
class VizHelperScanRun final : public VizScanRunContext {
 public:
  void run();

 private:
  // Runs `change` on the main thread while the model exists and this
  // scan's session is the installed one.
  void whileInstalled(std::function<void(VizFlowModel&)> change) const;
  // Ends the session without a tree, with `note` unless the user
  // cancelled it. A replaced session leaves the note alone: it belongs to
  // the scan the user is looking at now.
  void fail(std::string note) const;
  void setMeter(int64_t done) const { meter->set(done, VizFlowModel::leanMeterTotal); }
  void showStep(std::string text) const;
  void relay(const HelperScanPhase& phase);

  ScanProgress walked_;  // the latest "p" line; this thread only
};

void VizHelperScanRun::whileInstalled(std::function<void(VizFlowModel&)> change) const {
  main->post([model = model, session = session, change = std::move(change)] {
    if (model && model->session_ == session) change(*model);
  });
}

void VizHelperScanRun::fail(std::string note) const {
  main->post([model = model, session = session, note = std::move(note)] {
    if (!model) return;
    if (model->session_ == session && !session->userCancelled) {
      model->publish(model->buildingTree_, false, &VizFlowModel::buildingTreeChanged);
      model->publish(model->helperNote_, std::optional<std::string>(note), &VizFlowModel::helperNoteChanged);
    }
    model->finish(session, nullptr, nullptr, std::nullopt);
  });
}

void VizHelperScanRun::showStep(std::string text) const {
  whileInstalled([text = std::move(text)](VizFlowModel& flow) {
    flow.publish(flow.buildingTree_, true, &VizFlowModel::buildingTreeChanged);
    flow.publish(flow.postWalkPhase_, std::optional<std::string>(text), &VizFlowModel::postWalkPhaseChanged);
  });
}

void VizHelperScanRun::relay(const HelperScanPhase& phase) {
  if (phase.stage == HelperScanStage::walkDone) session->walkSeconds = phase.seconds;
  if (phase.stage == HelperScanStage::snapshotReady) session->snapshotSeconds = phase.seconds;
  const PhaseBand band = bandOf(phase.stage);
  setMeter(meterPoint(band.start, band.width, std::clamp(ratio(phase.completed, phase.total), 0.0, 1.0)));
  // Every line is shown, also one that repeats the text: publish() drops
  // what did not change.
  showStep(band.text);
}

void VizHelperScanRun::run() {
  const std::optional<HelperClient::ScanDone> done = session->client->scan(
      session->path,
      [this](const ScanProgress& progress) {
        walked_ = progress;
        whileInstalled([progress](VizFlowModel& flow) {
          flow.publish(flow.progress_, progress, &VizFlowModel::progressChanged);
        });
      },
      [this](const HelperScanPhase& phase) { relay(phase); });
  if (!done) {
    fail("The whole-disk scan failed \u2014 pick the disk to try again.");
    return;
  }
  if (done->walkSeconds) session->walkSeconds = done->walkSeconds;
  if (done->snapshotSeconds) session->snapshotSeconds = done->snapshotSeconds;
  setMeter(snapshotWritten);

  const Clock::time_point restoreStart = Clock::now();
  std::optional<RestoredDirectoryScan> restored =
      HelperClient::restoreDirectory(*done, [this](int64_t read, int64_t total) {
        setMeter(meterPoint(snapshotWritten, restoreWidth, ratio(read, total)));
      });
  if (!restored || !restored->result.root) {
    fail("The whole-disk scan's snapshot couldn't be read back.");
    return;
  }
  session->restoreSeconds = secondsSince(restoreStart);

  // The tree's loose files are read later from a private clone, so the next
  // scan may replace the snapshot meanwhile.
  VizSnapshotFileSource::Options options;
  options.expectedScanRoot = restored->scanRoot;
  options.expectedScanTime = restored->scanTime;
  options.mainExecutor = main;
  const std::shared_ptr<VizSnapshotFileSource> source =
      VizSnapshotFileSource::withReadClone(done->snapshotPath, options);
  showStep("building the folder map\u2026");

  const Clock::time_point buildStart = Clock::now();
  const DirNode& top = *restored->result.root;
  int64_t built = 0;
  VizNodePtr root = VizModel::buildDirectory(top, VizModel::rootName(top.path), 0, false, source, built,
                                             [&](int64_t n) {
                                               setMeter(meterPoint(treeBandStart, treeWidth,
                                                                   std::min(ratio(n, walked_.dirs), 1.0)));
                                             });
  VizModel::appendHiddenSpace(root, VolumeAccounting::hiddenBytes(top.path, restored->result.totalBytes));
  session->treeSeconds = secondsSince(buildStart);
  showStep("indexing folder paths\u2026");

  const bool endsWithHidden =
      !root->children().empty() && root->children().back()->syntheticKind == VizSyntheticKind::hiddenSpace;
  const int64_t indexTotal =
      std::max<int64_t>(1, walked_.dirs + source->collectionCount() + (endsWithHidden ? 1 : 0));
  const Clock::time_point indexStart = Clock::now();
  auto index = std::make_shared<VizPathIndex>(root, nullptr, /*includeFiles=*/false, [&](int64_t n) {
    setMeter(meterPoint(indexBandStart, indexWidth, std::min(ratio(n, indexTotal), 1.0)));
  });
  source->setIndex(index);
  session->pathIndexSeconds = secondsSince(indexStart);
  setMeter(VizFlowModel::leanMeterTotal);

  VizScanSummary summary{restored->result.unreadableRoots(), restored->erroredCount};
  main->post([model = model, session = session, generation = generation, snapshotPath = done->snapshotPath,
              root = std::move(root), index = std::move(index), summary = std::move(summary)] {
    if (!model) return;
    // Analysis and duplicate runs read the environment's snapshot: a file
    // elsewhere must not make them take that one for this scan's.
    if (snapshotPath == model->environment_.snapshotPath) {
      model->snapshotDidLand(session->path, generation, /*indexesReady=*/false, snapshotPath);
    }
    model->finish(session, root, index, summary);
  });
}

void VizFlowModel::startHelperScan(const std::string& path, const std::string& displayName,
                                   std::optional<int64_t> usedBytes, bool silent) {
  // The daemon names a file this process then reads and walks with root's
  // rights: only a root peer is trusted, also on a socket moved for a
  // development run.
  HelperEndpoint endpoint = HelperEndpoint::fromEnvironment();
  endpoint.requiredPeerUid = 0;
  std::shared_ptr<HelperClient> client = HelperClient::connect(endpoint);
  if (!client) {
    if (!silent) {
      publish(helperNote_,
              std::optional<std::string>("The helper isn't answering \u2014 pick the disk again to reinstall it."),
              &VizFlowModel::helperNoteChanged);
    }
    return;
  }
  VizScanSession::Road road;
  road.client = std::move(client);
  auto session = std::make_shared<VizScanSession>(path, displayName, usedBytes, std::move(road), silent);
  begin(session);

  auto run = std::make_shared<VizHelperScanRun>();
  static_cast<VizScanRunContext&>(*run) = scanRunContext(session);
  std::thread([run] { run->run(); }).detach();
}

}  // namespace tw
