/*
 * Shows the ledger's rows in a list view and turns mouse input on them into calls on the stage
 * bridge. New top nodes, a new cap, an expansion or collapse and a new tree version all lead to
 * rebuild(), which flattens the tree into rows_ and resets the model to the new count. The model
 * holds just that count; the delegate and the mouse handlers look rows up in rows_ by row number,
 * so both must change together. Ticks live in the bridge, and their signal merely repaints the
 * viewport.
 */
#include "App/Map/Ledger/VizLedgerOutline.hpp"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFileInfo>
#include <QHelpEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "App/Map/Ledger/VizLedgerOutlineRow.hpp"
#include "App/Map/Ledger/VizLedgerSort.hpp"
#include "App/Platform/DesktopOpen.hpp"
#include "App/Platform/FinderGetInfo.hpp"
#include "App/Stage/VizMenuItem.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Tree/VizInfoSize.hpp"
#include "App/Tree/VizPalette.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"

namespace tw {

// ---- Model, delegate, list ----------------------------------------------------------------------

// The flattened rows as a flat list; the delegate reads the outline's rows.
class VizLedgerListModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  // A full reset even when the count is unchanged, because the same row numbers may now stand for
  // other nodes.
  void setCount(int count) {
    beginResetModel();
    count_ = count;
    endResetModel();
  }
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : count_; }
  // Empty for every role: painting and tooltips go to the outline's rows by row number instead.
  QVariant data(const QModelIndex&, int) const override { return {}; }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
  }

 private:
  int count_ = 0;
};

// Turns raw mouse events into row actions. A press records its node and then becomes a disclosure
// toggle, a drag or, on release over the same node, a click; dragged_ and pressOnDisclosure_ keep
// one press from counting twice.
class VizLedgerList final : public QListView {
 public:
  explicit VizLedgerList(VizLedgerOutline& outline) : QListView(&outline), outline_(outline) {
    setFrameShape(QFrame::NoFrame);
    // Qt's own selection stays off: ticks come from the bridge's checkedNodes and are painted by
    // the delegate.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);  // stops on whole rows
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hidden bar still holds the scroll position, which rebuild() reads and puts back.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    // Without tracking, moves arrive only while a button is held, and the hover would not follow
    // the pointer.
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setFocusPolicy(Qt::NoFocus);
  }

  std::optional<int64_t> hovered() const { return hovered_; }

  // Null where no row lies. The pointer is returned by value, so the node outlives a rebuild that
  // replaces rows_.
  VizNodePtr nodeAt(QPoint at) const {
    const QModelIndex index = indexAt(at);
    const auto& rows = outline_.rows();
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows.size())) return nullptr;
    return rows[static_cast<size_t>(index.row())].node;
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    // Press state is renewed for every button, so that nothing left from an earlier press affects
    // this one.
    press_ = nodeAt(at);
    pressAt_ = at;
    dragged_ = false;
    pressOnDisclosure_ = false;
    if (event->button() != Qt::LeftButton) return;
    if (!press_) {
      outline_.clickOutsideRows();
      return;
    }
    const QRect cell = visualRect(indexAt(at));
    const auto row = std::find_if(outline_.rows().begin(), outline_.rows().end(),
                                  [&](const VizLedgerRow& r) { return r.node == press_; });
    const int depth = row != outline_.rows().end() ? row->depth : 0;
    const bool expandable = !press_->children().empty() || press_->lazyChildCount() > 0;
    // The target is larger than the glyph, by 3 px on the left and right and 9 px above and below.
    if (expandable && VizLedgerRowLook::disclosureRect(cell, depth).adjusted(-3, -9, 3, 9).contains(at)) {
      // Set so that the release does not count as a click as well, which would toggle the row
      // straight back.
      pressOnDisclosure_ = true;
      const VizNodePtr node = press_;
      outline_.toggleExpand(node);
    }
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    setHovered(nodeAt(at));
    if (!(event->buttons() & Qt::LeftButton) || !press_ || dragged_ || pressOnDisclosure_) return;
    // Small movements during a click stay under Qt's drag distance and leave the press a click.
    if ((at - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // Set before exec(), which runs until the drop, so that later moves of the same press start no
    // second drag and its release is no click.
    dragged_ = true;
    const VizNodePtr node = press_;
    // The bridge must know the node before exec(), since a drop is handled before that call
    // returns.
    outline_.dragStart(node);
    // Qt deletes the drag object when the drag is over, and the drag owns its mime data.
    auto* drag = new QDrag(this);
    drag->setMimeData(VizLedgerOutline::dragData(*node));
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    // Empties press_ whichever button was released, and keeps the node for the tests below.
    const VizNodePtr pressed = std::exchange(press_, nullptr);
    if (event->button() != Qt::LeftButton || !pressed || dragged_ || pressOnDisclosure_) return;
    // Compares nodes, not row numbers: if the rows were rebuilt since the press, another node that
    // moved under the pointer is not clicked.
    if (nodeAt(event->position().toPoint()) != pressed) return;
    outline_.primaryClick(pressed, event->modifiers());
  }

  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // Qt sends press, release, double click, release, so the first click has already acted by now:
    // a double click on a collapsed folder toggles it and then drills into it.
    const VizNodePtr node = nodeAt(event->position().toPoint());
    if (!node) return;
    press_ = nullptr;  // the release that follows is no click
    outline_.doubleClick(node);
  }

  bool viewportEvent(QEvent* event) override {
    // Answered here because the model has no tooltip data; returning true ends the event before
    // the base class sees it.
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      if (const VizNodePtr node = nodeAt(help->pos())) {
        QToolTip::showText(help->globalPos(), QString::fromStdString(node->path), viewport());
      } else {
        QToolTip::hideText();
      }
      return true;
    }
    return QListView::viewportEvent(event);
  }

  void leaveEvent(QEvent* event) override {
    // No move event follows once the pointer is outside, so the last row would otherwise stay
    // highlighted.
    setHovered(nullptr);
    QListView::leaveEvent(event);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    const VizNodePtr node = nodeAt(event->pos());
    if (!node) return;
    if (QMenu* menu = outline_.contextMenu(node, this)) {
      // popup() returns at once, so no code here is left to delete the menu; it deletes itself on
      // closing.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(event->globalPos());
    }
  }

 private:
  // Acts only when the id changes, and reports the old row's end before the new row's start. If
  // the old node is already gone, its end is not reported.
  void setHovered(const VizNodePtr& node) {
    const std::optional<int64_t> id = node ? std::optional<int64_t>(node->id) : std::nullopt;
    if (id == hovered_) return;
    if (VizNodePtr old = hoveredNode_.lock()) outline_.hoverRow(old, false);
    hovered_ = id;
    hoveredNode_ = node;
    if (node) outline_.hoverRow(node, true);
    viewport()->update();
  }

  VizLedgerOutline& outline_;
  // Node of the current press; null when the press hit no row, and after a release or double
  // click.
  VizNodePtr press_;
  QPoint pressAt_;
  bool dragged_ = false;
  bool pressOnDisclosure_ = false;
  std::optional<int64_t> hovered_;
  // Weak, so that hovering does not keep a node alive after its tree is replaced.
  std::weak_ptr<VizNode> hoveredNode_;
};

namespace {

class RowDelegate final : public QStyledItemDelegate {
 public:
  RowDelegate(VizLedgerOutline& outline, VizLedgerList& list) : QStyledItemDelegate(&list), outline_(outline), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& rows = outline_.rows();
    // rebuild() replaces rows_ before the model's count, so a row number can briefly lie past the
    // end.
    if (index.row() < 0 || index.row() >= static_cast<int>(rows.size())) return;
    const VizLedgerRow& row = rows[static_cast<size_t>(index.row())];
    const bool hovering = list_.hovered() == row.node->id;
    vizPaintLedgerRow(*painter, option.rect, row, outline_.facts(row), hovering, outline_.barTint(*row.node));
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // Only the height matters: a vertical list stretches its items to the viewport's width.
    return {1, VizLedgerOutline::kRowHeight};
  }

 private:
  VizLedgerOutline& outline_;
  VizLedgerList& list_;
};

// A synthetic node carries its folder's path, so the gate is asked about something inside that
// folder: "/a/b" becomes "/a/b/…".
std::string guardPath(const VizNode& node) { return node.syntheticKind ? node.path + "/\u2026" : node.path; }

QUrl fileUrl(const VizNode& node) { return QUrl::fromLocalFile(QString::fromStdString(node.path)); }

}  // namespace

// ---- Outline ------------------------------------------------------------------------------------

VizLedgerOutline::VizLedgerOutline(VizStageBridge& bridge, std::string scanRoot, QWidget* parent)
    : QWidget(parent), bridge_(bridge), scanRoot_(std::move(scanRoot)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Model, list and delegate all have Qt parents that delete them, so the destructor has nothing
  // to free.
  model_ = new VizLedgerListModel(this);
  auto* list = new VizLedgerList(*this);
  list->setModel(model_);
  list->setItemDelegate(new RowDelegate(*this, *list));
  list_ = list;
  // Ticks change colours but not rows, so a repaint is enough; a new tree version can change
  // children and their order and needs the rebuild below.
  connect(&bridge_, &VizStageBridge::checkedNodesChanged, this, [this] { list_->viewport()->update(); });
  connect(&bridge_, &VizStageBridge::treeVersionChanged, this, [this] { rebuild(); });
  layoutList();
}

VizLedgerOutline::~VizLedgerOutline() = default;

QListView* VizLedgerOutline::list() const noexcept { return list_; }

void VizLedgerOutline::setTopKids(VizNodes kids) {
  topKids_ = std::move(kids);
  rebuild();
}

void VizLedgerOutline::setCapToContent(bool cap) {
  if (cap == capToContent_) return;
  capToContent_ = cap;
  rebuild();
}

// Walks depth first: a node is followed by its expanded children, one level deeper, before its
// next sibling. An expanded id whose node has no loaded children adds no further rows.
std::vector<VizLedgerRow> VizLedgerOutline::flatten() const {
  std::vector<VizLedgerRow> out;
  bool stripe = false;
  const int64_t version = bridge_.treeVersion();
  const std::function<void(const VizNodes&, int)> walk = [&](const VizNodes& group, int depth) {
    int64_t largest = 0;
    for (const VizNodePtr& node : group) largest = std::max(largest, node->bytes);
    // Siblings of 800, 200 and 0 bytes get 1, 0.25 and 0. Below 2 bytes the divisor is 1, so a
    // group of empty nodes does not divide by zero.
    const double denominator = largest < 2 ? 1.0 : static_cast<double>(largest);
    for (const VizNodePtr& node : group) {
      out.push_back({node, depth, stripe, static_cast<double>(std::max<int64_t>(node->bytes, 0)) / denominator});
      stripe = !stripe;
      if (expanded_.count(node->id) && !node->children().empty())
        walk(VizLedgerSort::children(*node, version), depth + 1);
    }
  };
  walk(topKids_, 0);
  return out;
}

VizLedgerRowFacts VizLedgerOutline::facts(const VizLedgerRow& row) const {
  const VizNode& node = *row.node;
  const auto& checked = bridge_.checkedNodes();
  VizLedgerRowFacts f;
  const bool hasContents = !node.children().empty() || node.lazyChildCount() > 0;
  f.expandable = hasContents;
  f.isExpanded = expanded_.count(node.id) > 0;
  f.selected = checked.count(&node) > 0;
  // Climbs the parents and stops at the first ticked one. A node may be both selected and covered;
  // the row's background then shows it as selected.
  for (VizNodePtr above = node.parent(); above && !f.covered; above = above->parent())
    f.covered = checked.count(above.get()) > 0;
  // An inert row with contents can still expand in the list, but it offers no zoom.
  f.canBrowse = !node.isInert && hasContents;
  f.selectionCount = static_cast<int>(checked.size());
  // canDelete asks the disk; the menu fills it in when it is opened.
  return f;
}

bool VizLedgerOutline::deletable(const VizNode& node, const std::string& scanRoot) {
  // The gate comes last, so the disk is asked only for nodes that pass the flag tests. A node
  // without a parent, such as the root, fails before that.
  return !node.isInert && !node.isVirtual && node.parent() && PathGuard::isDeletable(guardPath(node), scanRoot);
}

// ---- Actions ------------------------------------------------------------------------------------

void VizLedgerOutline::toggleExpand(const VizNodePtr& node) {
  if (!node) return;
  // erase() tells whether the id was there, so one call both tests and collapses. Expanded
  // descendants keep their ids in the set and are open again when this row next expands.
  if (expanded_.erase(node->id)) {
    rebuild();
    return;
  }
  if (node->children().empty() && node->lazyChildCount() > 0) {
    // The callback may run after the outline is destroyed, so it holds a guarded pointer and the
    // id. If the load fails, the row stays collapsed.
    QPointer<VizLedgerOutline> self(this);
    const int64_t id = node->id;
    node->ensureChildrenLoaded([self, id](bool loaded) {
      // Every ask waits for the same load; the first to hear of it expands.
      if (!self || !loaded || !self->expanded_.insert(id).second) return;
      // A new version re-sorts, and the signal rebuilds the rows.
      self->bridge_.setTreeVersion(self->bridge_.treeVersion() + 1);
    });
    return;
  }
  expanded_.insert(node->id);
  rebuild();
}

void VizLedgerOutline::select(const VizNodePtr& node, const std::vector<VizLedgerRow>& rows,
                              Qt::KeyboardModifiers modifiers) {
  if (!node) return;
  // An inert row can't be ticked; with any modifier, a click on it clears the ticks and leaves the
  // anchor alone.
  if (node->isInert) {
    bridge_.clearChecked();
    return;
  }
  VizStageBridge::CheckedNodes checked = bridge_.checkedNodes();
  if (modifiers & Qt::ControlModifier) {
    // erase() returns 0 for a node that was not ticked, so this line unticks or ticks. The anchor
    // moves to the row either way.
    if (!checked.erase(node.get())) checked.emplace(node.get(), node);
    anchorID_ = node->id;
    bridge_.setCheckedNodes(std::move(checked));
    return;
  }
  if ((modifiers & Qt::ShiftModifier) && anchorID_) {
    // Searches by id, because the anchor's row may have been collapsed away or left the tree since
    // it was set. If either end is missing, the click falls through to a plain selection.
    const auto position = [&rows](int64_t id) {
      return std::find_if(rows.begin(), rows.end(), [id](const VizLedgerRow& r) { return r.node->id == id; });
    };
    const auto from = position(*anchorID_);
    const auto to = position(node->id);
    if (from != rows.end() && to != rows.end()) {
      // Puts the upper row first, so ranges work in both directions: anchor at row 5 and a click
      // on row 2 give rows 2 to 5.
      const auto [low, high] = std::minmax(from, to);
      VizStageBridge::CheckedNodes range;
      for (auto it = low; it != high + 1; ++it) {
        if (!it->node->isInert) range.emplace(it->node.get(), it->node);
      }
      // Replaces the earlier ticks and leaves the anchor in place, so the next range starts from
      // the same row: with the anchor at 3, Shift on 6 gives 3 to 6, then Shift on 1 gives 1 to 3.
      bridge_.setCheckedNodes(std::move(range));
      return;
    }
  }
  // Reached by a plain selection and by Shift without a usable anchor; this row becomes the only
  // tick and the new anchor.
  bridge_.setCheckedNodes({{node.get(), node}});
  anchorID_ = node->id;
}

void VizLedgerOutline::primaryClick(const VizNodePtr& node, Qt::KeyboardModifiers modifiers) {
  if (!node) return;
  // Modifiers come before the node's kind, so Ctrl or Shift on a folder ticks it instead of
  // expanding it.
  if (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) {
    select(node, rows_, modifiers);
  } else if (node->isFile || node->isInert) {
    select(node, rows_, modifiers);
  } else if (!node->children().empty() || node->lazyChildCount() > 0) {
    toggleExpand(node);
  } else if (node->isVirtual || node->syntheticKind) {
    // Nothing inside and nothing on disk to show.
  } else {
    bridge_.setPreviewPath(node->path);
  }
}

void VizLedgerOutline::doubleClick(const VizNodePtr& node) {
  if (!node) return;
  if (!node->isInert && (!node->children().empty() || node->lazyChildCount() > 0)) {
    bridge_.drillTo(node);
  } else if (!node->isInert && !node->isVirtual && !node->syntheticKind && node->isFile) {
    vizOpenUrl(fileUrl(*node));
  }
}

void VizLedgerOutline::hoverRow(const VizNodePtr& node, bool over) {
  // The system data row has nothing the map could highlight.
  if (node && !node->isInert) bridge_.setLedgerHover(node, over);
}

void VizLedgerOutline::clickOutsideRows() { bridge_.clearChecked(); }

void VizLedgerOutline::dragStart(const VizNodePtr& node) { bridge_.draggedLedgerNode = node; }

QColor VizLedgerOutline::barTint(const VizNode& node) const {
  VizRGB rgb;
  VizStageCoordinator* stage = bridge_.coordinator();
  // Without a stage or palette the bar falls back to the node's base colour.
  if (stage && stage->palette()) {
    rgb = stage->palette()->style(node).fill;
  } else {
    rgb = vizBaseColor(node);
  }
  return QColor::fromRgbF(std::clamp(rgb.r, 0.0f, 1.0f), std::clamp(rgb.g, 0.0f, 1.0f), std::clamp(rgb.b, 0.0f, 1.0f));
}

// ---- Menu ---------------------------------------------------------------------------------------

std::vector<VizLedgerMenuEntry> VizLedgerOutline::menuEntries(const VizNode& node, const VizLedgerRowFacts& facts) {
  using A = VizLedgerMenuAction;
  std::vector<VizLedgerMenuEntry> items;
  if (node.isInert) return items;
  const VizLedgerMenuEntry divider{A::divider, {}, false};
  if (facts.canBrowse) {
    items.push_back({A::zoomIn, "Zoom In", false});
    items.push_back(divider);
  }
  items.push_back({A::open, "Open", false});
  items.push_back({A::showInFinder, "Show in File Manager", false});
  items.push_back({A::quickLook, "Quick Look", false});
  items.push_back({A::getInfo, "Get Info", false});
  items.push_back(divider);
  if (!node.isVirtual && !node.syntheticKind) items.push_back({A::copy, "Copy", false});
  items.push_back({A::copyPath, "Copy Path", false});
  // The batch entry needs this row to be ticked and at least one more: three ticks with this row
  // among them give "Delete 3 Selected", while a menu on an unticked row has no batch entry.
  const bool several = facts.selected && facts.selectionCount >= 2;
  // One divider precedes the delete group, whether it holds the single entry, the batch entry or
  // both.
  if (facts.canDelete) {
    items.push_back(divider);
    items.push_back({A::deleteOne, "Delete", true});
  } else if (several) {
    items.push_back(divider);
  }
  if (several)
    items.push_back({A::deleteSelection, "Delete " + std::to_string(facts.selectionCount) + " Selected", true});
  return items;
}

QMenu* VizLedgerOutline::contextMenu(const VizNodePtr& node, QWidget* parent) {
  if (!node) return nullptr;
  const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const VizLedgerRow& r) { return r.node == node; });
  // A node without a row gets a temporary one; facts() reads only its node, so the other values
  // don't matter.
  VizLedgerRowFacts f = facts(row != rows_.end() ? *row : VizLedgerRow{node, 0, false, 0});
  // Must come before menuEntries(), which leaves out "Delete" while this is false. facts() runs
  // for each painted row and is the wrong place to ask the disk.
  f.canDelete = canDelete(*node);
  const std::vector<VizLedgerMenuEntry> entries = menuEntries(*node, f);
  if (entries.empty()) return nullptr;
  auto* menu = new QMenu(parent);
  // The tree or the outline may go away while the menu is open. Weak references turn a late choice
  // into nothing and don't keep the node alive.
  QPointer<VizLedgerOutline> self(this);
  const std::weak_ptr<VizNode> weak = node;
  for (const VizLedgerMenuEntry& entry : entries) {
    if (entry.action == VizLedgerMenuAction::divider) {
      menu->addSeparator();
      continue;
    }
    // The action is captured by value because the entries are gone by the time an item is chosen.
    // The menu owns the item.
    auto* item = new VizMenuItem(QString::fromStdString(entry.title), [self, weak, action = entry.action] {
      if (const VizNodePtr target = weak.lock(); self && target) self->runMenuAction(action, target);
    }, menu);
    item->setProperty("destructive", entry.destructive);
    menu->addAction(item);
  }
  return menu;
}

void VizLedgerOutline::runMenuAction(VizLedgerMenuAction action, const VizNodePtr& node) {
  if (!node) return;
  using A = VizLedgerMenuAction;
  switch (action) {
    case A::divider:
      return;
    case A::zoomIn:
      bridge_.drillTo(node);
      return;
    case A::open:
      vizOpenUrl(fileUrl(*node));
      return;
    case A::showInFinder:
      vizShowInFileManager(node->path);
      return;
    case A::quickLook:
      bridge_.setPreviewPath(node->path);
      return;
    case A::getInfo:
      FinderGetInfo::show(node->path, vizMeasuredFolderBytes(*node));
      return;
    case A::copy: {
      QClipboard* clipboard = QGuiApplication::clipboard();
      clipboard->clear();
      auto* data = new QMimeData;
      // A file URL rather than text, so that a file manager can paste the file itself. The
      // clipboard takes ownership of the data.
      data->setUrls({fileUrl(*node)});
      clipboard->setMimeData(data);
      return;
    }
    case A::copyPath: {
      QClipboard* clipboard = QGuiApplication::clipboard();
      clipboard->clear();
      clipboard->setText(QString::fromStdString(node->path));
      return;
    }
    case A::deleteOne:
      if (VizStageCoordinator* stage = bridge_.coordinator()) stage->deleteAnimated(node);
      return;
    case A::deleteSelection:
      // Takes no node: the batch is what is ticked in the bridge, not the clicked row.
      bridge_.deleteChecked();
      return;
  }
}

// ---- Drag ---------------------------------------------------------------------------------------

QMimeData* VizLedgerOutline::dragData(const VizNode& node) {
  auto* data = new QMimeData;
  // Id 42 travels as the text "42", which draggedNodeId() parses back.
  data->setData(QString::fromLatin1(kNodeMimeType), QByteArray::number(static_cast<qlonglong>(node.id)));
  const QString path = QString::fromStdString(node.path);
  // A synthetic stand-in is marked as a file but carries its folder's path;
  // handing that folder to a file manager would move the wrong thing.
  const bool bucket = node.isFile && QFileInfo(path).isDir();
  if (!node.isInert && !bucket && !path.isEmpty()) {
    data->setUrls({QUrl::fromLocalFile(path)});
  } else {
    data->setText(path);
  }
  return data;
}

std::optional<int64_t> VizLedgerOutline::draggedNodeId(const QMimeData& data) {
  const QString type = QString::fromLatin1(kNodeMimeType);
  if (!data.hasFormat(type)) return std::nullopt;
  bool ok = false;
  const qlonglong id = data.data(type).toLongLong(&ok);
  // Text that is not a whole number in range counts as no node.
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(id);
}

// ---- Layout and painting ------------------------------------------------------------------------

int VizLedgerOutline::listHeight(int available) { return std::max(available, 0) / kRowHeight * kRowHeight; }

QSize VizLedgerOutline::sizeHint() const {
  // Ten rows give 10 * 32 + 1 + 4 = 325 px.
  return {240, static_cast<int>(rows_.size()) * kRowHeight + kDividerHeight + kDividerGap};
}

void VizLedgerOutline::rebuild() {
  // Read before the model reset, which can lose the position, and put back after it; the bar
  // clamps a value beyond its range.
  const int scroll = list_->verticalScrollBar()->value();
  rows_ = flatten();
  model_->setCount(static_cast<int>(rows_.size()));
  list_->verticalScrollBar()->setValue(scroll);
  // With the cap, five rows allow at most 5 * 32 + 5 = 165 px; without it the limit is lifted
  // again.
  setMaximumHeight(capToContent_ ? static_cast<int>(rows_.size()) * kRowHeight + kDividerHeight + kDividerGap
                                 : QWIDGETSIZE_MAX);
  // The size hint depends on the row count, so the parent's layout has to ask for it again.
  updateGeometry();
  list_->viewport()->update();
}

void VizLedgerOutline::layoutList() {
  const int top = kDividerHeight + kDividerGap;
  // At a height of 240 px, 235 are left under the rule: seven rows take 224, and clicks on the
  // last 11 reach the outline itself.
  list_->setGeometry(0, top, width(), listHeight(height() - top));
}

void VizLedgerOutline::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutList();
}

void VizLedgerOutline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRectF(0, 0, width(), kDividerHeight), vizWhite(0.10));
}

void VizLedgerOutline::mousePressEvent(QMouseEvent* event) {
  // The strip under the last whole row, and the rule: no row takes it.
  if (event->button() == Qt::LeftButton) clickOutsideRows();
}

}  // namespace tw
