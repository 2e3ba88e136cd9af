// The in-process scan: the walk on a thread of its own, the 30 Hz progress
// poll, and the lean and full builds that follow the walk.

#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <thread>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizPendingSnapshot.hpp"
#include "App/Flow/VizScanStep.hpp"
#include "App/Platform/TCCPreflight.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizHeapTrim.hpp"
#include "App/Support/VizSerialQueue.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizSnapshotFileSource.hpp"
#include "Platform/PrivateFolders.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"
#include "TarnwickCore/Scan/VolumeAccounting.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int64_t secondsSince1970() { return static_cast<int64_t>(std::time(nullptr)); }

// The volume's space the walk never reached, when `path` is a volume root.
int64_t hiddenBytesOf(const std::string& path, int64_t walkedBytes) {
  if (!VolumeAccounting::isVolumeRoot(path)) return 0;
  const std::optional<VolumeStats> stats = VolumeAccounting::stats(path);
  if (!stats) return 0;
  return std::max<int64_t>(0, stats->usedBytes() - walkedBytes);
}

// A band of the lean build's meter, with the text that names it.
struct MeterBand {
  double start;
  double width;
  const char* text;
};

std::optional<MeterBand> bandOf(SnapshotWriteStage stage) {
  switch (stage) {
    case SnapshotWriteStage::directories:
      return MeterBand{0.0, 0.12, "writing folder rows\u2026"};
    case SnapshotWriteStage::files:
      return MeterBand{0.12, 0.30, "writing file rows\u2026"};
    case SnapshotWriteStage::aggregates:
      return MeterBand{0.42, 0.16, "summarizing file types\u2026"};
    case SnapshotWriteStage::directoryIndex:
      return MeterBand{0.58, 0.07, "indexing folder contents\u2026"};
    case SnapshotWriteStage::analysisIndexes:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// One scan after its walk has started: everything the scan thread needs,
// copied out of the model on the main thread.
class VizScanRun final : public VizScanRunContext {
 public:
  bool lean = false;
  std::string snapshotPath;
  std::string privacyHome;

  void run();

 private:
  // Runs `change` on the main thread while the model exists and this
  // scan's session is the installed one.
  void whileInstalled(std::function<void(VizFlowModel&)> change) const;
  bool stillCurrent() const { return liveGeneration->load() == generation; }
  void post(double fraction, const std::string& text);
  void leanBuild(const std::shared_ptr<const ScanResult>& result, const ScanProgress& walked);
  void fullBuild(const std::shared_ptr<const ScanResult>& result, const ScanProgress& walked);
  void deliver(const std::shared_ptr<const ScanResult>& result, VizNodePtr root,
               std::shared_ptr<VizPathIndex> index) const;

  std::string lastPosted_;
};

void VizScanRun::whileInstalled(std::function<void(VizFlowModel&)> change) const {
  main->post([model = model, session = session, change = std::move(change)] {
    if (model && model->session_ == session) change(*model);
  });
}

void VizScanRun::run() {
  TCCPreflight::run(
      [model = model](const std::string& name) {
        if (model) model->publish(model->askingAbout_, name, &VizFlowModel::askingAboutChanged);
      },
      *main, privacyHome);
  main->post([model = model] {
    if (model) model->publish(model->askingAbout_, std::nullopt, &VizFlowModel::askingAboutChanged);
  });

  auto result = std::make_shared<const ScanResult>(session->engine->scan(session->path));

  if (result->wasCancelled) {
    whileInstalled([silent = session->silent](VizFlowModel& flow) {
      flow.stopPolling();
      flow.session_ = nullptr;
      flow.publish(flow.buildingTree_, false, &VizFlowModel::buildingTreeChanged);
      flow.publish(flow.postWalkPhase_, std::nullopt, &VizFlowModel::postWalkPhaseChanged);
      flow.publish(flow.unreadable_, std::vector<std::string>{}, &VizFlowModel::unreadableChanged);
      flow.publish(flow.unreadableCount_, 0, &VizFlowModel::unreadableCountChanged);
      if (silent) flow.publish(flow.helperNote_, std::nullopt, &VizFlowModel::helperNoteChanged);
      flow.setPhase(VizPhase::choose());
    });
    return;
  }

  // Only while this scan is current: a late walk of a replaced scan must not
  // take readiness away from the snapshot of the scan that replaced it.
  main->post([model = model, generation = generation] {
    if (model && model->snapshotGeneration_ == generation) {
      model->publish(model->snapshotReadyFor_, std::nullopt, &VizFlowModel::snapshotReadyForChanged);
    }
  });

  session->walkSeconds = session->secondsSinceStart();
  const ScanProgress walked = session->engine->progressSnapshot();
  vizScanStepReached(VizScanStep::walked);
  if (lean) {
    leanBuild(result, walked);
  } else {
    fullBuild(result, walked);
  }
}

void VizScanRun::post(double fraction, const std::string& text) {
  if (meter) meter->set(static_cast<int64_t>(fraction * VizFlowModel::leanMeterTotal), VizFlowModel::leanMeterTotal);
  if (text == lastPosted_) return;
  lastPosted_ = text;
  whileInstalled([text](VizFlowModel& flow) {
    flow.publish(flow.buildingTree_, true, &VizFlowModel::buildingTreeChanged);
    flow.publish(flow.postWalkPhase_, std::optional<std::string>(text), &VizFlowModel::postWalkPhaseChanged);
  });
}

void VizScanRun::leanBuild(const std::shared_ptr<const ScanResult>& result, const ScanProgress& walked) {
  post(0, "preparing the snapshot\u2026");
  const int64_t now = secondsSince1970();
  const Clock::time_point writeStart = Clock::now();
  VizSnapshotFileSource::Options options;
  options.expectedScanRoot = session->path;
  options.expectedScanTime = now;
  options.mainExecutor = main;
  std::shared_ptr<VizSnapshotFileSource> source;
  VizFlowModel::snapshotWriteQueue().sync([&] {
    VizFlowModel::SnapshotFileWrite written = VizFlowModel::writeSnapshotFile(
        *result, session->path, now, /*buildIndexes=*/false,
        [this](const SnapshotWriteProgress& report) {
          const std::optional<MeterBand> band = bandOf(report.stage);
          if (!band) return;
          const double f = std::clamp(
              static_cast<double>(report.completed) / static_cast<double>(std::max<int64_t>(report.total, 1)), 0.0,
              1.0);
          post(band->start + band->width * f, band->text);
        },
        snapshotPath);
    // The full build writes it again, and tells why that failed too.
    if (!written.file) return;
    // The map reads its loose files from this very file: until its scan
    // lands, the snapshot in place is still the last map's.
    source = VizSnapshotFileSource::readingClone(snapshotPath, written.file->readClone(), options);
    // A silent scan must not replace a map of another folder by itself:
    // whether this one would is known here, before anything moves.
    session->snapshot->hold(std::move(written.file),
                            VizPendingSnapshot::holdsAnotherMap(snapshotPath, session->path));
  });
  if (!stillCurrent()) return;  // stopped or replaced: nothing of it is shown
  if (!source) {
    vizOperationalLog("lean fallback snapshot write failed \u2014 full build path=" + session->path);
    fullBuild(result, walked);
    return;
  }
  session->snapshotSeconds = secondsSince(writeStart);
  vizScanStepReached(VizScanStep::snapshotWritten);
  post(0.65, "building the folder map\u2026");

  const Clock::time_point treeStart = Clock::now();
  const double dirs = static_cast<double>(std::max<int64_t>(walked.dirs, 1));
  int64_t built = 0;
  VizNodePtr root = VizModel::buildDirectory(
      *result->root, VizModel::rootName(result->root->path), 0, false, source, built, [&](int64_t n) {
        post(0.65 + 0.25 * std::min(static_cast<double>(n) / dirs, 1.0), "building the folder map\u2026");
      });
  VizModel::appendHiddenSpace(root, hiddenBytesOf(result->root->path, result->totalBytes));
  session->treeSeconds = secondsSince(treeStart);
  vizScanStepReached(VizScanStep::mapBuilt);
  post(0.9, "indexing folder paths\u2026");

  const bool endsWithHidden = !root->children().empty() &&
                              root->children().back()->syntheticKind == VizSyntheticKind::hiddenSpace;
  const double total =
      static_cast<double>(std::max<int64_t>(1, walked.dirs + source->collectionCount() + (endsWithHidden ? 1 : 0)));
  const Clock::time_point indexStart = Clock::now();
  auto index = std::make_shared<VizPathIndex>(root, nullptr, /*includeFiles=*/false, [&](int64_t n) {
    post(0.9 + 0.1 * std::min(static_cast<double>(n) / total, 1.0), "indexing folder paths\u2026");
  });
  source->setIndex(index);
  session->pathIndexSeconds = secondsSince(indexStart);
  vizScanStepReached(VizScanStep::pathIndexed);
  if (meter) meter->set(VizFlowModel::leanMeterTotal, VizFlowModel::leanMeterTotal);
  deliver(result, std::move(root), std::move(index));
}

void VizScanRun::fullBuild(const std::shared_ptr<const ScanResult>& result, const ScanProgress& walked) {
  // The write runs beside the map; its file waits for the scan's landing.
  VizFlowModel::snapshotWriteQueue().async([result = result, scanRoot = session->path, path = snapshotPath,
                                            snapshot = session->snapshot]() mutable {
    VizFlowModel::SnapshotFileWrite written =
        VizFlowModel::writeSnapshotFile(*result, scanRoot, secondsSince1970(), /*buildIndexes=*/true, nullptr, path);
    // The write holds the walk's records longest: they go now, not when
    // the queue drops this work.
    result.reset();
    VizHeapTrim::shared().request();
    if (!written.file) {
      // The last map stays as it is; the landing of this map says why.
      vizOperationalLog("snapshot write failed path=" + scanRoot + " snapshot=" + path +
                        " error=" + VizSaveFailure::reason(written.error));
      snapshot->failed(written.error);
      return;
    }
    vizScanStepReached(VizScanStep::snapshotWritten);
    snapshot->hold(std::move(written.file), VizPendingSnapshot::holdsAnotherMap(path, scanRoot));
  });

  if (meter) meter->begin(walked.files * 3 + walked.dirs * 2);
  whileInstalled([](VizFlowModel& flow) { flow.publish(flow.buildingTree_, true, &VizFlowModel::buildingTreeChanged); });
  VizNodePtr tree = VizModel::buildTree(*result, hiddenBytesOf(result->root->path, result->totalBytes), meter.get());
  vizScanStepReached(VizScanStep::mapBuilt);
  auto index = std::make_shared<VizPathIndex>(tree, meter.get(), /*includeFiles=*/true, nullptr);
  vizScanStepReached(VizScanStep::pathIndexed);
  deliver(result, std::move(tree), std::move(index));
}

void VizScanRun::deliver(const std::shared_ptr<const ScanResult>& result, VizNodePtr root,
                         std::shared_ptr<VizPathIndex> index) const {
  VizScanSummary summary{result->unreadableRoots(), static_cast<int64_t>(result->erroredDirs.size()),
                         result->rootIdentity};
  main->post([model = model, session = session, root = std::move(root), index = std::move(index),
              summary = std::move(summary)] {
    if (model) model->finish(session, root, index, summary);
  });
}

void VizFlowModel::startScan(const std::string& path, const std::string& displayName,
                             std::optional<int64_t> usedBytes, bool lean, bool silent) {
  VizScanSession::Road road;
  road.engine = std::make_shared<ScanEngine>(ScanEngine::defaultSkipPaths(path));
  auto session = std::make_shared<VizScanSession>(path, displayName, usedBytes, std::move(road), silent);
  session->snapshot = std::make_shared<VizPendingSnapshot>(snapshotWriteQueue());
  begin(session);

  stopPolling();
  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(1000 / 30);
  connect(pollTimer_, &QTimer::timeout, this, [this] {
    if (session_ && !session_->silent && session_->engine) {
      publish(progress_, session_->engine->progressSnapshot(), &VizFlowModel::progressChanged);
    }
  });
  pollTimer_->start();

  auto run = std::make_shared<VizScanRun>();
  static_cast<VizScanRunContext&>(*run) = scanRunContext(session);
  run->lean = lean;
  run->snapshotPath = environment_.snapshotPath;
  run->privacyHome = environment_.privacyHome;
  std::thread([run] { run->run(); }).detach();
}

VizFlowModel::SnapshotFileWrite VizFlowModel::writeSnapshotFile(const ScanResult& result, const std::string& scanRoot,
                                                                int64_t now, bool buildIndexes,
                                                                const SnapshotWriteProgressCallback& progress,
                                                                const std::string& snapshotPath) {
  SnapshotFileWrite written;
  try {
    // Decided before anything is made: a link on the way that the user
    // (or the system) did not place leads no folder anywhere.
    const platform::HeldFolder folder =
        platform::openPrivateDataFolder(std::filesystem::path(snapshotPath).parent_path().string());
    if (!folder.folder) {
      written.error = folder.error;
      return written;
    }
    // A finished file may wait for its scan's landing while the next one
    // is written: each has a name of its own.
    auto temporary = std::make_unique<SnapshotTemporaryFile>(
        snapshotPath + ".tmp." + std::to_string(::getpid()) + "." + randomUUIDString(), snapshotPath);
    SnapshotStore store(temporary->path(), /*readOnly=*/false);
    store.write(result, scanRoot, now, buildIndexes, progress);
    store.close();
    written.file = std::move(temporary);
  } catch (const SnapshotStoreError& e) {
    written.error = e.systemError();
  } catch (...) {
    // Nothing the system said: the error stays 0.
  }
  return written;
}

VizFlowModel::SnapshotLanding VizFlowModel::persistSnapshot(const ScanResult& result, const std::string& scanRoot,
                                                            int64_t now, bool buildIndexes,
                                                            const SnapshotWriteProgressCallback& progress,
                                                            const std::string& snapshotPath,
                                                            const std::function<bool()>& stillWanted) {
  std::unique_ptr<SnapshotTemporaryFile> temporary =
      writeSnapshotFile(result, scanRoot, now, buildIndexes, progress, snapshotPath).file;
  if (!temporary) return SnapshotLanding::failed;
  try {
    const int error = temporary->moveIntoPlace(stillWanted);
    // A moved file lets go of its descriptor; that the folder's flush
    // failed afterwards does not undo the move.
    if (temporary->descriptor() < 0) return SnapshotLanding::moved;
    return error == ECANCELED ? SnapshotLanding::dropped : SnapshotLanding::failed;
  } catch (...) {
    return SnapshotLanding::failed;
  }
}

VizSerialQueue& VizFlowModel::snapshotWriteQueue() {
  static VizSerialQueue* const queue = new VizSerialQueue("snapshot-write");
  return *queue;
}

VizScanRunContext VizFlowModel::scanRunContext(const VizScanSessionPtr& session) {
  VizScanRunContext context;
  context.model = this;
  context.session = session;
  context.generation = snapshotGeneration_;
  context.liveGeneration = liveGeneration_;
  context.main = main_;
  context.meter = buildMeter_;
  return context;
}

}  // namespace tw
