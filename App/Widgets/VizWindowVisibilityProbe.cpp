#include "App/Widgets/VizWindowVisibilityProbe.hpp"

#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace tw {

VizWindowVisibilityProbe::Exposure VizWindowVisibilityProbe::platformExposure() {
  return [](const QWindow& window) { return window.isExposed(); };
}

VizWindowVisibilityProbe::VizWindowVisibilityProbe(QWidget* backed, Exposure exposure)
    : QObject(backed), backed_(backed), exposure_(std::move(exposure)) {
  if (!exposure_) exposure_ = platformExposure();
  backed->installEventFilter(this);
  follow();
  observe();
}

bool VizWindowVisibilityProbe::follow() {
  QWidget* top = backed_ ? backed_->window() : nullptr;
  QWindow* handle = top ? top->windowHandle() : nullptr;
  if (top == top_ && handle == handle_) return false;
  if (top_ && top_ != backed_) top_->removeEventFilter(this);
  if (handle_) handle_->removeEventFilter(this);
  top_ = top;
  handle_ = handle;
  if (top_ && top_ != backed_) top_->installEventFilter(this);
  if (handle_) handle_->installEventFilter(this);
  return true;
}

void VizWindowVisibilityProbe::observe() {
  // No native window yet (never shown) or none any more: nothing to say.
  if (!top_ || !handle_) return;
  const bool visible = top_->isVisible() && !(top_->windowState() & Qt::WindowMinimized) && exposure_(*handle_);
  // Reported from the event loop, never inside the event that changed it,
  // and only when it differs from what the owner already holds.
  QMetaObject::invokeMethod(
      this,
      [this, visible] {
        if (visible_ == visible) return;
        visible_ = visible;
        emit visibleChanged(visible);
      },
      Qt::QueuedConnection);
}

bool VizWindowVisibilityProbe::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::WindowStateChange:
    case QEvent::WinIdChange:
    case QEvent::Expose:
      // The widget may have moved to another window, or its window may have
      // got its native window: follow first, then read what is there.
      follow();
      observe();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tw
