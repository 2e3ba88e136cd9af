// VizCardPlacement: the window follows the start screen's card. While the
// chooser is shown the window takes the size of its content (plus the
// window's own chrome: title bar, borders, menu bar) and stays on screen.
//
// vizCardWindowMove() is the arithmetic, on frames in screen coordinates:
//   wanted = content + chrome
//   when the wanted width or height differs from the frame's by more than
//   40 (exactly 40 does not), resize about the frame's centre: origin =
//   centre - wanted / 2, each coordinate rounded half away from zero, then
//   clamped into the available area V: x = min(max(x, V.minX),
//   max(V.minX, V.maxX - width)), the same for y (a window larger than V
//   is pinned to V's start). Animated over 0.28 s unless `center` or
//   reduced motion.
//   otherwise only move: with `center`, to V's centre less half the
//   current size (rounded the same way); else, when the frame is not
//   wholly inside V, its origin clamped by the rule above (not rounded);
//   else nowhere. A move to the current origin is no move.
// vizPlaceCardWindow() applies it to VizWindowTransition::stageWindow()
// on that window's screen (else the primary screen); without either it
// does nothing.
//
// VizCardPlacement, made for one chooser widget, measures the chooser's
// preferred size when it is shown and whenever its layout changes. Each
// new size is placed on a later turn of the event loop: the first with
// `center` (never animated), the rest without. For one second after the
// first placement, every resize of the chooser's window (the window
// manager's first frame, our own resize) centres the card again, unless
// nothing was measured yet; later resizes are the user's and stay. A new
// chooser gets a new placement, so every return to the chooser centres
// once.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>

class QWidget;

namespace tw {

struct VizCardWindowMove {
  enum class Kind { none, resize, move };

  Kind kind = Kind::none;
  QRect frame;  // the window's new frame; its current one for `none`
  bool animated = false;

  friend bool operator==(const VizCardWindowMove&, const VizCardWindowMove&) = default;
};

inline constexpr int kVizCardResizeThreshold = 40;
inline constexpr int kVizCardAnimationMilliseconds = 280;

VizCardWindowMove vizCardWindowMove(bool center, QSize contentSize, QSize chrome, const QRect& frame,
                                    const QRect& visible, bool reduceMotion);

// `content` is the widget whose size the content size stands for (the
// chrome is what the window adds around it).
void vizPlaceCardWindow(bool center, QSize contentSize, const QWidget* content);

class VizCardPlacement final : public QObject {
  Q_OBJECT

 public:
  // Seconds on a steady clock.
  using Clock = std::function<double()>;

  static constexpr double kCenterSeconds = 1.0;

  explicit VizCardPlacement(QWidget* chooser, Clock clock = nullptr);

  bool placed() const noexcept { return placed_; }
  QSize size() const noexcept { return size_; }
  double centerUntil() const noexcept { return centerUntil_; }

  // What a new measurement does (also called for each layout change).
  void measured(QSize size);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchWindow();
  void windowResized();

  QPointer<QWidget> chooser_;
  QPointer<QWidget> window_;
  Clock clock_;
  bool placed_ = false;
  bool placing_ = false;
  QSize size_{0, 0};
  double centerUntil_ = -1e300;
};

}  // namespace tw
