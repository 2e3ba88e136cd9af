// VizFrameTimeline: the display-rate schedule of a custom-painted widget.
//
// While the host wants frames, is shown and its window is visible (through a
// VizWindowVisibilityProbe on the host), a precise timer at the refresh rate
// of the host's screen (60 Hz when the screen does not say) asks the host to
// repaint; its paintEvent reads now() and draws that moment. Otherwise the
// timer stops and nothing is drawn or advanced, so a hidden or minimised
// window costs nothing. Paints for other reasons (resize, exposure, grab)
// read the same clock.
//
// A host whose only motion is slow (a disk turning once in minutes) may
// set a pace: frames then come no more often than that, since more of them
// would show nothing new.
//
// The clock answers seconds on one steady timeline; tests inject their own to
// decide what each frame sees. The timeline is a child of its host and dies
// with it. Main thread only.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tw {

class VizWindowVisibilityProbe;

class VizFrameTimeline final : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<double()>;
  // Seconds of a monotonic clock; never jumps with the wall clock.
  static Clock systemClock();

  explicit VizFrameTimeline(QWidget* host, Clock clock = systemClock());

  double now() const { return clock_(); }

  // Whether the host has anything to animate. A widget that animates only
  // for a while (a roll of digits) turns this off when it settles.
  void setWanted(bool wanted);
  bool wanted() const noexcept { return wanted_; }

  // The least time between two frames, in seconds; 0 (the default) means
  // the display rate.
  void setPace(double seconds);
  double pace() const noexcept { return pace_; }

  // The probe's last report about the host's window.
  bool onScreen() const;
  // Whether frames are being asked for right now.
  bool ticking() const noexcept { return timer_.isActive(); }
  // The frame period, in milliseconds.
  int frameInterval() const noexcept { return timer_.interval(); }

 signals:
  // A frame is due: emitted just before the host is asked to repaint, for
  // what moves outside the host's own paint (an opacity effect, a layout).
  void frame();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reconsider();
  void followScreen();

  QPointer<QWidget> host_;
  Clock clock_;
  VizWindowVisibilityProbe* probe_ = nullptr;  // child of this
  QTimer timer_;
  QMetaObject::Connection screenFollow_;
  bool wanted_ = true;
  double pace_ = 0;
};

}  // namespace tw
