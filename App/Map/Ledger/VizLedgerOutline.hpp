// VizLedgerOutline: the list inside the ledger column.
//
// One 32 pt row per node, largest first: a disclosure for folders and
// collections, an icon, the name, the size and a thin bar coloured like
// the node on the map, comparing the node with its siblings only. Rows are
// where the user ticks nodes for a batch deletion (the bridge's
// checkedNodes, shared with the stage and the selection strip), browses
// into folders, previews files, drags a row out and opens a menu of file
// actions.
//
// flatten() walks the listed nodes and, below each expanded one, its
// children in VizLedgerSort order; the stripe alternates over the whole
// walk. The expansion set and the Shift-click anchor are the outline's own
// state: they start empty and survive every change of the listed nodes.
//
// Clicks (Ctrl stands in for the Command key):
//   plain click   a file or the inert row: select; an expandable row:
//                 expand or collapse; a virtual or synthetic row without
//                 contents: nothing; an empty real folder: Quick Look
//   Ctrl / Shift  select: Ctrl toggles the row and makes it the anchor,
//                 Shift ticks the range between anchor and row
//   double click  drill the stage into the row, else open a real file
//   empty space   clear the selection
//
// A dragged row carries kNodeMimeType (the node's id as decimal text) and,
// for a real item, its file URL so that a file manager takes it; other rows
// carry the path as text. The drag also sets the bridge's
// draggedLedgerNode, which the Trash chip consumes.
//
// The list shows whole rows only: it is floor(height / 32) rows tall; the
// strip below it (less than a row) is empty space. With capToContent the
// outline is no taller than its rows plus the rule above them.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Tree/VizNode.hpp"

class QListView;
class QMenu;
class QMimeData;

namespace tw {

class VizStageBridge;
class VizLedgerList;
class VizLedgerListModel;

struct VizLedgerRow {
  VizNodePtr node;
  int depth = 0;
  bool stripe = false;
  double frac = 0;  // bytes over the largest sibling's, 0...1
};

// What a row shows and offers, derived from the node and the bridge.
struct VizLedgerRowFacts {
  bool expandable = false;  // children, or children still to load
  bool isExpanded = false;
  bool selected = false;    // the node is checked
  bool covered = false;     // an ancestor is checked
  bool canBrowse = false;   // not inert, and has children or lazy ones
  bool canDelete = false;   // may be deleted alone
  int selectionCount = 0;   // entries in checkedNodes
};

enum class VizLedgerMenuAction {
  divider,
  zoomIn,
  open,
  showInFinder,
  quickLook,
  getInfo,
  copy,
  copyPath,
  deleteOne,
  deleteSelection,
};

struct VizLedgerMenuEntry {
  VizLedgerMenuAction action = VizLedgerMenuAction::divider;
  std::string title;  // empty for a divider
  bool destructive = false;

  friend bool operator==(const VizLedgerMenuEntry&, const VizLedgerMenuEntry&) = default;
};

class VizLedgerOutline final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 32;
  // The rule above the list and the space under it.
  static constexpr int kDividerHeight = 1;
  static constexpr int kDividerGap = 4;
  static constexpr const char* kNodeMimeType = "application/x-quillmoor-ledger-node";

  VizLedgerOutline(VizStageBridge& bridge, std::string scanRoot, QWidget* parent = nullptr);
  ~VizLedgerOutline() override;

  // The listed nodes, already ordered (VizLedgerView::listed).
  void setTopKids(VizNodes kids);
  const VizNodes& topKids() const noexcept { return topKids_; }
  void setCapToContent(bool cap);
  bool capToContent() const noexcept { return capToContent_; }

  std::vector<VizLedgerRow> flatten() const;
  // The rows on screen (the last flatten()).
  const std::vector<VizLedgerRow>& rows() const noexcept { return rows_; }
  VizLedgerRowFacts facts(const VizLedgerRow& row) const;
  // Whether `node` may be deleted alone (the deletion gate asks the disk):
  // not inert, not virtual, still attached, and accepted by the gate for
  // `scanRoot` (a synthetic node as its folder followed by "/…").
  static bool deletable(const VizNode& node, const std::string& scanRoot);
  bool canDelete(const VizNode& node) const { return deletable(node, scanRoot_); }

  const std::set<int64_t>& expanded() const noexcept { return expanded_; }
  std::optional<int64_t> anchorID() const noexcept { return anchorID_; }

  // ---- Row actions ----------------------------------------------------------
  void toggleExpand(const VizNodePtr& node);
  void select(const VizNodePtr& node, const std::vector<VizLedgerRow>& rows, Qt::KeyboardModifiers modifiers);
  void primaryClick(const VizNodePtr& node, Qt::KeyboardModifiers modifiers);
  void doubleClick(const VizNodePtr& node);
  void hoverRow(const VizNodePtr& node, bool over);
  // A click that no row takes.
  void clickOutsideRows();

  // The size bar's colour: the map's fill for the node.
  QColor barTint(const VizNode& node) const;

  // The context menu of a row, as a table (none for an inert row) and as
  // a menu whose items run their actions.
  static std::vector<VizLedgerMenuEntry> menuEntries(const VizNode& node, const VizLedgerRowFacts& facts);
  QMenu* contextMenu(const VizNodePtr& node, QWidget* parent);
  void runMenuAction(VizLedgerMenuAction action, const VizNodePtr& node);

  // What a drag of `node` carries; sets nothing on the bridge.
  static QMimeData* dragData(const VizNode& node);
  // The node id a drag carries, if it is one of ours.
  static std::optional<int64_t> draggedNodeId(const QMimeData& data);
  // A drag of `node` begins (sets the bridge's draggedLedgerNode).
  void dragStart(const VizNodePtr& node);

  // The list view (tests and the column's focus handling).
  QListView* list() const noexcept;
  // Height of the list proper: whole rows only.
  static int listHeight(int available);

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void rebuild();
  void layoutList();

  VizStageBridge& bridge_;
  const std::string scanRoot_;
  VizNodes topKids_;
  bool capToContent_ = false;
  std::set<int64_t> expanded_;
  std::optional<int64_t> anchorID_;
  std::vector<VizLedgerRow> rows_;
  VizLedgerListModel* model_ = nullptr;
  VizLedgerList* list_ = nullptr;
};

}  // namespace tw
