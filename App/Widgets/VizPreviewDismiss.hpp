// Closing the file preview with a click elsewhere.
//
// While a preview is shown, a mouse press of any button in one of the app's
// windows that is not a panel closes the preview, and that click does
// nothing else: neither the press nor its release reaches the window, so
// the map under the pointer neither drills nor presses. Panels are the
// preview panel itself and every other tool window or popup (Qt::Tool,
// Qt::Popup); clicks in them are delivered normally.
//
// dismissPreviewOnOutsideClick(widget, path) gives `widget` (the map
// screen) this behaviour for the preview path `path`: a path shows a
// preview, no path means none, and clearing the path closes it. The
// returned catcher is a child of `widget` and stops with it.
//
// VizOutsideClickCatcher watches mouse presses, double-click presses and
// releases application-wide (an event filter on the application object),
// where they arrive at their native window and before any widget sees
// them. It is in one of three states:
//
//   idle        no filter installed
//   armed       filter installed, a dismiss action set
//   swallowing  filter installed, between the press that closed the
//               preview and the next release; the dismiss action is
//               usually gone by then, or set again if a new preview opened
//
// A press sets swallowing off, then: with a dismiss action and a window
// that is no panel, activates that window, sets swallowing on, runs the
// action and consumes the press; with an action and a panel, delivers it;
// without an action, retires and delivers it. A release while swallowing
// sets swallowing off, retires when no action is set, and is consumed;
// otherwise it is delivered. A double-click press (the second press's
// companion event) is consumed while swallowing and delivered otherwise;
// it changes no state, as it belongs to the press just handled.
//
// retire() asks the event loop to stop the catcher later, if by then it is
// still without an action and not swallowing; stop() removes the filter at
// once and sets swallowing off.
//
// Main thread only: the filter, the binding's change signal and the queued
// retirement all run there.
#pragma once

#include <QObject>

#include <functional>

#include "App/Widgets/VizPathBinding.hpp"

class QEvent;
class QWidget;
class QWindow;

namespace tw {

class VizOutsideClickCatcher final : public QObject {
  Q_OBJECT

 public:
  explicit VizOutsideClickCatcher(QObject* parent = nullptr);
  ~VizOutsideClickCatcher() override;

  // The action that closes the shown preview; empty while none is shown.
  void setDismiss(std::function<void()> dismiss);
  bool hasDismiss() const noexcept { return static_cast<bool>(dismiss_); }

  // Installs the application-wide filter unless it is installed.
  void start();
  bool monitoring() const noexcept { return monitoring_; }
  bool swallowingClick() const noexcept { return swallowingClick_; }

  // Decides one mouse event arriving at `window`: true consumes it.
  bool handle(QWindow* window, const QEvent& event);

  void retire();
  void stop();

  // Whether a click in `window` counts as a click in a panel.
  static bool isPanel(const QWindow& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> dismiss_;
  bool monitoring_ = false;
  bool swallowingClick_ = false;
};

VizOutsideClickCatcher* dismissPreviewOnOutsideClick(QWidget* widget, VizPathBinding path);

}  // namespace tw
