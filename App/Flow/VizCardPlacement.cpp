/*
 * Turns a new size hint of the chooser, or an early resize of its window, into a placement of the
 * stage window. The event filter feeds measured() and windowResized(); both lead to
 * vizPlaceCardWindow(), which reads the live geometry, lets the side-effect-free
 * vizCardWindowMove() decide and carries out the answer. They share size_, the last measured size,
 * and centerUntil_, which starts far in the past, so a resize before the first measurement does
 * nothing.
 */
#include "App/Flow/VizCardPlacement.hpp"

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "App/Flow/VizWindowTransition.hpp"

namespace tw {
namespace {

int roundedAway(double value) { return static_cast<int>(std::lround(value)); }

// min(max(origin, low), max(low, high - size)).
int clampedOrigin(int origin, int low, int high, int size) {
  // The inner max keeps the upper limit from falling below low: with low 0, high 1000 and size
  // 1200 it is 0, not -200.
  return std::min(std::max(origin, low), std::max(low, high - size));
}

QPoint clampedInto(QPoint origin, QSize size, const QRect& visible) {
  return {clampedOrigin(origin.x(), visible.x(), visible.x() + visible.width(), size.width()),
          clampedOrigin(origin.y(), visible.y(), visible.y() + visible.height(), size.height())};
}

bool whollyInside(const QRect& frame, const QRect& visible) {
  return frame.x() >= visible.x() && frame.y() >= visible.y() &&
         frame.x() + frame.width() <= visible.x() + visible.width() &&
         frame.y() + frame.height() <= visible.y() + visible.height();
}

double steadySeconds() {
  static QElapsedTimer since = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  return since.nsecsElapsed() / 1e9;
}

}  // namespace

VizCardWindowMove vizCardWindowMove(bool center, QSize contentSize, QSize chrome, const QRect& frame,
                                    const QRect& visible, bool reduceMotion) {
  const QSize wanted = contentSize + chrome;
  VizCardWindowMove move;
  move.frame = frame;
  // One dimension over the threshold is enough, and both are then taken: a 600x459 frame with
  // 640x500 wanted differs by 40 and 41, so it becomes 640x500.
  if (std::abs(wanted.width() - frame.width()) > kVizCardResizeThreshold ||
      std::abs(wanted.height() - frame.height()) > kVizCardResizeThreshold) {
    const double centreX = frame.x() + frame.width() / 2.0;
    const double centreY = frame.y() + frame.height() / 2.0;
    const QPoint origin(roundedAway(centreX - wanted.width() / 2.0), roundedAway(centreY - wanted.height() / 2.0));
    move.kind = VizCardWindowMove::Kind::resize;
    move.frame = QRect(clampedInto(origin, wanted, visible), wanted);
    move.animated = !center && !reduceMotion;
    return move;
  }
  QPoint origin = frame.topLeft();
  if (center) {
    origin = QPoint(roundedAway(visible.x() + visible.width() / 2.0 - frame.width() / 2.0),
                    roundedAway(visible.y() + visible.height() / 2.0 - frame.height() / 2.0));
  } else if (!whollyInside(frame, visible)) {
    origin = clampedInto(origin, frame.size(), visible);
  }
  if (origin != frame.topLeft()) {
    move.kind = VizCardWindowMove::Kind::move;
    move.frame.moveTopLeft(origin);
  }
  return move;
}

void vizPlaceCardWindow(bool center, QSize contentSize, const QWidget* content) {
  QWidget* window = VizWindowTransition::stageWindow();
  if (!window) return;
  const QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  // What the window adds around the content: the window manager's frame,
  // and the menu bar and anything else between the client area and it.
  QSize chrome = frame.size() - client.size();
  // Counts only when the content sits in this window. A frame of 820x650, a client area of 800x600
  // and content of 800x570 give 20x50 plus 0x30, so a chrome of 20x80.
  if (content && content->window() == window) chrome += window->size() - content->size();
  const VizCardWindowMove move = vizCardWindowMove(center, contentSize, chrome, frame, screen->availableGeometry(),
                                                   VizWindowTransition::reduceMotion());
  // An animation still running from an earlier placement gives way.
  auto* running =
      window->findChild<QPropertyAnimation*>(QStringLiteral("tw-card-placement"), Qt::FindDirectChildrenOnly);
  switch (move.kind) {
    case VizCardWindowMove::Kind::none:
      return;
    case VizCardWindowMove::Kind::move:
      // Stopped first, because the animation's next step would otherwise set the geometry again
      // and undo the move.
      if (running) running->stop();
      window->move(move.frame.topLeft());
      return;
    case VizCardWindowMove::Kind::resize:
      break;
  }
  if (running) running->stop();
  // setGeometry() and the geometry property take the client area, while move() takes the frame's
  // corner. With nothing but a 30 pixel title bar, a frame at 200,200 of 500x430 becomes a client
  // area at 200,230 of 500x400.
  const QRect target = move.frame.adjusted(client.left() - frame.left(), client.top() - frame.top(),
                                           client.right() - frame.right(), client.bottom() - frame.bottom());
  if (!move.animated) {
    window->setGeometry(target);
    return;
  }
  auto* animation = new QPropertyAnimation(window, "geometry", window);
  // The lookup above finds a running animation by this name, so the two strings must match.
  animation->setObjectName(QStringLiteral("tw-card-placement"));
  animation->setDuration(kVizCardAnimationMilliseconds);
  animation->setEasingCurve(QEasingCurve::InOutCubic);
  animation->setStartValue(client);
  animation->setEndValue(target);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

VizCardPlacement::VizCardPlacement(QWidget* chooser, Clock clock)
    : QObject(chooser), chooser_(chooser), clock_(clock ? std::move(clock) : Clock(steadySeconds)) {
  if (!chooser) return;
  chooser->installEventFilter(this);
  // A change of the chooser's own preferred size is announced to the
  // widget that lays it out.
  if (QWidget* host = chooser->parentWidget()) host->installEventFilter(this);
  if (chooser->isVisible()) {
    watchWindow();
    measured(chooser->sizeHint());
  }
}

void VizCardPlacement::measured(QSize size) {
  // placed_ is tested too, so a first measurement of 0x0, equal to the initial size_, still
  // counts.
  if (placed_ && size == size_) return;
  size_ = size;
  const bool first = !placed_;
  placed_ = true;
  // Set before the queued placement runs, so that the resize it causes can fall within the period.
  if (first) centerUntil_ = clock_() + kCenterSeconds;
  // After the current layout pass, when the window's sizes are settled.
  QTimer::singleShot(0, this, [this, first, size] {
    const QWidget* host = chooser_ && chooser_->parentWidget() ? chooser_->parentWidget() : chooser_.data();
    vizPlaceCardWindow(first, size, host);
  });
}

// Runs again on Show, as the chooser may have moved to another window; the old window loses the
// filter and so stops causing placements.
void VizCardPlacement::watchWindow() {
  QWidget* window = chooser_ ? chooser_->window() : nullptr;
  if (window == window_ || window == chooser_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
}

void VizCardPlacement::windowResized() {
  // Setting the geometry can deliver a Resize at once, which comes back here; placing_ stops that
  // recursion.
  if (placing_ || clock_() >= centerUntil_) return;
  if (size_.width() == 0 && size_.height() == 0) return;
  // Placement acts on the stage window, so a resize of a different window must not trigger it.
  if (window_ != VizWindowTransition::stageWindow()) return;
  placing_ = true;
  const QWidget* host = chooser_ && chooser_->parentWidget() ? chooser_->parentWidget() : chooser_.data();
  vizPlaceCardWindow(true, size_, host);
  placing_ = false;
}

// Only observes: events pass on to the base class. A layout request while the chooser is hidden is
// ignored, because the next Show measures again.
bool VizCardPlacement::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chooser_) {
    if (event->type() == QEvent::Show) {
      watchWindow();
      measured(chooser_->sizeHint());
    } else if (event->type() == QEvent::LayoutRequest && chooser_->isVisible()) {
      measured(chooser_->sizeHint());
    }
  } else if (chooser_ && watched == chooser_->parentWidget() && event->type() == QEvent::LayoutRequest &&
             chooser_->isVisible()) {
    measured(chooser_->sizeHint());
  }
  if (watched == window_ && event->type() == QEvent::Resize) windowResized();
  return QObject::eventFilter(watched, event);
}

}  // namespace tw
