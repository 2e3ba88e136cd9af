// Helpers for tests of custom-painted widgets: a clock the test sets by hand,
// waiting on the event loop, reading pixels of a grabbed widget and keeping
// the frames of a motion.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <QWindow>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "App/KeptFrames.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"
#include "Support/WaitLimit.hpp"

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
bool pumpUntil(Done done, int ms = kWaitLimitMs) {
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

// The shown window of type W named `objectName`, or null.
template <typename W>
W* shownWindow(const char* objectName) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<W*>(widget);
    if (window && window->isVisible() && window->objectName() == QLatin1String(objectName)) return window;
  }
  return nullptr;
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

// Runs `test` with motion, then with reduce motion on; `look` ("motion",
// "reduced") names the run, for its kept frames.
inline void withAndWithoutMotion(const std::function<void(bool reduced, const std::string& look)>& test) {
  for (const bool reduced : {false, true}) {
    const std::string look = reduced ? "reduced" : "motion";
    SCOPED_TRACE(look);
    test(reduced, look);
  }
}

// The frames of a motion that began at `start` on `clock` and takes
// `seconds`: at its start, at `middle` of its time (half-way unless told)
// and at its end. Each is drawn after `step` has put the widgets in that
// moment's state, grabbed from `widget` and kept as "<name>-start.png",
// "<name>-middle.png", "<name>-end.png".
inline std::array<QImage, 3> motionFrames(QWidget& widget, ManualClock& clock, double start, double seconds,
                                          const std::function<void()>& step, const std::string& name,
                                          double middle = 0.5) {
  std::array<QImage, 3> frames;
  const char* labels[] = {"start", "middle", "end"};
  const double at[] = {0, middle, 1};
  for (int i = 0; i < 3; ++i) {
    clock.set(start + seconds * at[i]);
    if (step) step();
    frames[static_cast<size_t>(i)] = grabImage(widget);
    keepTestFrame(frames[static_cast<size_t>(i)], (name + "-" + labels[i] + ".png").c_str());
  }
  return frames;
}

}  // namespace tw::testing
