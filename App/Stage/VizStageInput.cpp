// The stage's input: hover, click, drill, preview, hold to delete, drag to
// the Trash, keys, pinch steps and the context menu.
#include <sys/stat.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QUrl>
#include <QWindow>
#include <cmath>
#include <thread>
#include <utility>

#include "App/Platform/DesktopOpen.hpp"
#include "App/Platform/FinderGetInfo.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/VizDeleteGesture.hpp"
#include "App/Stage/VizMenuItem.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Stage/VizStageSurface.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Support/VizMainThread.hpp"
#include "App/Tree/VizInfoSize.hpp"
#include "App/Tree/VizModel.hpp"
#include "Platform/Preferences.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"

namespace tw {

namespace {

// A press shows nothing for this long, so that a click never flickers a
// charge; a protected node is refused a little later than that.
constexpr double kChargeDelay = 0.35;
// Tested in holdTick, which returns early when the long-click preference is off; a press on a
// protected node then passes without a denial.
constexpr double kDenialDelay = 0.45;
// Travel from the press point, in points, beyond which a press is a drag.
constexpr double kDragSlop = 8;
// The Trash chip catches drops this far outside its frame.
constexpr double kTrashZoneMargin = 12;
// Read anew at the start of each press; a missing value counts as off.
constexpr const char* kLongClickDeleteKey = "tw.gesture.longClickDelete";

// Children that are known but not yet loaded count too, since drill loads them on demand.
bool hasChildrenToShow(const VizNode& node) { return !node.children().empty() || node.lazyChildCount() > 0; }

// Rectangles include their minimum edges and exclude their maximum ones.
bool rectContains(const QRectF& rect, QPointF point) {
  return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() && point.y() < rect.bottom();
}

// stat follows symbolic links: a link to a folder counts as a folder, and a link whose target is
// gone gives false.
bool isExistingNonDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Follows a press that began on a name pill: the pill's own widget may not
// see the release, so the whole application is watched until the next
// left button press or release.
class LabelPressMonitor final : public QObject {
 public:
  using Handler = std::function<void(QEvent::Type, QWindow*, QPointF globalPosition)>;

  explicit LabelPressMonitor(Handler handler) : handler_(std::move(handler)) {}

  // Returns false on every path, so the watched events still reach their receivers; the monitor
  // listens and takes nothing.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A mouse event reaches the window first and then its widgets; the
    // window's copy alone is looked at.
    if (!watched->isWindowType()) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove) {
      return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // A move event has no button of its own, so the set of held buttons is asked. For a press or
    // release it is the button that changed, because a released one is no longer in that set.
    const bool left =
        type == QEvent::MouseMove ? (mouse->buttons() & Qt::LeftButton) != 0 : mouse->button() == Qt::LeftButton;
    if (left) handler_(type, static_cast<QWindow*>(watched), mouse->globalPosition());
    return false;
  }

 private:
  Handler handler_;
};

}  // namespace

// ---- Settings read at every press ------------------------------------------------

void VizStageCoordinator::setInputSettings(std::shared_ptr<platform::Preferences> preferences, VizDebug* debug) {
  // Either may be null; inputPreferences and holdSeconds then fall back to the shared ones.
  preferences_ = std::move(preferences);
  debug_ = debug;
}

const platform::Preferences& VizStageCoordinator::inputPreferences() const {
  return preferences_ ? *preferences_ : *platform::Preferences::standard();
}

double VizStageCoordinator::holdSeconds() const { return (debug_ ? *debug_ : VizDebug::shared()).holdSeconds(); }

// Makes the GPU context current before handing out the renderer, so callers can call into the
// scene straight away. The result can be null and must be checked.
VizSceneRenderer* VizStageCoordinator::inputRenderer() {
  VizSceneRenderer* active = renderer(scene_);
  if (active && surface_) surface_->makeGpuCurrent();
  return active;
}

// ---- Deletability ------------------------------------------------------------------

std::string VizStageCoordinator::guardPath(const VizNode& node) {
  // A synthetic node is judged as something inside its path and not as that path itself: for a
  // collection with the path /data/pics the guard is asked about /data/pics/….
  return node.syntheticKind ? node.path + "/\u2026" : node.path;
}

bool VizStageCoordinator::standsForNoItems(const VizNode& node) {
  // Space no listed file accounts for, and space the scan never saw, are
  // nothing that could be moved anywhere.
  return node.syntheticKind == VizSyntheticKind::unlistedSpace || node.syntheticKind == VizSyntheticKind::hiddenSpace;
}

// The test made at press time. It does not look at the level on show, which the callers of
// armPress rule out themselves, and it asks the path guard last, after the cheap checks.
bool VizStageCoordinator::passesBasicTest(const VizNode& node) const {
  return !node.isInert && !node.isVirtual && !standsForNoItems(node) && node.parent() &&
         PathGuard::isDeletable(guardPath(node), root_->path);
}

// The level on show and its ancestors are refused, because removing one of them would take away
// the ground the map stands on. The climb starts at drillRoot_ itself, so that node is covered
// too.
bool VizStageCoordinator::isEligibleForDeletion(const VizNodePtr& node) const {
  if (!node || node->isInert || standsForNoItems(*node) || !node->parent()) return false;
  for (VizNodePtr above = drillRoot_; above; above = above->parent()) {
    if (above == node) return false;
  }
  // A verdict fetched for this drag replaces a second question to the guard. Until it arrives, or
  // for another node, the guard is asked right here.
  if (dragVerdict_ && dragVerdict_->first == node) return dragVerdict_->second;
  return !node->isVirtual && PathGuard::isDeletable(guardPath(*node), root_->path);
}

// ---- Hover ---------------------------------------------------------------------------

void VizStageCoordinator::pointerExited() {
  wake();
  if (VizSceneRenderer* active = inputRenderer()) active->hover(std::nullopt);
}

// ---- Press, hold and release ------------------------------------------------------------

void VizStageCoordinator::pointerDown(QPointF point) {
  wake();
  if (holdFiring_) return;
  pointer_ = downPoint_ = point;
  holdSpent_ = false;
  labelPressNode_.reset();
  dragVerdict_.reset();
  // Fixed for the length of the press, so a change of the preference takes effect with the next
  // one.
  holdArmed_ = inputPreferences().boolean(kLongClickDeleteKey).value_or(false);

  VizSceneRenderer* active = inputRenderer();
  if (!active) return;
  const std::optional<VizPick> pick = active->pick(point);
  // Empty space, the way up and the root arm nothing, and neither do the level on show and inert
  // nodes below. The release can still become a click.
  if (!pick || pick->up || !pick->node || !pick->node->parent()) return;
  if (pick->node == drillRoot_) return;
  if (!pick->node->isInert) armPress(pick->node);
}

// Sets either holdNode_ or deniedNode_. Only holdNode_ can charge or turn into a drag, so a
// protected node never leaves its place.
void VizStageCoordinator::armPress(const VizNodePtr& node) {
  // Armed whatever the long-click preference says: it decides only whether
  // the hold charges and is denied, and a deletable press can always
  // become a drag.
  if (passesBasicTest(*node)) {
    holdNode_ = node;
    holdStart_ = clock_();
  } else {
    deniedNode_ = node;
    deniedStart_ = clock_();
    deniedFired_ = false;
  }
}

// Driven by time alone: it compares the given moment with the start of the press and keeps no
// count of ticks. The denial is handled before the hold and needs no renderer.
void VizStageCoordinator::holdTick(double now) {
  if (!holdArmed_) return;
  // deniedFired_ limits this to one denial for each press, however long it lasts.
  if (deniedNode_ && !deniedFired_ && now - deniedStart_ >= kDenialDelay) {
    deniedFired_ = true;
    bridge_->deniedSeq += 1;
    bridge_->setDenied(VizDeniedState{deniedNode_->name, bridge_->deniedSeq});
  }
  if (!holdNode_ || holdFiring_) return;
  VizSceneRenderer* active = inputRenderer();
  if (!active) return;
  const double elapsed = now - holdStart_;
  if (elapsed < kChargeDelay) return;
  // The charge runs from the end of the delay to the full hold time. With a hold of 1.35 s, k is 0
  // at 0.35 s, 0.5 at 0.85 s and 1 at 1.35 s, when the deletion fires.
  const auto k = static_cast<float>((elapsed - kChargeDelay) / (holdSeconds() - kChargeDelay));
  if (k < 1) {
    active->delCharge(holdNode_, k);
    return;
  }
  holdFiring_ = true;
  // Keeps the release that ends this press from counting as a click. If that release comes during
  // the animation, pointerUp returns before clearing the flag, and the next pointerDown does it.
  holdSpent_ = true;
  active->delCharge(holdNode_, 1);
  QPointer<VizStageCoordinator> self(this);
  VizNodePtr node = holdNode_;
  active->delFire(node, vizOnMainThread([self, node] {
                    if (self) self->completeFire(node);
                  }));
}

void VizStageCoordinator::tickHold() { holdTick(clock_()); }

// Removes the node itself instead of calling deleteDirect, which would refuse because holdFiring_
// is still up. The flag falls only after the tree has been changed.
void VizStageCoordinator::completeFire(const VizNodePtr& node) {
  wake();
  if (std::optional<VizUndoRecord> record = vizRemoveNode(node)) trashForReal({*record});
  syncActiveTree();
  holdNode_.reset();
  holdFiring_ = false;
  bumpTree();
  VizDeleteGesture::used(inputPreferences());
}

// Does nothing once the deletion is firing, so code that raises holdFiring_ must call this first.
// A charge of -1 tells the scene that the hold was given up.
void VizStageCoordinator::cancelHold() {
  if (!holdNode_ || holdFiring_) return;
  if (VizSceneRenderer* active = inputRenderer()) active->delCharge(holdNode_, -1);
  holdNode_.reset();
}

void VizStageCoordinator::pointerUp(QPointF point) {
  wake();
  // While a deletion fires, the release is dropped; the end of the animation clears the hold.
  if (holdFiring_) return;
  pointer_ = point;
  deniedNode_.reset();
  const VizNodePtr pill = labelPressNode_.lock();
  labelPressNode_.reset();
  if (holdSpent_) {
    holdSpent_ = false;
    return;
  }
  VizSceneRenderer* active = inputRenderer();
  if (dragNode_) {
    const VizNodePtr node = dragNode_;
    // dragOver_ stems from the last updateDrag. Eligibility is asked again because a drag starts
    // before its verdict is known.
    if (dragOver_ && isEligibleForDeletion(node)) {
      if (active) active->dragCommitted(node, point);
      // Ends the drag but leaves dragVerdict_ in place, so the check inside deleteDirect can still
      // use it. The local node is needed because dragNode_ is emptied here.
      clearDrag();
      deleteDirect(node);
      VizDeleteGesture::used(inputPreferences());
    } else {
      if (active) active->dragCancelled(node, point);
      clearDrag();
    }
    return;
  }
  if (holdNode_) {
    // Released after 0.2 s, the press goes on to be a click. After 0.5 s it does so only when the
    // long-click preference is off.
    const double elapsed = clock_() - holdStart_;
    const VizNodePtr node = std::move(holdNode_);
    holdNode_.reset();
    if (active) active->delCharge(node, -1);
    // An armed hold let go after its charge began is no click.
    if (elapsed >= kChargeDelay && holdArmed_) return;
  }
  // Also taken when the pill's node has been destroyed since the press: the weak pointer is then
  // empty and the release counts as a click on the map.
  if (!pill) {
    handleClick(point);
    return;
  }
  if (pill->isInert) return;
  VizNodePtr target = VizModel::collapsedLooseCollection(*pill);
  if (!target) target = pill;
  // The tree may have changed during the press, so the pill's node must still reach the root.
  // drill gets the pill and works out the collapsed collection again itself.
  if (hasChildrenToShow(*target) && target != drillRoot_ && liesInTree(pill)) drill(pill);
}

bool VizStageCoordinator::liesInTree(const VizNodePtr& node) const {
  for (VizNodePtr at = node; at; at = at->parent()) {
    if (at == root_) return true;
  }
  return false;
}

// Picks afresh at the release point, so the click acts on what lies there now and not on the node
// that was pressed.
void VizStageCoordinator::handleClick(QPointF point) {
  VizSceneRenderer* active = inputRenderer();
  if (!active) return;
  const std::optional<VizPick> pick = active->pick(point);
  if (!pick || !pick->node) return;
  if (pick->up) {
    drillOut();
    return;
  }
  const VizNodePtr& node = pick->node;
  if (node->isInert) {
    bridge_->setRemedyBytes(node->bytes);
    return;
  }
  if (hasChildrenToShow(*node)) {
    drill(node);
    return;
  }
  // The tree can be older than the disk, so the file is looked up now; one that is gone or has
  // become a folder opens no preview.
  if (!node->isFile || node->syntheticKind || node->isVirtual || !isExistingNonDirectory(node->path)) return;
  if (bridge_->previewPath() == node->path) {
    bridge_->setPreviewPath(std::nullopt);
  } else {
    bridge_->setPreviewPath(node->path);
  }
}

// ---- Drag to the Trash -------------------------------------------------------------------

void VizStageCoordinator::pointerDragged(QPointF point) {
  wake();
  pointer_ = point;
  if (dragNode_) {
    updateDrag(dragNode_, point);
    return;
  }
  VizSceneRenderer* active = inputRenderer();
  // The distance is measured in a straight line: 6 across and 5 down is about 7.8 and still a
  // press, 6 and 6 is about 8.5 and starts the drag. Emptying holdNode_ then stops the charge in
  // holdTick.
  if (holdNode_ && !holdFiring_ && std::hypot(point.x() - downPoint_.x(), point.y() - downPoint_.y()) > kDragSlop) {
    const VizNodePtr node = std::move(holdNode_);
    holdNode_.reset();
    if (active) active->delCharge(node, -1);
    dragNode_ = node;
    prewarmDragVerdict(node);
    if (active) active->dragBegan(node, point);
    updateDrag(node, point);
    return;
  }
  if (active) active->hover(point);
}

// Runs for the first move of a drag and for each later one. An empty chip frame leaves over false,
// so without a chip nothing can be dropped on it.
void VizStageCoordinator::updateDrag(const VizNodePtr& node, QPointF point) {
  VizSceneRenderer* active = inputRenderer();
  if (active) active->dragMoved(node, point);

  bool over = false;
  const QRectF chip = bridge_->trashFrame;
  if (!chip.isEmpty()) {
    // The chip's frame is published one point off the stage's own space.
    const QRectF zone = chip.adjusted(-kTrashZoneMargin, -kTrashZoneMargin, kTrashZoneMargin, kTrashZoneMargin);
    // For a chip from x 100 to 140 the zone runs from 88 to 152; with the shift by one, pointer
    // positions from 87 up to but not including 151 count as over.
    over = rectContains(zone, QPointF(point.x() + 1, point.y() + 1));
  }
  if (over != dragOver_) {
    dragOver_ = over;
    bridge_->setDragOverTrash(over);
  }

  VizDragState state{VizModel::displayName(*node, false), node->bytes, point, std::nullopt};
  if (active) {
    if (const std::optional<QSizeF> offset = active->dragLabelOffset()) {
      state.corner = QPointF(point.x() + offset->width(), point.y() + offset->height());
    }
  }
  bridge_->frame().setStageDrag(std::move(state));
}

void VizStageCoordinator::prewarmDragVerdict(const VizNodePtr& node) {
  dragVerdict_.reset();
  // These cases need no disk and are settled at once. A virtual node must get its refusal here,
  // since isEligibleForDeletion returns the verdict before it looks at isVirtual.
  if (node->isInert || node->isVirtual || standsForNoItems(*node) || !node->parent()) {
    dragVerdict_ = std::make_pair(node, false);
    return;
  }
  // The gate may touch the disk: ask it off the main thread, once per drag.
  QPointer<VizStageCoordinator> self(this);
  // The thread carries a weak pointer and copies of both paths, so it neither reads the tree nor
  // keeps the node alive.
  std::weak_ptr<VizNode> weak = node;
  std::thread([self, weak, guard = guardPath(*node), scanRoot = root_->path] {
    const bool deletable = PathGuard::isDeletable(guard, scanRoot);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Queued on the application and not on the coordinator, which may be gone by then. self is
    // looked at only once the call runs on the application's thread.
    QMetaObject::invokeMethod(
        app,
        [self, weak, deletable] {
          const VizNodePtr dragged = weak.lock();
          // An answer that arrives after the drag has ended, or when another node is being
          // dragged, is dropped.
          if (self && dragged && self->dragNode_ == dragged) self->dragVerdict_ = std::make_pair(dragged, deletable);
        },
        Qt::QueuedConnection);
  }).detach();
}

// Clears the denial and the verdict even when no drag runs, so a deletion that calls this first is
// judged anew.
void VizStageCoordinator::cancelDrag() {
  deniedNode_.reset();
  dragVerdict_.reset();
  if (!dragNode_) return;
  if (VizSceneRenderer* active = inputRenderer()) active->dragCancelled(dragNode_, pointer_);
  clearDrag();
}

void VizStageCoordinator::clearDrag() {
  dragNode_.reset();
  bridge_->frame().setStageDrag(std::nullopt);
  // The bridge is told only if the chip was marked, so ending a drag elsewhere sets nothing.
  if (dragOver_) {
    dragOver_ = false;
    bridge_->setDragOverTrash(false);
  }
}

// ---- Name pills ------------------------------------------------------------------------------

void VizStageCoordinator::labelPointerDown(const VizNodePtr& node, QPointF at) {
  // Like pointerDown, but the node is given by the pill and no pick is needed. labelPressNode_ is
  // kept even when nothing is armed, because pointerUp decides by it whether to drill.
  wake();
  if (holdFiring_ || !node) return;
  pointer_ = downPoint_ = at;
  holdSpent_ = false;
  labelPressNode_ = node;
  dragVerdict_.reset();
  holdArmed_ = inputPreferences().boolean(kLongClickDeleteKey).value_or(false);
  if (node->parent() && node != drillRoot_ && !node->isInert) armPress(node);
  // Takes away a monitor left from an earlier press, so that one press is never reported by two of
  // them.
  stopLabelPress();
  trackLabelPress();
}

// The monitor has no parent; it lives until stopLabelPress hands it to deleteLater. Its moves and
// release are passed on as if the stage had seen them.
void VizStageCoordinator::trackLabelPress() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    labelPressOwned_ = false;
    return;
  }
  QPointer<VizStageCoordinator> self(this);
  auto* monitor = new LabelPressMonitor([self](QEvent::Type type, QWindow* window, QPointF global) {
    if (!self) return;
    // A new left press means that the release of the old one was missed. Tracking ends without a
    // click, and the new press goes its normal way.
    if (type == QEvent::MouseButtonPress) {
      self->stopLabelPress();
      return;
    }
    QWidget* view = self->surface_ ? self->surface_->stageView() : nullptr;
    QWindow* viewWindow = view && view->window() ? view->window()->windowHandle() : nullptr;
    if (view && window == viewWindow) {
      const QPointF location = view->mapFromGlobal(global);
      if (type == QEvent::MouseButtonRelease) {
        // Tracking ends before the release is handled, so whatever pointerUp sets off no longer
        // runs under this monitor.
        self->stopLabelPress();
        self->pointerUp(location);
      } else {
        self->pointerDragged(location);
      }
    } else if (type == QEvent::MouseButtonRelease) {
      self->stopLabelPress();
      // Released over another window, the press ends at the last position known on the stage;
      // moves over such a window are not followed.
      self->pointerUp(self->pointer_);
    }
  });
  app->installEventFilter(monitor);
  labelPressMonitor_ = monitor;
  labelPressOwned_ = true;
}

// May be called when nothing is tracked: the pointer is then null and only the fields are reset.
void VizStageCoordinator::stopLabelPress() {
  if (QObject* monitor = labelPressMonitor_.data()) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(monitor);
    // It may be the filter running right now.
    monitor->deleteLater();
  }
  labelPressMonitor_ = nullptr;
  labelPressOwned_ = false;
}

// ---- Drill ------------------------------------------------------------------------------------------

void VizStageCoordinator::drill(const VizNodePtr& node) {
  // Either switches the level at once or loads the children first and calls itself again. When the
  // node collapses into a loose collection, that collection becomes the level; asking for the
  // level already on show does nothing.
  if (!node) return;
  VizNodePtr target = VizModel::collapsedLooseCollection(*node);
  if (!target) target = node;
  if (target == drillRoot_) return;
  // A node with no children and none left to load passes as well, so an empty folder can be opened
  // and does not wait for a load.
  if (!target->children().empty() || target->lazyChildCount() <= 0) {
    wake();
    cancelHold();
    drillRoot_ = target;
    palette_->reset(target, bridge_->treeVersion());
    if (VizSceneRenderer* active = inputRenderer()) {
      active->setTree(root_, target);
      // What the scene found under the pointer belongs to the level it
      // showed: the ledger would list it instead of the new level. The
      // scene is asked again when the pointer next moves.
      active->hover(std::nullopt);
    }
    hoverDropAt_.reset();
    bridge_->setHoverNode(nullptr);
    bridge_->setDrillRoot(target);
    bridge_->clearChecked();
    return;
  }
  QPointer<VizStageCoordinator> self(this);
  // The node asked for is remembered, not the target, so the collapse is worked out again with the
  // loaded children. A failed load ends here, which keeps the two calls from repeating for ever.
  std::weak_ptr<VizNode> asked = node;
  target->ensureChildrenLoaded([self, asked](bool loaded) {
    const VizNodePtr again = asked.lock();
    if (!loaded || !self || !again) return;
    self->bridge_->setTreeVersion(self->bridge_->treeVersion() + 1);
    self->drill(again);
  });
}

void VizStageCoordinator::drillOut() {
  const VizNodePtr parent = drillRoot_->parent();
  VizNodePtr target = parent;
  // If folder P collapses into its loose collection L, drilling to P would lead straight back to L
  // and change nothing. The step therefore goes to the parent of P. At the top there is no target
  // and nothing happens.
  if (parent && drillRoot_->syntheticKind == VizSyntheticKind::looseFiles &&
      VizModel::collapsedLooseCollection(*parent) == drillRoot_) {
    target = parent->parent();
  }
  if (target) drill(target);
}

// ---- Keys and pinch ------------------------------------------------------------------------------------

void VizStageCoordinator::escapePressed() {
  wake();
  // An open preview takes the Escape, and only it.
  if (bridge_->previewPath()) {
    bridge_->setPreviewPath(std::nullopt);
    return;
  }
  // The handler on the bridge comes next and ends the matter by returning true. After it a drag is
  // given up before a hold, and only an idle stage goes up a level.
  if (bridge_->onEscape && bridge_->onEscape()) return;
  if (dragNode_) {
    cancelDrag();
  } else if (holdNode_) {
    cancelHold();
  } else {
    drillOut();
  }
}

void VizStageCoordinator::spacePressed() {
  wake();
  if (bridge_->previewPath()) {
    bridge_->setPreviewPath(std::nullopt);
    return;
  }
  VizSceneRenderer* active = inputRenderer();
  if (!active) return;
  const VizNodePtr hovered = active->hoverNode();
  // Unlike a click, this accepts folders too: there is no test for a file here.
  if (hovered && !hovered->isInert) bridge_->setPreviewPath(hovered->path);
}

void VizStageCoordinator::debugTyped() { bridge_->setShowFps(!bridge_->showFps()); }

void VizStageCoordinator::pinchStep(bool zoomIn, QPointF at) {
  wake();
  // A pinch during a press, drag or deletion is ignored, because a change of level would pull the
  // node from under it.
  if (holdFiring_ || holdNode_ || dragNode_) return;
  if (!zoomIn) {
    drillOut();
    return;
  }
  VizSceneRenderer* active = inputRenderer();
  if (!active) return;
  const std::optional<VizPick> pick = active->pick(at);
  if (pick && !pick->up && pick->node && !pick->node->isInert && hasChildrenToShow(*pick->node)) drill(pick->node);
}

// ---- Context menu -----------------------------------------------------------------------------------------

std::unique_ptr<QMenu> VizStageCoordinator::contextMenu(QPointF at) {
  // Returns null when there is nothing to offer: during a drag, without a renderer, or over empty
  // space or the way up. Otherwise the caller owns the menu, and its items go with it as its
  // children.
  wake();
  if (dragNode_) return nullptr;
  VizSceneRenderer* active = inputRenderer();
  if (!active) return nullptr;
  const std::optional<VizPick> pick = active->pick(at);
  if (!pick || pick->up || !pick->node) return nullptr;
  const VizNodePtr node = pick->node;

  auto menu = std::make_unique<QMenu>();
  const auto add = [&menu](const char* title, std::function<void()> handler) {
    auto* item = new VizMenuItem(QString::fromUtf8(title), std::move(handler), menu.get());
    menu->addAction(item);
    return item;
  };
  QPointer<VizStageCoordinator> self(this);
  if (node->isInert) {
    add("About System Data\u2026", [self, bytes = node->bytes] {
      if (self) self->bridge_->setRemedyBytes(bytes);
    });
    return menu;
  }

  // The tree can change while the menu is open. Actions on the node hold it weakly and do nothing
  // once it is gone; actions on the path use their own copy.
  const std::weak_ptr<VizNode> weak = node;
  const std::string path = node->path;
  if (hasChildrenToShow(*node) && node != drillRoot_) {
    add("Zoom In", [self, weak] {
      if (const VizNodePtr target = weak.lock(); self && target) self->drill(target);
    });
    menu->addSeparator();
  }
  add("Open", [path] { vizOpenUrl(QUrl::fromLocalFile(QString::fromStdString(path))); });
  add("Show in File Manager", [path] { vizShowInFileManager(path); });
  add("Quick Look", [self, path] {
    if (self) self->bridge_->setPreviewPath(path);
  });
  // The size is measured while the menu is built and not when the item is chosen.
  add("Get Info", [path, measured = vizMeasuredFolderBytes(*node)] {
    FinderGetInfo::show(path, measured);
  });
  menu->addSeparator();
  add("Copy Path", [path] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(path));
  });
  // This decides only whether the item is shown. deleteAnimated checks the node again when it is
  // chosen.
  if (!holdFiring_ && isEligibleForDeletion(node)) {
    menu->addSeparator();
    add("Delete", [self, weak] {
      if (const VizNodePtr target = weak.lock(); self && target) self->deleteAnimated(target);
    });
  }
  return menu;
}

}  // namespace tw
