// VizWindowVisibilityProbe: whether the window a widget sits in can be seen,
// so that frame-by-frame animations stop while nobody can see them.
//
// The probe attaches to one widget (it is a child QObject of it and dies
// with it) and follows whichever top-level window that widget is in. The
// window counts as visible when it has been shown, is not minimised and the
// windowing system reports it exposed. A fully covered window is paused only
// where the platform says so through exposure (it unmaps or stops exposing
// covered windows); on a compositing desktop a covered window stays exposed
// and keeps animating.
//
// visible() starts true. Every change of the followed window (shown,
// hidden, minimised, restored, exposed, unexposed) and every move of the
// widget into a window reads the state at that moment and hands it to the
// event loop; visible() takes it, and visibleChanged() fires, only when it
// differs. No report is ever made in the middle of the event that caused it.
// A widget whose window has never been shown reports nothing and keeps its
// last state; so does one taken out of its window. Moved into another window,
// the probe observes that window only. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace tw {

class VizWindowVisibilityProbe final : public QObject {
  Q_OBJECT

 public:
  // Whether the windowing system shows any of `window`. Tests replace it to
  // stand for a covered window, which the offscreen platform cannot make.
  using Exposure = std::function<bool(const QWindow& window)>;
  static Exposure platformExposure();

  explicit VizWindowVisibilityProbe(QWidget* backed, Exposure exposure = platformExposure());

  bool visible() const noexcept { return visible_; }

  // The window followed now (null before the widget's window exists).
  const QWindow* followedWindow() const noexcept { return handle_; }

 signals:
  void visibleChanged(bool visible);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Re-finds the widget's top-level window and its native window, moving the
  // event filters when either changed. Answers whether it changed.
  bool follow();
  // Reads the followed window now and queues the result for the event loop.
  void observe();

  QPointer<QWidget> backed_;
  QPointer<QWidget> top_;
  QPointer<QWindow> handle_;
  Exposure exposure_;
  bool visible_ = true;
};

}  // namespace tw
