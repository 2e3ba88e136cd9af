// VizStageBridge and VizFrameBridge: what the map screen sees of the stage.
//
// The stage is driven by its GL view and frame timer; the map screen's
// widgets around it only observe. The stage bridge carries stage-level
// state (drill root, hover, checked nodes, Trash feedback, Quick Look path,
// the latest denial) and takes the screen's requests back to the stage
// through its weak `coordinator()`, which is null once the stage is gone;
// every caller then does nothing. The frame bridge, owned by the stage
// bridge, carries what the frame loop refreshes many times a second: name
// pills, the etched treemap title, the label following a dragged map
// element and the frame rate. Widgets showing per-frame state connect to
// the frame bridge, the others to the stage bridge.
//
// Published fields emit their change signal after the new value is stored,
// and only when the value changed (labels, etch, drag and denial by value,
// nodes by identity), so a frame that changed nothing wakes no widget.
// Plain fields are public members and announce nothing.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "App/Stage/VizStageGestureTypes.hpp"
#include "App/Stage/VizStageTypes.hpp"
#include "App/Tree/VizNode.hpp"
#include "Platform/VolumeStatistics.hpp"

namespace tw {

class VizStageCoordinator;

class VizFrameBridge final : public QObject {
  Q_OBJECT

 public:
  explicit VizFrameBridge(QObject* parent = nullptr);

  const std::vector<VizLabel>& labels() const noexcept { return labels_; }
  // Stored and announced only when unequal under VizLabel's equality.
  void setLabels(std::vector<VizLabel> labels);

  int fps() const noexcept { return fps_; }
  void setFps(int fps);

  // Set while a map element is dragged, absent otherwise.
  const std::optional<VizDragState>& stageDrag() const noexcept { return stageDrag_; }
  void setStageDrag(std::optional<VizDragState> drag);

  const std::optional<VizGlassEtch>& glassEtch() const noexcept { return glassEtch_; }
  void setGlassEtch(std::optional<VizGlassEtch> etch);

  // The frame-rate chip's GPU text ("OpenGL 3.3", "OpenGL 4.x"); empty
  // until the stage's GL context exists.
  std::string gpuTier;

 signals:
  void labelsChanged();
  void fpsChanged();
  void stageDragChanged();
  void glassEtchChanged();

 private:
  std::vector<VizLabel> labels_;
  int fps_ = 0;
  std::optional<VizDragState> stageDrag_;
  std::optional<VizGlassEtch> glassEtch_;
};

class VizStageBridge final : public QObject {
  Q_OBJECT

 public:
  // Delay before a ledger row's leave reaches the stage, so that moving
  // from one row to the next sends no "no hover" in between.
  static constexpr int kLedgerLeaveDelayMs = 60;

  explicit VizStageBridge(QObject* parent = nullptr);
  ~VizStageBridge() override;

  VizFrameBridge& frame() noexcept { return *frame_; }
  const VizFrameBridge& frame() const noexcept { return *frame_; }

  // The stage's coordinator, null when none exists (any more).
  VizStageCoordinator* coordinator() const noexcept;
  void setCoordinator(VizStageCoordinator* coordinator);

  // ---- Published ------------------------------------------------------------

  const VizNodePtr& drillRoot() const noexcept { return drillRoot_; }
  void setDrillRoot(VizNodePtr node);

  const VizNodePtr& hoverNode() const noexcept { return hoverNode_; }
  void setHoverNode(VizNodePtr node);

  int64_t treeVersion() const noexcept { return treeVersion_; }
  void setTreeVersion(int64_t version);

  int64_t trashedBytes() const noexcept { return trashedBytes_; }
  void setTrashedBytes(int64_t bytes);

  bool firstFramePresented() const noexcept { return firstFramePresented_; }

  const std::optional<int64_t>& remedyBytes() const noexcept { return remedyBytes_; }
  void setRemedyBytes(std::optional<int64_t> bytes);

  const std::optional<std::string>& previewPath() const noexcept { return previewPath_; }
  void setPreviewPath(std::optional<std::string> path);

  bool dragOverTrash() const noexcept { return dragOverTrash_; }
  void setDragOverTrash(bool over);

  bool trashInbound() const noexcept { return trashInbound_; }
  void setTrashInbound(bool inbound);

  // The latest refused press, for the map screen's placard; the screen
  // clears it once the placard was shown.
  const std::optional<VizDeniedState>& denied() const noexcept { return denied_; }
  void setDenied(std::optional<VizDeniedState> denied);

  bool showFps() const noexcept { return showFps_; }
  void setShowFps(bool show);

  // Keyed by node identity.
  using CheckedNodes = std::unordered_map<const VizNode*, VizNodePtr>;
  const CheckedNodes& checkedNodes() const noexcept { return checkedNodes_; }
  // Replaces the set; announced when the set of nodes differs.
  void setCheckedNodes(CheckedNodes nodes);

  // ---- Requests from the map screen -------------------------------------------

  // A ledger row (or name pill) reports the pointer entering (`over`) or
  // leaving the row of `node`. Entering reaches the stage at once; leaving
  // reaches it kLedgerLeaveDelayMs later unless another row was entered or
  // the same row re-entered meanwhile. A leave of a node other than the one
  // stored changes nothing.
  void setLedgerHover(const VizNodePtr& node, bool over);
  // Drills the stage to `node` (the breadcrumbs, the ledger, the menu).
  // Nothing happens for an inert node, for one whose shown stand-in (its
  // collapsed loose files, else itself) has nothing to show or is already
  // the drill root, or for a node outside the stage's tree.
  void drillTo(const VizNodePtr& node);
  // Hands every checked node, in the set's order, to the stage's batch
  // deletion. The set is left to the stage, which forgets the nodes that
  // left the tree.
  void deleteChecked();
  // Adds each node (one announcement per insertion, none for an empty list).
  void checkAll(const VizNodes& nodes);
  // Empties the set; announces only when it was not empty.
  void clearChecked();
  // The stage's first frame was presented: sets firstFramePresented and ends
  // the "Viz Stage First Frame" interval, once.
  void markFirstFramePresented();

  // ---- Plain fields ---------------------------------------------------------------

  // The counters of the volume, read when the stage was made, when the tree
  // root is its mount point.
  std::optional<platform::FileSystemStatistics> rootVolumeStats;
  // The root's bytes when the stage was made.
  int64_t initialRootBytes = 0;
  // The Trash chip's frame in the stage view's points; empty while hidden.
  QRectF trashFrame;
  std::weak_ptr<VizNode> draggedLedgerNode;
  // Counts denials, so that two denials of one node differ.
  int64_t deniedSeq = 0;
  // Called first on Escape; true means the map screen handled it.
  std::function<bool()> onEscape;

 signals:
  void drillRootChanged();
  void hoverNodeChanged();
  void treeVersionChanged();
  void trashedBytesChanged();
  void firstFramePresentedChanged();
  void remedyBytesChanged();
  void previewPathChanged();
  void dragOverTrashChanged();
  void trashInboundChanged();
  void deniedChanged();
  void showFpsChanged();
  void checkedNodesChanged();

 private:
  void finishLedgerLeave();

  VizFrameBridge* frame_;  // child object
  QPointer<QObject> coordinator_;

  VizNodePtr drillRoot_;
  VizNodePtr hoverNode_;
  int64_t treeVersion_ = 0;
  int64_t trashedBytes_ = 0;
  bool firstFramePresented_ = false;
  std::optional<int64_t> remedyBytes_;
  std::optional<std::string> previewPath_;
  bool dragOverTrash_ = false;
  bool trashInbound_ = false;
  std::optional<VizDeniedState> denied_;
  bool showFps_ = false;
  CheckedNodes checkedNodes_;

  std::weak_ptr<VizNode> ledgerHoverNode_;
  std::weak_ptr<VizNode> ledgerLeaveNode_;  // the node a pending leave is for
  QTimer ledgerHoverWork_;
};

}  // namespace tw
