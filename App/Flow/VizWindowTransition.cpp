/*
 * Picks a top-level window, works out the frame it should grow to and moves it there.
 * stageWindow() chooses the window, geometry() does the pixel arithmetic, and expansion() joins
 * both into a VizExpansion whose targetFrame animateFallback() reads. animateFallback() looks the
 * window up again, so it moves whichever one qualifies at that moment. The reduced-motion flag is
 * the only state kept between calls.
 */
#include "App/Flow/VizWindowTransition.hpp"

#include <QApplication>
#include <QEasingCurve>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tw {
namespace {

std::atomic<bool> motionReduced{false};

int roundedAway(double value) { return static_cast<int>(std::lround(value)); }

// min(max(origin, low), max(high - size, low)): inside the area where it
// fits, at its start where it does not.
int clampedOrigin(int origin, int low, int high, int size) {
  // The inner max keeps the upper bound from falling below low, a case in which std::clamp would
  // be undefined. With low 0, high 1000 and size 1200 the bound is max(-200, 0) = 0, so the result
  // is 0.
  return std::min(std::max(origin, low), std::max(high - size, low));
}

bool isPanel(const QWidget& window) {
  switch (window.windowType()) {
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Popup:
    case Qt::Tool:
    case Qt::ToolTip:
    case Qt::SplashScreen:
      return true;
    default:
      return false;
  }
}

void later(std::function<void()> completion) {
  // With qApp as context the call runs on the application's thread from its event loop, not inside
  // the caller's stack frame.
  QTimer::singleShot(0, qApp, std::move(completion));
}

}  // namespace

VizWindowTransition::Geometry VizWindowTransition::geometry(const QRect& currentFrame, const QRect& visibleArea,
                                                            int topInset) {
  // An area of 1920 x 1080 gives min(1920, 1728) = 1728; one of 1440 x 1000 gives min(1440, 1600)
  // = 1440.
  const int width = std::min(visibleArea.width(), roundedAway(visibleArea.height() * aspectLimit));
  const int height = visibleArea.height();
  // Halved as a double because QRect::center() works in whole pixels: x 100 with width 801 has its
  // centre at 500.5. Rounding waits until the origin is known.
  const double centreX = currentFrame.x() + currentFrame.width() / 2.0;
  const double centreY = currentFrame.y() + currentFrame.height() / 2.0;
  // The far edge is x + width, since QRect::right() is one pixel less.
  const int x = clampedOrigin(roundedAway(centreX - width / 2.0), visibleArea.x(),
                              visibleArea.x() + visibleArea.width(), width);
  const int y = clampedOrigin(roundedAway(centreY - height / 2.0), visibleArea.y(),
                              visibleArea.y() + visibleArea.height(), height);
  Geometry result;
  result.targetFrame = QRect(x, y, width, height);
  result.sourceContentSize = QSize(currentFrame.width(), std::max(0, currentFrame.height() - topInset));
  result.targetContentSize = QSize(width, height - topInset);
  return result;
}

QWidget* VizWindowTransition::stageWindow() {
  std::vector<QWidget*> candidates;
  // Listed first so that it wins. The loop may add it a second time, which is harmless because the
  // first match is returned; an active dialog is passed over in favour of a visible ordinary
  // window.
  if (QWidget* active = QApplication::activeWindow()) candidates.push_back(active);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible()) candidates.push_back(window);
  }
  for (QWidget* window : candidates) {
    if (!isPanel(*window)) return window;
  }
  return nullptr;
}

std::optional<VizExpansion> VizWindowTransition::expansion(VizNodePtr root) {
  QWidget* window = stageWindow();
  if (!window) return std::nullopt;
  QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const QRect frame = window->frameGeometry();
  // Distance from the top of the outer frame to the client area; 0 for a window without
  // decoration.
  const int topInset = std::max(0, window->geometry().y() - frame.y());
  const Geometry target = geometry(frame, screen->availableGeometry(), topInset);
  VizExpansion expansion;
  expansion.id = QUuid::createUuid();
  expansion.root = std::move(root);
  expansion.sourceFrame = frame;
  expansion.sourceContentSize = target.sourceContentSize;
  expansion.targetFrame = target.targetFrame;
  expansion.targetContentSize = target.targetContentSize;
  expansion.usesNativeCenterAnchor = false;
  return expansion;
}

void VizWindowTransition::animateFallback(const VizExpansion& expansion, std::function<void()> completion) {
  QWidget* window = stageWindow();
  if (!window) {
    if (completion) completion();
    return;
  }
  // The animated property is the client area; the target is the outer
  // frame, so the decoration's margins come off first.
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  // Each edge shifts by the gap between client and frame: a client area starting 30 pixels below
  // the frame's top moves the target's top down by 30, while right and bottom differences are
  // negative and pull those edges in.
  const QRect target = expansion.targetFrame.adjusted(client.left() - frame.left(), client.top() - frame.top(),
                                                      client.right() - frame.right(),
                                                      client.bottom() - frame.bottom());
  if (reduceMotion()) {
    window->setGeometry(target);
    // Deferred so that the caller sees the same order as with an animation: this function returns
    // first, then completion runs.
    if (completion) later(std::move(completion));
    return;
  }
  auto* animation = new QPropertyAnimation(window, "geometry", window);
  animation->setDuration(durationMilliseconds);
  animation->setEasingCurve(QEasingCurve::InOutCubic);
  animation->setStartValue(client);
  animation->setEndValue(target);
  QObject::connect(animation, &QAbstractAnimation::finished, qApp, [completion = std::move(completion)] {
    // The lambda is not mutable, so its capture is const and is copied into later().
    if (completion) later(completion);
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void VizWindowTransition::setReduceMotion(bool reduce) { motionReduced = reduce; }

bool VizWindowTransition::reduceMotion() { return motionReduced; }

}  // namespace tw
