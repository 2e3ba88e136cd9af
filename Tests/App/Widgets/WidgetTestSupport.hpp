// Helpers for tests of custom-painted widgets: a clock the test sets by hand,
// waiting on the event loop, and reading pixels of a grabbed widget.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw::testing {

// A frame clock that says what the test last set.
class ManualClock {
 public:
  VizFrameTimeline::Clock clock() const {
    return [now = now_] { return *now; };
  }
  void set(double seconds) { *now_ = seconds; }
  double now() const { return *now_; }

 private:
  std::shared_ptr<double> now_ = std::make_shared<double>(0);
};

// Runs the event loop until `done` answers true or `ms` pass; answers `done`.
template <typename Done>
bool pumpUntil(Done done, int ms = 2000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

inline void pumpFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Shows `window` and waits until the windowing system exposes it.
inline bool showExposed(QWidget& window) {
  window.show();
  return pumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
}

// Paints behind grabbed widgets in black, so drawn pixels are easy to tell.
inline void blackBackground(QWidget& widget) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, Qt::black);
  widget.setPalette(palette);
}

inline QImage grabImage(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The sum of red, green and blue over a rectangle of `image`.
inline long long inkIn(const QImage& image, QRect area) {
  long long sum = 0;
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      sum += qRed(p) + qGreen(p) + qBlue(p);
    }
  }
  return sum;
}

}  // namespace tw::testing
