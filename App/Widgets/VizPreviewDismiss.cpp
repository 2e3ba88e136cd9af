#include "App/Widgets/VizPreviewDismiss.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <utility>

namespace tw {

namespace {

QWindow* topLevelOf(QWindow* window) {
  while (window && window->parent()) window = window->parent();
  return window;
}

// Makes `window` the active window, through its widget when it has one so
// that the widget's focus chain follows.
void activate(QWindow* window) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowHandle() == window) {
      widget->activateWindow();
      return;
    }
  }
  window->requestActivate();
}

}  // namespace

VizOutsideClickCatcher::VizOutsideClickCatcher(QObject* parent) : QObject(parent) {}

VizOutsideClickCatcher::~VizOutsideClickCatcher() { stop(); }

void VizOutsideClickCatcher::setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }

void VizOutsideClickCatcher::start() {
  if (monitoring_ || !QCoreApplication::instance()) return;
  QCoreApplication::instance()->installEventFilter(this);
  monitoring_ = true;
}

void VizOutsideClickCatcher::stop() {
  if (monitoring_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  monitoring_ = false;
  swallowingClick_ = false;
}

void VizOutsideClickCatcher::retire() {
  // Queued with this object as context: dropped if the catcher goes first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!dismiss_ && !swallowingClick_) stop();
      },
      Qt::QueuedConnection);
}

bool VizOutsideClickCatcher::isPanel(const QWindow& window) {
  const Qt::WindowType type = window.type();
  return type == Qt::Tool || type == Qt::Popup;
}

bool VizOutsideClickCatcher::handle(QWindow* window, const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonRelease:
      if (!swallowingClick_) return false;
      swallowingClick_ = false;
      if (!dismiss_) retire();
      return true;
    case QEvent::MouseButtonDblClick:
      // Follows its press at once; it goes where that press went.
      return swallowingClick_;
    case QEvent::MouseButtonPress: {
      swallowingClick_ = false;
      if (!dismiss_) {
        retire();
        return false;
      }
      QWindow* top = topLevelOf(window);
      if (!top || isPanel(*top)) return false;
      activate(top);
      swallowingClick_ = true;
      // The action clears the path, whose change handler drops the action:
      // run a copy, never the stored function being replaced.
      const std::function<void()> dismiss = dismiss_;
      dismiss();
      return true;
    }
    default:
      return false;
  }
}

bool VizOutsideClickCatcher::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      // Input reaches a native window first and its widgets after; only the
      // first sight decides, before any widget has reacted.
      if (watched->isWindowType()) return handle(static_cast<QWindow*>(watched), *event);
      return false;
    default:
      return false;
  }
}

VizOutsideClickCatcher* dismissPreviewOnOutsideClick(QWidget* widget, VizPathBinding path) {
  auto* catcher = new VizOutsideClickCatcher(widget);
  auto binding = std::make_shared<VizPathBinding>(std::move(path));
  // Whether no preview is shown, as last handled: the handler runs when it
  // flips, not when one shown path replaces another.
  auto noPreview = std::make_shared<std::optional<bool>>();
  const QPointer<VizOutsideClickCatcher> weak(catcher);
  const auto changed = [weak, binding, noPreview] {
    if (!weak) return;
    const bool none = !binding->get();
    if (*noPreview == none) return;
    *noPreview = none;
    if (!none) {
      weak->setDismiss([binding] { binding->set(std::nullopt); });
      weak->start();
    } else {
      weak->setDismiss({});
      if (!weak->swallowingClick()) weak->stop();
    }
  };
  binding->observe(catcher, changed);
  changed();
  return catcher;
}

}  // namespace tw
