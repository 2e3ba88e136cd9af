#include "App/Flow/VizFlowModel.hpp"

#include <QTimer>

#include <algorithm>

#include "App/Flow/VizPendingSnapshot.hpp"
#include "App/Support/VizEventLoopExecutor.hpp"
#include "App/Tree/VizPathIndex.hpp"

namespace tw {

VizFlowModel::VizFlowModel(VizFlowEnvironment environment, QObject* parent)
    : QObject(parent),
      environment_(environment.completed()),
      main_(std::make_shared<VizEventLoopExecutor>()),
      liveGeneration_(std::make_shared<std::atomic<int64_t>>(0)),
      buildMeter_(std::make_shared<BuildMeter>()),
      finishToken_(QUuid::createUuid()),
      metal_(environment_.metal),
      broker_(environment_.broker) {
  refreshProviderStatus();
}

// What was not shown by now never becomes the last map.
VizFlowModel::~VizFlowModel() {
  if (session_ && session_->snapshot) session_->snapshot->drop();
  if (landing_ && landing_->session->snapshot) landing_->session->snapshot->drop();
  if (parkedPrescan_) parkedPrescan_->snapshot->drop();
}

int64_t VizFlowModel::advanceGeneration() {
  snapshotGeneration_ += 1;
  liveGeneration_->store(snapshotGeneration_);
  environment_.cancelPreflight();
  publish(snapshotReadyFor_, std::nullopt, &VizFlowModel::snapshotReadyForChanged);
  return snapshotGeneration_;
}

void VizFlowModel::begin(VizScanSessionPtr session) {
  if (session_ && session_->silent) session_->cancel();
  // A replaced scan runs to its end unseen: its snapshot never lands.
  if (session_ && session_->snapshot) session_->snapshot->drop();
  if (!session->silent) {
    prescannedRoots_.erase(session->path);
    if (parkedPrescan_ && parkedPrescan_->tree.path == session->path) dropParkedPrescan();
    // A note speaks of the attempt that left it: whatever scan the user
    // starts now, by whichever road, is another one.
    publish(helperNote_, std::nullopt, &VizFlowModel::helperNoteChanged);
  }
  session_ = session;
  administratorScan_.reset();
  advanceGeneration();
  publish(progress_, ScanProgress{}, &VizFlowModel::progressChanged);
  publish(buildingTree_, false, &VizFlowModel::buildingTreeChanged);
  publish(postWalkPhase_, std::nullopt, &VizFlowModel::postWalkPhaseChanged);
  buildMeter_->reset();
  publish(aiOfferVisible_, false, &VizFlowModel::aiOfferVisibleChanged);
  if (!dropResultsSessions()) {
    // The shown session's clean goes on, off the map, to its end.
    retireCleaning(resultsSession_);
    publish(resultsSession_, nullptr, &VizFlowModel::resultsSessionChanged);
    dropResultsSessions();
  }
  environment_.clearUndo();
  if (!session->silent) setPhase(VizPhase::scanning(session));
}

void VizFlowModel::cancelScan() {
  if (session_) {
    session_->cancel();
    // A stopped scan that is past its walk still writes; its snapshot must
    // not take the place of the last complete one, nor be marked ready.
    if (session_->snapshot) session_->snapshot->drop();
    snapshotGeneration_ += 1;
    liveGeneration_->store(snapshotGeneration_);
  }
  abandonLanding();
  stopPolling();
  session_ = nullptr;
  administratorScan_.reset();
  finishToken_ = QUuid::createUuid();
  publish(finishingScan_, false, &VizFlowModel::finishingScanChanged);
  setPhase(VizPhase::choose());
}

void VizFlowModel::scanAnother() {
  // A clean that runs keeps the map: its removals land on this tree.
  if (!dropResultsSessions()) return;
  abandonLanding();
  stopPolling();
  session_ = nullptr;
  finishToken_ = QUuid::createUuid();
  publish(finishingScan_, false, &VizFlowModel::finishingScanChanged);
  publish(aiOfferVisible_, false, &VizFlowModel::aiOfferVisibleChanged);
  setPhase(VizPhase::choose());
}

VizNodePtr VizFlowModel::cachedRoot(const std::string& path) const {
  for (auto entry = completed_.rbegin(); entry != completed_.rend(); ++entry) {
    if (entry->path == path) return entry->root;
  }
  return nullptr;
}

std::shared_ptr<VizPathIndex> VizFlowModel::pathIndex(const std::string& forRoot) const {
  for (auto entry = completed_.rbegin(); entry != completed_.rend(); ++entry) {
    if (entry->path == forRoot) return entry->index;
  }
  return nullptr;
}

std::optional<ScanRootIdentity> VizFlowModel::rootIdentity(const std::string& forRoot) const {
  for (auto entry = completed_.rbegin(); entry != completed_.rend(); ++entry) {
    if (entry->path == forRoot) return entry->rootIdentity;
  }
  return std::nullopt;
}

void VizFlowModel::stopPolling() {
  if (!pollTimer_) return;
  pollTimer_->stop();
  pollTimer_->deleteLater();
  pollTimer_ = nullptr;
}

}  // namespace tw
