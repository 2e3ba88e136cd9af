// The scan through the root daemon: the daemon walks and writes the
// snapshot beside the user's, the app relays its lines into the model's
// progress, reads the folder tree back from that file where it lies, keeps
// the file aside like a lean in-process scan's (VizPendingSnapshot), and
// moves it over the app's own snapshot once its map is shown.
//
// A scan that ends without a map says why: the daemon's own words go to the
// flight log and a short reason to the note (VizHelperScanFailure). A pick
// then scans in process, as when no daemon answers; an administrator's
// scan leaves the window as it was, the map it was asked from shown again
// (helperScanFailed).
//
// The background step runs on a thread of its own and blocks there for the
// whole request. The meter runs on 1,000,000 units: the daemon's snapshot
// phases fill the first 650,000, the restore the next 150,000, the tree
// 150,000 and the path index the last 50,000.

#include <QTimer>
#include <QUuid>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizHelperScanFailure.hpp"
#include "App/Flow/VizPendingSnapshot.hpp"
#include "App/Flow/VizScanStep.hpp"
#include "App/Flow/VizSnapshotTree.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "Platform/PrivateFolders.hpp"
#include "TarnwickCore/HelperLink/HandedOverSnapshot.hpp"
#include "TarnwickCore/HelperLink/HelperClient.hpp"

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
  std::string appSnapshot;  // the snapshot the app reads, the environment's

  void run();

 private:
  bool stillCurrent() const { return liveGeneration->load() == generation; }
  // Runs `change` on the main thread while the model exists and this
  // scan's session is the installed one.
  void whileInstalled(std::function<void(VizFlowModel&)> change) const;
  // Ends the session without a tree, for `reason` (the model decides what
  // follows: helperScanFailed).
  void fail(std::string reason) const;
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

void VizHelperScanRun::fail(std::string reason) const {
  main->post([model = model, session = session, reason = std::move(reason)] {
    if (model) model->helperScanFailed(session, reason);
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
    const std::optional<HelperClient::ScanFailure>& failure = session->client->scanFailure();
    vizOperationalLog("helper scan failed path=" + session->path +
                      (session->userCancelled ? " cancelled=true " : " cancelled=false ") +
                      VizHelperScanFailure::logWords(failure));
    fail(VizHelperScanFailure::reason(failure));
    return;
  }
  if (done->walkSeconds) session->walkSeconds = done->walkSeconds;
  if (done->snapshotSeconds) session->snapshotSeconds = done->snapshotSeconds;
  setMeter(snapshotWritten);

  // Read back first, where the daemon left it: only a snapshot of the
  // folder this scan asked for may take the place of the last map, and
  // only the very file that was read.
  vizScanStepReached(VizScanStep::snapshotWritten);
  const Clock::time_point restoreStart = Clock::now();
  const std::optional<HandedOverSnapshot::Identity> before = HandedOverSnapshot::identityOf(done->snapshotPath);
  std::optional<RestoredDirectoryScan> restored =
      HelperClient::restoreDirectory(*done, [this](int64_t read, int64_t total) {
        setMeter(meterPoint(snapshotWritten, restoreWidth, ratio(read, total)));
      });
  const std::optional<HandedOverSnapshot::Identity> after = HandedOverSnapshot::identityOf(done->snapshotPath);
  if (!restored || !restored->result.root || restored->scanRoot != session->path || !before || before != after) {
    vizOperationalLog("helper scan snapshot unreadable path=" + session->path + " snapshot=" + done->snapshotPath);
    fail(VizHelperScanFailure::unreadable);
    return;
  }
  session->restoreSeconds = secondsSince(restoreStart);

  // The file waits beside the last map until this scan's map is shown; a
  // stop before that, however late, removes it. The map reads its loose
  // files from a copy that outlives the move. The app's own folder may lie
  // elsewhere ($XDG_DATA_HOME) and not be there yet; one that cannot be
  // made (a link on the way the user did not place among the reasons)
  // fails the move.
  (void)platform::makePrivateDataFolder(std::filesystem::path(appSnapshot).parent_path().string());
  auto handedOver = std::make_unique<HandedOverSnapshot>(done->snapshotPath, *before, appSnapshot);
  std::optional<SnapshotReadClone> clone = handedOver->readClone();
  session->snapshot->hold(std::move(handedOver), VizPendingSnapshot::holdsAnotherMap(appSnapshot, session->path));
  if (!stillCurrent()) {
    vizOperationalLog("helper scan stopped before its map was built path=" + session->path +
                      " snapshot=" + done->snapshotPath);
    return;
  }

  VizSnapshotTree::Progress progress;
  progress.step = [this](const char* step) { showStep(step); };
  progress.tree = [this](double share) { setMeter(meterPoint(treeBandStart, treeWidth, share)); };
  progress.index = [this](double share) { setMeter(meterPoint(indexBandStart, indexWidth, share)); };
  progress.built = [] { vizScanStepReached(VizScanStep::mapBuilt); };
  VizSnapshotTree tree = VizSnapshotTree::build(*restored, appSnapshot, std::move(clone), walked_.dirs, main, progress);
  session->treeSeconds = tree.treeSeconds;
  session->pathIndexSeconds = tree.pathIndexSeconds;
  setMeter(VizFlowModel::leanMeterTotal);
  vizScanStepReached(VizScanStep::pathIndexed);

  main->post([model = model, session = session, snapshotPath = done->snapshotPath, tree = std::move(tree)] {
    if (!model) return;
    const bool current = model->session_ == session;
    vizOperationalLog("helper scan built path=" + session->path + " snapshot=" + snapshotPath +
                      (current ? "" : " overtaken=true"));
    // Shown, the map's file moves over the app's snapshot and lands for
    // analysis there (finish, then the flip).
    model->finish(session, tree.root, tree.index, tree.summary);
  });
}

VizScanSessionPtr VizFlowModel::startHelperScan(const std::string& path, const std::string& displayName,
                                                std::optional<int64_t> usedBytes, bool silent) {
  // The daemon names a file this process then reads and walks with root's
  // rights: only a root peer is trusted, also on a socket moved for a
  // development run.
  HelperEndpoint endpoint = HelperEndpoint::fromEnvironment();
  endpoint.requiredPeerUid = 0;
  std::shared_ptr<HelperClient> client = HelperClient::connect(endpoint);
  if (!client) {
    vizOperationalLog("helper scan unavailable path=" + path + " socket=" + endpoint.socketPath);
    if (!silent) {
      publish(helperNote_,
              std::optional<std::string>("The helper isn't answering \u2014 pick the disk again to reinstall it."),
              &VizFlowModel::helperNoteChanged);
    }
    return nullptr;
  }
  VizScanSession::Road road;
  road.client = std::move(client);
  auto session = std::make_shared<VizScanSession>(path, displayName, usedBytes, std::move(road), silent);
  session->snapshot = std::make_shared<VizPendingSnapshot>(snapshotWriteQueue());
  begin(session);
  vizOperationalLog("helper scan started path=" + path + (silent ? " silent=true" : " silent=false"));

  auto run = std::make_shared<VizHelperScanRun>();
  static_cast<VizScanRunContext&>(*run) = scanRunContext(session);
  run->appSnapshot = environment_.snapshotPath;
  std::thread([run] { run->run(); }).detach();
  return session;
}

void VizFlowModel::startAdministratorHelperScan(const std::string& path, const std::string& name,
                                                std::optional<int64_t> used) {
  // The map shown now comes back should the daemon fail.
  AdministratorScan asked;
  if (phase_.kind() == VizPhase::Kind::viz) asked.shownMap = phase_.root();
  asked.readyFor = snapshotReadyFor_;
  asked.unreadable = unreadable_;
  asked.unreadableCount = unreadableCount_;
  asked.session = startHelperScan(path, name, used, /*silent=*/false);
  if (asked.session) administratorScan_ = std::move(asked);
}

void VizFlowModel::helperScanFailed(const VizScanSessionPtr& session, const std::string& reason) {
  // A stopped or replaced scan says nothing: the window shows another's.
  if (session_ != session || session->userCancelled) {
    finish(session, nullptr, nullptr, std::nullopt);
    return;
  }
  std::optional<AdministratorScan> asked;
  if (administratorScan_ && administratorScan_->session == session) asked = std::exchange(administratorScan_, std::nullopt);
  if (asked) {
    // Scanning in process cannot do what was asked (read as root): the
    // window goes back to where it was, and says why.
    vizOperationalLog("administrator scan left as it was path=" + session->path);
    publish(buildingTree_, false, &VizFlowModel::buildingTreeChanged);
    publish(helperNote_, std::optional<std::string>(administratorFailedNote(session->displayName, reason)),
            &VizFlowModel::helperNoteChanged);
    finish(session, nullptr, nullptr, std::nullopt);
    if (!asked->shownMap) return;
    // Nothing replaced the snapshot meanwhile: what was ready is again, and
    // the map's unreadable parts are its own.
    if (asked->readyFor) markSnapshotReady(*asked->readyFor, environment_.snapshotPath);
    publish(unreadable_, asked->unreadable, &VizFlowModel::unreadableChanged);
    publish(unreadableCount_, asked->unreadableCount, &VizFlowModel::unreadableCountChanged);
    // After the pause a finished scan takes before its flip, so that the
    // start screen has settled and a stop or another scan meanwhile wins.
    const QUuid token = QUuid::createUuid();
    finishToken_ = token;
    QTimer::singleShot(environment_.flipDelay, this, [this, token, map = asked->shownMap] {
      if (finishToken_ != token || session_ || phase_.kind() != VizPhase::Kind::choose) return;
      flipToViz(map, nullptr);
    });
    return;
  }
  // A pick scans without the daemon, as when none answers.
  vizOperationalLog("volume pick in process path=" + session->path + " daemon=failed");
  const bool silent = session->silent;
  startScan(session->path, session->displayName, session->usedBytes, /*lean=*/true, silent);
  // After the scan began, which clears any earlier note: this one is its own.
  if (!silent) {
    publish(helperNote_, std::optional<std::string>(helperFailedNote(session->displayName, reason)),
            &VizFlowModel::helperNoteChanged);
  }
}

}  // namespace tw
