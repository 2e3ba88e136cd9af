/*
 * Drives a widget's animation with one timer that emits frame() and then asks the host to repaint.
 * reconsider() alone starts and stops it, from three conditions: frames are wanted, the host is
 * shown and the probe reports its window visible. followScreen() sets the interval from the
 * screen's refresh rate and the pace.
 */
#include "App/Widgets/VizFrameTimeline.hpp"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "App/Widgets/VizWindowVisibilityProbe.hpp"

namespace tw {

namespace {

constexpr double kFallbackRefreshRate = 60;

}  // namespace

VizFrameTimeline::Clock VizFrameTimeline::systemClock() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

VizFrameTimeline::VizFrameTimeline(QWidget* host, Clock clock)
    : QObject(host), host_(host), clock_(std::move(clock)) {
  if (!clock_) clock_ = systemClock();
  probe_ = new VizWindowVisibilityProbe(host);
  probe_->setParent(this);
  connect(probe_, &VizWindowVisibilityProbe::visibleChanged, this, &VizFrameTimeline::reconsider);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    emit frame();
    if (host_) host_->update();
  });
  host->installEventFilter(this);
  followScreen();
  reconsider();
}

void VizFrameTimeline::setWanted(bool wanted) {
  if (wanted_ == wanted) return;
  wanted_ = wanted;
  reconsider();
}

void VizFrameTimeline::setPace(double seconds) {
  // A pace that is negative, infinite or not a number counts as 0, the display rate.
  seconds = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  if (seconds == pace_) return;
  pace_ = seconds;
  followScreen();
}

bool VizFrameTimeline::onScreen() const { return probe_->visible(); }

void VizFrameTimeline::reconsider() {
  const bool run = wanted_ && host_ && host_->isVisible() && probe_->visible();
  if (run == timer_.isActive()) return;
  if (run) {
    followScreen();
    timer_.start();
  } else {
    timer_.stop();
  }
}

void VizFrameTimeline::followScreen() {
  if (!host_) return;
  const QScreen* current = host_->screen();
  double rate = current ? current->refreshRate() : 0;
  // Written as a negation so that a rate that is not a number also falls back.
  if (!(rate >= 1)) rate = kFallbackRefreshRate;
  const double seconds = std::max(1.0 / rate, pace_);
  // At 60 Hz this gives 17 ms, and with a pace of 0.1 s it gives 100 ms. The cap of 60 s keeps a
  // huge pace within the range of int.
  timer_.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 * std::min(seconds, 60.0)))));
  // The window has no handle until its native window exists, so reconsider() comes back here
  // before each start. The old connection is dropped first; otherwise repeated calls would pile up
  // connections.
  if (QWindow* handle = host_->window()->windowHandle()) {
    disconnect(screenFollow_);
    screenFollow_ = connect(handle, &QWindow::screenChanged, this, [this] { followScreen(); });
  }
}

bool VizFrameTimeline::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) reconsider();
  return QObject::eventFilter(watched, event);
}

}  // namespace tw
