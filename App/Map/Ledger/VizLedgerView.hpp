// VizLedgerView: the ledger column beside the map.
//
// The column always says what lies inside the place the user looks at:
// the node under the pointer on the stage (the bridge's hover node) or,
// when there is none, the level the stage is drilled into (the drill root,
// else the map's root). It keeps no state of its own beyond the outline's
// view state; everything it shows is re-derived from the bridge and the
// flow model whenever either announces a change.
//
// Files mode, top to bottom:
//   trail      the breadcrumb trail (no back pill in the treemap, which
//              has its own) with the action row above the crumbs and the
//              selection strip at their end. The column makes one; a trail
//              made elsewhere around actionsHost() and selectionStrip()
//              takes its place through setTrail().
//   warning    "N folders couldn't be read — not counted here"; a click
//              sets the bridge's remedyBytes to 0.
//   note       the empty note when nothing is listed.
//   outline    VizLedgerOutline over the listed nodes.
// Results mode (the flow model holds a results session): the action row
// and the results content (setResultsContent) take the place of all four;
// the outline's expansion is forgotten. In both modes the feed (setFeed)
// and the bottom row (the long-click switch and the Trash chip,
// setBottomRow) follow.
//
// The action row is made by a factory (setStageActions), once for each
// place it appears in: the trail in files mode, the head of the column in
// results mode. Until the analysis and duplicate chips exist the default
// row holds "New Scan" alone.
//
// The slots take ownership of the widgets they are given; a widget given
// again replaces (and deletes) the previous one. The map screen creates
// the column, sizes it (the width given here, or setLedgerWidth) and tells
// it the scene.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

#include "App/Stage/VizStageTypes.hpp"
#include "App/Tree/VizNode.hpp"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tw {

class VizBreadcrumbTrail;
class VizFlowModel;
class VizLedgerOutline;
class VizSelectionStrip;
class VizStageBridge;

class VizLedgerView final : public QWidget {
  Q_OBJECT

 public:
  // `model` may be null (no unreadable folders, never results mode).
  VizLedgerView(VizStageBridge& bridge, VizNodePtr rootNode, VizFlowModel* model, VizSceneID scene, int width,
                QWidget* parent = nullptr);
  ~VizLedgerView() override;

  // The nodes to list for `node` (the focus): its ordered `children`,
  // except that a real childless node other than `base` lists itself; an
  // inert or synthetic childless node, or the base itself, lists nothing.
  static VizNodes listed(const VizNodePtr& node, const VizNodePtr& base, const VizNodes& children);
  // The sentence shown for `node` when nothing is listed.
  static std::string emptyNote(const VizNode& node);
  // The unreadable-folders text for `count` (count >= 1).
  static std::string unreadableText(int64_t count);

  void setScene(VizSceneID scene);
  VizSceneID scene() const noexcept { return scene_; }
  void setLedgerWidth(int width);

  // ---- Slots for the views of other screens' parts ------------------------
  // Puts `trail` in the first row, in place of the column's own trail
  // (which is deleted). `trail` must have adopted actionsHost() and
  // selectionStrip() already; the column owns it from now on.
  void setTrail(QWidget* trail);
  // Makes one action row (a widget the caller lays out, parentless).
  using ActionsFactory = std::function<QWidget*()>;
  // Replaces the action row's factory and rebuilds the row; an empty
  // factory restores the default row.
  void setStageActions(ActionsFactory factory);
  // The results-mode content under the action row (clean strip, panel).
  void setResultsContent(QWidget* content);
  // The analysis feed, under the outline in both modes.
  void setFeed(QWidget* feed);
  // Whether the feed is showing: the outline then stops below its rows.
  void setFeedShowing(bool showing);
  // The bottom row (long-click switch, Trash chip).
  void setBottomRow(QWidget* row);

  QWidget* trail() const noexcept { return trail_; }
  // The row the trail shows above its crumbs; holds the files-mode actions.
  QWidget* actionsHost() const noexcept { return actionsHost_; }
  VizSelectionStrip* selectionStrip() const noexcept { return strip_; }
  // The action row of the current mode.
  QWidget* stageActions() const noexcept { return actions_; }

  // ---- Derived state (read by tests and the map screen) ---------------------
  VizNodePtr base() const;
  VizNodePtr focus() const;
  const VizNodes& listedNodes() const noexcept { return listed_; }
  bool resultsMode() const noexcept { return resultsMode_; }
  VizLedgerOutline* outline() const noexcept { return outline_; }
  // The unreadable-folders line; hidden when it does not apply.
  QAbstractButton* unreadableLine() const noexcept { return unreadable_; }
  QLabel* emptyNoteLabel() const noexcept { return note_; }

  // Re-derives everything from the bridge and the model; connected to
  // their change signals, public for callers that changed a node in place.
  void refresh();

 private:
  void applyMode();
  void rebuildActions();
  QWidget* defaultActions();
  void makeOutline();
  static void replaceSlot(QPointer<QWidget>& slot, QWidget* widget, QVBoxLayout* layout);

  VizStageBridge& bridge_;
  VizNodePtr rootNode_;
  QPointer<VizFlowModel> model_;
  VizSceneID scene_;
  bool resultsMode_ = false;
  bool feedShowing_ = false;
  VizNodes listed_;

  ActionsFactory actionsFactory_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* filesPane_ = nullptr;
  QVBoxLayout* filesLayout_ = nullptr;
  QWidget* resultsPane_ = nullptr;
  QVBoxLayout* resultsLayout_ = nullptr;
  QPointer<QWidget> trail_;
  QWidget* actionsHost_ = nullptr;  // owned by the trail
  QHBoxLayout* actionsHostLayout_ = nullptr;
  QWidget* resultsHead_ = nullptr;
  QHBoxLayout* resultsHeadLayout_ = nullptr;
  VizSelectionStrip* strip_ = nullptr;  // owned by the trail
  QAbstractButton* unreadable_ = nullptr;
  QLabel* note_ = nullptr;
  VizLedgerOutline* outline_ = nullptr;
  QPointer<QWidget> actions_;
  QPointer<QWidget> resultsContent_;
  QPointer<QWidget> feed_;
  QPointer<QWidget> bottomRow_;
  QVBoxLayout* resultsContentLayout_ = nullptr;
  QVBoxLayout* feedLayout_ = nullptr;
  QVBoxLayout* bottomLayout_ = nullptr;
};

}  // namespace tw
