// What the preview tests share: a preview path held by the test, and mouse
// input delivered the way the windowing system delivers it.
#pragma once

#include <QAction>
#include <QEvent>
#include <QPointF>
#include <QWindow>

#include <memory>
#include <optional>
#include <string>

#include "App/Widgets/VizPathBinding.hpp"

// Qt's own entry for synthetic platform input (the one its test library
// uses): the event enters as the platform's would, through the window and
// the application's filters, before any widget sees it.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace tw::testing {

// An optional path that announces each change, as the map's bridge does.
class PathHolder final {
 public:
  PathHolder() {
    QObject::connect(notifier_.get(), &QAction::triggered, [this] { ++changes_; });
  }

  const std::optional<std::string>& path() const { return path_; }
  void set(std::optional<std::string> path) {
    if (path == path_) return;
    path_ = std::move(path);
    notifier_->trigger();
  }
  int changes() const { return changes_; }

  VizPathBinding binding() {
    VizPathBinding b;
    b.get = [this] { return path_; };
    b.set = [this](VizPathBinding::Path path) { set(std::move(path)); };
    b.observe = [notifier = notifier_.get()](QObject* context, std::function<void()> changed) {
      QObject::connect(notifier, &QAction::triggered, context, [changed = std::move(changed)] { changed(); });
    };
    return b;
  }

 private:
  std::unique_ptr<QAction> notifier_ = std::make_unique<QAction>();
  std::optional<std::string> path_;
  int changes_ = 0;
};

// Mouse input at `local` in `window`, with its own clock: clicks are far
// apart unless `soon` asks for the next one within a double-click. The
// clock is shared by every instance, so that it never goes back.
class SystemMouse final {
 public:
  void press(QWindow* window, QPointF local, Qt::MouseButton button, bool soon = false) {
    time_ += soon ? 40 : 2000;
    qt_handleMouseEvent(window, local, window->mapToGlobal(local), button, button, QEvent::MouseButtonPress,
                        Qt::NoModifier, time_);
  }
  void release(QWindow* window, QPointF local, Qt::MouseButton button) {
    time_ += 20;
    qt_handleMouseEvent(window, local, window->mapToGlobal(local), Qt::NoButton, button, QEvent::MouseButtonRelease,
                        Qt::NoModifier, time_);
  }
  void click(QWindow* window, QPointF local, Qt::MouseButton button = Qt::LeftButton, bool soon = false) {
    press(window, local, button, soon);
    release(window, local, button);
  }

 private:
  static inline int time_ = 100000;
};

}  // namespace tw::testing
