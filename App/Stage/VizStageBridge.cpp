/*
 * Holds the state that the stage and the screens around it share, and passes screen requests on to
 * the coordinator. Most setters go through one helper that stores a value and signals when it
 * differs, so listeners hear of changes and not of repeats. Ledger hover takes a longer path:
 * entering a row reaches the stage at once, while leaving waits on a timer. Requests that need the
 * coordinator do nothing while none is set.
 */
#include "App/Stage/VizStageBridge.hpp"

#include <utility>

#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Tree/VizModel.hpp"

namespace tw {

namespace {

// Stores `value` in `field` and announces it when it differs.
template <typename T, typename Announce>
void publish(T& field, T value, Announce announce) {
  // Stopping on equal values also ends loops in which a slot sets the same value again.
  if (field == value) return;
  // Stored before the announcement, so a slot that reads the property back sees the new value.
  field = std::move(value);
  announce();
}

// Compared field by field; the record itself defines no equality.
bool sameDrag(const std::optional<VizDragState>& a, const std::optional<VizDragState>& b) {
  // Two absent drags are equal, an absent and a present one are not; past this line both can be
  // dereferenced.
  if (!a || !b) return !a && !b;
  return a->nodeName == b->nodeName && a->bytes == b->bytes && a->location == b->location && a->corner == b->corner;
}

}  // namespace

// ---- VizFrameBridge -----------------------------------------------------------

VizFrameBridge::VizFrameBridge(QObject* parent) : QObject(parent) {}

void VizFrameBridge::setLabels(std::vector<VizLabel> labels) {
  publish(labels_, std::move(labels), [this] { emit labelsChanged(); });
}

void VizFrameBridge::setFps(int fps) {
  publish(fps_, fps, [this] { emit fpsChanged(); });
}

void VizFrameBridge::setStageDrag(std::optional<VizDragState> drag) {
  if (sameDrag(stageDrag_, drag)) return;
  stageDrag_ = std::move(drag);
  emit stageDragChanged();
}

void VizFrameBridge::setGlassEtch(std::optional<VizGlassEtch> etch) {
  publish(glassEtch_, std::move(etch), [this] { emit glassEtchChanged(); });
}

// ---- VizStageBridge -------------------------------------------------------------

VizStageBridge::VizStageBridge(QObject* parent) : QObject(parent), frame_(new VizFrameBridge(this)) {
  ledgerHoverWork_.setSingleShot(true);
  ledgerHoverWork_.setInterval(kLedgerLeaveDelayMs);
  connect(&ledgerHoverWork_, &QTimer::timeout, this, &VizStageBridge::finishLedgerLeave);
}

VizStageBridge::~VizStageBridge() = default;

VizStageCoordinator* VizStageBridge::coordinator() const noexcept {
  // The unchecked cast relies on setCoordinator, which accepts nothing but a VizStageCoordinator.
  return static_cast<VizStageCoordinator*>(coordinator_.data());
}

void VizStageBridge::setCoordinator(VizStageCoordinator* coordinator) { coordinator_ = coordinator; }

void VizStageBridge::setDrillRoot(VizNodePtr node) {
  // Nodes are compared by pointer, so a change inside the same node is not announced here.
  publish(drillRoot_, std::move(node), [this] { emit drillRootChanged(); });
}

void VizStageBridge::setHoverNode(VizNodePtr node) {
  publish(hoverNode_, std::move(node), [this] { emit hoverNodeChanged(); });
}

void VizStageBridge::setTreeVersion(int64_t version) {
  publish(treeVersion_, version, [this] { emit treeVersionChanged(); });
}

void VizStageBridge::setTrashedBytes(int64_t bytes) {
  publish(trashedBytes_, bytes, [this] { emit trashedBytesChanged(); });
}

void VizStageBridge::setRemedyBytes(std::optional<int64_t> bytes) {
  publish(remedyBytes_, bytes, [this] { emit remedyBytesChanged(); });
}

void VizStageBridge::setPreviewPath(std::optional<std::string> path) {
  publish(previewPath_, std::move(path), [this] { emit previewPathChanged(); });
}

void VizStageBridge::setDragOverTrash(bool over) {
  publish(dragOverTrash_, over, [this] { emit dragOverTrashChanged(); });
}

void VizStageBridge::setTrashInbound(bool inbound) {
  publish(trashInbound_, inbound, [this] { emit trashInboundChanged(); });
}

void VizStageBridge::setDenied(std::optional<VizDeniedState> denied) {
  publish(denied_, std::move(denied), [this] { emit deniedChanged(); });
}

void VizStageBridge::setShowFps(bool show) {
  publish(showFps_, show, [this] { emit showFpsChanged(); });
}

void VizStageBridge::setCheckedNodes(CheckedNodes nodes) {
  publish(checkedNodes_, std::move(nodes), [this] { emit checkedNodesChanged(); });
}

void VizStageBridge::setLedgerHover(const VizNodePtr& node, bool over) {
  if (over) {
    // Moving from row A to row B within the delay: A's leave starts the timer, B's enter stops it,
    // and the stage goes from A to B without a null between them.
    ledgerHoverWork_.stop();
    ledgerLeaveNode_.reset();
    ledgerHoverNode_ = node;
    if (VizStageCoordinator* stage = coordinator()) stage->setLedgerHover(node);
    return;
  }
  // A late leave of a row that is no longer the hovered one must not cancel
  // the pending leave of the row that is, or that row would stay lit.
  const VizNodePtr stored = ledgerHoverNode_.lock();
  // A hovered node that has been freed ends here too, as does a null node, so neither starts the
  // timer.
  if (!stored || stored != node) return;
  ledgerLeaveNode_ = node;
  ledgerHoverWork_.start();
}

void VizStageBridge::finishLedgerLeave() {
  const VizNodePtr leaving = ledgerLeaveNode_.lock();
  ledgerLeaveNode_.reset();
  // The references are weak, so the row's node may be gone by now; the hover is cleared only if
  // both still name the same living node.
  if (!leaving || ledgerHoverNode_.lock() != leaving) return;
  ledgerHoverNode_.reset();
  if (VizStageCoordinator* stage = coordinator()) stage->setLedgerHover(nullptr);
}

void VizStageBridge::drillTo(const VizNodePtr& node) {
  VizStageCoordinator* stage = coordinator();
  // Checked before the node is dereferenced below; inert nodes cannot be entered.
  if (!stage || !node || node->isInert) return;
  VizNodePtr target = VizModel::collapsedLooseCollection(*node);
  if (!target) target = node;
  // Children not loaded yet count as well: an empty child list with a lazy count of 5 can be
  // entered, one with 0 cannot.
  if ((target->children().empty() && target->lazyChildCount() <= 0) || target == stage->drillRoot()) return;
  // The screen may still hold nodes of a tree the stage no longer shows.
  VizNodePtr at = node;
  while (at && at != stage->root()) at = at->parent();
  // The walk went past the topmost parent without meeting the stage's root; a stage that has no
  // root ends here as well.
  if (!at) return;
  // The stage gets the node as it was passed in; the collapsed target served only for the checks
  // above.
  stage->drill(node);
}

void VizStageBridge::deleteChecked() {
  VizStageCoordinator* stage = coordinator();
  if (!stage) return;
  // A separate list keeps the batch steady if the checked set changes while the stage works on it.
  // Its order is the map's, not the order of checking.
  VizNodes nodes;
  nodes.reserve(checkedNodes_.size());
  for (const auto& entry : checkedNodes_) nodes.push_back(entry.second);
  stage->deleteBatch(nodes);
}

void VizStageBridge::checkAll(const VizNodes& nodes) {
  for (const VizNodePtr& node : nodes) {
    if (!node) continue;
    // Keyed by address, so a node checked twice keeps one entry. The signal follows each stored
    // node: a list of three with one null emits it twice.
    checkedNodes_[node.get()] = node;
    emit checkedNodesChanged();
  }
}

void VizStageBridge::clearChecked() {
  if (checkedNodes_.empty()) return;
  checkedNodes_.clear();
  emit checkedNodesChanged();
}

void VizStageBridge::markFirstFramePresented() {
  // Later calls stop here, so the performance interval is ended once per bridge.
  if (firstFramePresented_) return;
  firstFramePresented_ = true;
  emit firstFramePresentedChanged();
  vizPerformanceLog().endInterval("Viz Stage First Frame");
}

}  // namespace tw
