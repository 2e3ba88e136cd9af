// The end of every scan road: finish(), the stored scan statistics, and the
// snapshot landing that makes a root ready for analysis.

#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizPendingSnapshot.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizHeapTrim.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "Platform/RealFolder.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"
#include "TarnwickCore/Scan/ScanStats.hpp"

namespace tw {
namespace {

constexpr std::string_view doNotOfferKey = "tw.ai.doNotOffer";

}  // namespace

std::string VizFlowModel::formatSeconds(const std::optional<double>& seconds) {
  if (!seconds) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", *seconds);
  return text;
}

void VizFlowModel::finish(const VizScanSessionPtr& session, VizNodePtr root, std::shared_ptr<VizPathIndex> index,
                          std::optional<VizScanSummary> summary) {
  if (!session || session_ != session) return;
  stopPolling();
  session_ = nullptr;
  administratorScan_.reset();
  publish(buildingTree_, false, &VizFlowModel::buildingTreeChanged);
  publish(postWalkPhase_, std::nullopt, &VizFlowModel::postWalkPhaseChanged);
  publish(unreadable_, summary ? summary->unreadableRoots : std::vector<std::string>{},
          &VizFlowModel::unreadableChanged);
  publish(unreadableCount_, summary ? summary->erroredCount : int64_t{0}, &VizFlowModel::unreadableCountChanged);

  if (!root || !index) {
    if (session->snapshot) session->snapshot->drop();
    if (session->silent) publish(helperNote_, std::nullopt, &VizFlowModel::helperNoteChanged);
    setPhase(VizPhase::choose());
    return;
  }

  vizOperationalLog("scan phases path=" + session->path + " walk=" + formatSeconds(session->walkSeconds) +
                    " snapshot=" + formatSeconds(session->snapshotSeconds) +
                    " restoreDirs=" + formatSeconds(session->restoreSeconds) +
                    " tree=" + formatSeconds(session->treeSeconds) +
                    " pathIndex=" + formatSeconds(session->pathIndexSeconds));
  // A silent scan has no pause in which to be stopped: its statistics are
  // kept at once. A visible one's wait for its map to be shown.
  std::optional<ScanStats> stats = measureScanStatistics(*session);
  if (session->silent && stats) stats->save(*environment_.preferences, session->path);

  const bool elevated = session->client || session->legacyElevated;
  // A provider saved behind the keyring's lock is set up: nothing to offer.
  const bool offer = providerConfigured_ || providerLocked_
                         ? false
                         : !environment_.preferences->boolean(doNotOfferKey).value_or(false);
  // A stop before the flip puts back the tree of the same root that this
  // one replaces.
  std::optional<CompletedTree> replaced;
  for (const CompletedTree& entry : completed_) {
    if (entry.path == session->path) replaced = entry;
  }
  const bool wasElevated = elevatedScans_.count(session->path) != 0;

  if (session->silent && session->snapshot) {
    prescannedRoots_.insert(session->path);
    prescanOffer_ = offer;
    vizOperationalLog("prescan finished path=" + session->path);
    parkPrescan(session, std::move(root), std::move(index), summary ? summary->rootIdentity : std::nullopt);
    VizHeapTrim::shared().request();
    return;
  }

  keepTree(session->path, root, index, summary ? summary->rootIdentity : std::nullopt);
  // The walk's records and the build's scratch are gone, and a replaced
  // tree of the same root with them.
  VizHeapTrim::shared().request();

  const bool changedElevation =
      elevated ? elevatedScans_.insert(session->path).second : elevatedScans_.erase(session->path) > 0;
  if (changedElevation) emit elevatedScansChanged();

  if (session->silent) {
    prescannedRoots_.insert(session->path);
    prescanOffer_ = offer;
    vizOperationalLog("prescan finished path=" + session->path);
    return;
  }

  // The pause is set up before anyone hears of it: a stop at its very
  // start finds it.
  const QUuid token = QUuid::createUuid();
  finishToken_ = token;
  landing_ = Landing{token, session, snapshotGeneration_, std::move(replaced), wasElevated, std::move(stats)};
  publish(aiOfferVisible_, offer, &VizFlowModel::aiOfferVisibleChanged);
  publish(finishingScan_, true, &VizFlowModel::finishingScanChanged);
  if (finishToken_ != token) return;  // stopped at once
  QTimer::singleShot(environment_.flipDelay, this, [this, token, root] {
    if (finishToken_ != token) return;
    publish(finishingScan_, false, &VizFlowModel::finishingScanChanged);
    QPointer<VizFlowModel> self(this);
    flipToViz(root, [self, token] { return self && self->finishToken_ == token; });
    // The map is shown (no stop reaches this scan any more): its snapshot
    // becomes the last map, and its timings pace the next scan of its root.
    if (!landing_ || landing_->token != token) return;
    const Landing landed = std::move(*landing_);
    landing_.reset();
    if (landed.stats) landed.stats->save(*environment_.preferences, landed.session->path);
    landSnapshot(landed.session->snapshot, landed.session->path, landed.generation);
  });
}

void VizFlowModel::abandonLanding() {
  if (!landing_) return;
  const Landing abandoned = std::move(*landing_);
  landing_.reset();
  const std::string& path = abandoned.session->path;
  if (abandoned.session->snapshot) abandoned.session->snapshot->drop();
  std::vector<CompletedTree> trees = completed_;
  std::erase_if(trees, [&](const CompletedTree& entry) { return entry.path == path; });
  if (abandoned.replaced) trees.push_back(*abandoned.replaced);
  completed_ = std::move(trees);
  emit completedChanged();
  const bool elevated = elevatedScans_.count(path) != 0;
  if (elevated != abandoned.wasElevated) {
    if (abandoned.wasElevated) elevatedScans_.insert(path);
    else elevatedScans_.erase(path);
    emit elevatedScansChanged();
  }
  publish(aiOfferVisible_, false, &VizFlowModel::aiOfferVisibleChanged);
  vizOperationalLog("scan stopped before its map was shown path=" + path);
}

void VizFlowModel::landSnapshot(const std::shared_ptr<VizPendingSnapshot>& snapshot, const std::string& scanRoot,
                                int64_t generation) {
  if (!snapshot) return;
  snapshot->land([live = liveGeneration_, generation] { return live->load() == generation; },
                 [main = main_, self = QPointer<VizFlowModel>(this), scanRoot, generation,
                  path = environment_.snapshotPath](bool moved, int error) {
                   if (!moved) {
                     // The map on screen is not saved: the user hears where
                     // and why, and which saved map stays (read here, on the
                     // write queue, where no replacement runs meanwhile).
                     VizSaveFailure failure{scanRoot, std::filesystem::path(path).parent_path().string(), error,
                                            VizPendingSnapshot::mapRootAt(path), {}};
                     if (error == ELOOP) {
                       failure.detail =
                           platform::refusedLinkOnTheWay(failure.folder, ::geteuid()).value_or(std::string());
                     }
                     main->post([self, failure = std::move(failure), path] {
                       vizOperationalLog("snapshot not moved into place path=" + failure.scanRoot + " snapshot=" +
                                         path + " error=" + failure.why() +
                                         " kept=" + failure.keptRoot.value_or("none"));
                       if (self) self->publish(self->saveFailure_, failure, &VizFlowModel::saveFailureChanged);
                     });
                     return;
                   }
                   // The file indexes of a lean write are built now, in the
                   // background; a full write has them and is ready at once.
                   main->post([self, scanRoot, generation, path] {
                     if (!self) return;
                     // Another map is the last map now: an older failure
                     // no longer speaks of what is kept.
                     self->publish(self->saveFailure_, std::nullopt, &VizFlowModel::saveFailureChanged);
                     self->snapshotDidLand(scanRoot, generation, /*indexesReady=*/false, path);
                   });
                 });
}

void VizFlowModel::parkPrescan(const VizScanSessionPtr& session, VizNodePtr root,
                               std::shared_ptr<VizPathIndex> index, std::optional<ScanRootIdentity> rootIdentity) {
  dropParkedPrescan();
  parkedPrescan_ = ParkedPrescan{CompletedTree{session->path, std::move(root), std::move(index), rootIdentity},
                                 session->snapshot, snapshotGeneration_, session->client != nullptr};
  // Nothing else is there to keep: the prescan is the last map at once.
  if (!session->snapshot->replacesAnotherMap()) landParkedPrescan(session->path);
}

void VizFlowModel::landParkedPrescan(const std::string& path) {
  if (!parkedPrescan_ || parkedPrescan_->tree.path != path) return;
  ParkedPrescan parked = std::move(*parkedPrescan_);
  parkedPrescan_.reset();
  keepTree(path, parked.tree.root, parked.tree.index, parked.tree.rootIdentity);
  const bool changedElevation =
      parked.elevated ? elevatedScans_.insert(path).second : elevatedScans_.erase(path) > 0;
  if (changedElevation) emit elevatedScansChanged();
  landSnapshot(parked.snapshot, path, snapshotGeneration_);
  vizOperationalLog("prescan became the last map path=" + path);
}

void VizFlowModel::dropParkedPrescan() {
  if (!parkedPrescan_) return;
  parkedPrescan_->snapshot->drop();
  parkedPrescan_.reset();
}

void VizFlowModel::keepTree(const std::string& path, VizNodePtr root, std::shared_ptr<VizPathIndex> index,
                            std::optional<ScanRootIdentity> rootIdentity) {
  std::vector<CompletedTree> trees = completed_;
  std::erase_if(trees, [&](const CompletedTree& entry) { return entry.path == path; });
  trees.push_back(CompletedTree{path, std::move(root), std::move(index), rootIdentity});
  completed_ = std::move(trees);
  emit completedChanged();
}

std::optional<ScanStats> VizFlowModel::measureScanStatistics(const VizScanSession& session) const {
  const ScanProgress walked = session.engine ? session.engine->progressSnapshot() : progress_;
  if (walked.dirs <= 0 || walked.bytes <= 0) return std::nullopt;
  ScanStats stats;
  stats.dirs = walked.dirs;
  stats.files = walked.files;
  stats.bytes = walked.bytes;
  if (session.walkSeconds && *session.walkSeconds > 0) stats.duration = session.walkSeconds;
  if (session.walkSeconds) stats.buildSeconds = std::max(0.0, session.secondsSinceStart() - *session.walkSeconds);
  return stats;
}

void VizFlowModel::snapshotDidLand(const std::string& scanRoot, int64_t generation, bool indexesReady,
                                   const std::string& snapshotPath) {
  if (generation != snapshotGeneration_) return;
  if (indexesReady) {
    markSnapshotReady(scanRoot, snapshotPath);
    return;
  }
  std::thread([model = QPointer<VizFlowModel>(this), main = main_, scanRoot, generation, snapshotPath] {
    const auto start = std::chrono::steady_clock::now();
    const bool ready = SnapshotStore::ensureFileIndexesAtomically(snapshotPath);
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    main->post([model, scanRoot, generation, snapshotPath, ready, seconds = std::string(seconds)] {
      if (!model || model->snapshotGeneration_ != generation) return;
      vizOperationalLog("snapshot background indexes path=" + scanRoot + " seconds=" + seconds +
                        " ready=" + (ready ? "true" : "false"));
      if (ready) model->markSnapshotReady(scanRoot, snapshotPath);
    });
  }).detach();
}

void VizFlowModel::markSnapshotReady(const std::string& scanRoot, const std::string& snapshotPath) {
  publish(snapshotReadyFor_, std::optional<std::string>(scanRoot), &VizFlowModel::snapshotReadyForChanged);
  environment_.prewarmPreflight(snapshotPath);
}

}  // namespace tw
