/*
 * Checks that a repaint driver keeps a visible widget painting and goes quiet when it cannot be
 * seen or wants no frames. The real event loop delivers the frames, while a manual clock decides
 * the time that each paint reads. A test shows the window, waits until the timeline ticks, then
 * changes one condition and compares paint counts.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

#include "App/QtTestApp.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::pumpFor;
using testing::pumpUntil;
using testing::showExposed;

// A widget that counts its paints and records the time each one read.
class CountingWidget final : public QWidget {
 public:
  CountingWidget(QWidget* parent, VizFrameTimeline::Clock clock)
      : QWidget(parent), timeline(new VizFrameTimeline(this, std::move(clock))) {}

  VizFrameTimeline* timeline;
  int paints = 0;
  double lastNow = -1;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    lastNow = timeline->now();
  }
};

class VizFrameTimelineTest : public ::testing::Test {
 public:
  void SetUp() override {
    testing::ensureQtApp();
    window = std::make_unique<QWidget>();
    window->resize(200, 100);
    host = new CountingWidget(window.get(), clock.clock());
    host->setGeometry(0, 0, 100, 50);
  }

  // Whether the host keeps being repainted: three more frames come.
  bool framesFlow() {
    const int before = host->paints;
    // Counting past the value on entry by three rules out a single leftover paint from showing the
    // widget.
    return pumpUntil([&] { return host->paints >= before + 3; });
  }

  // Members are destroyed in reverse order, so the clock, declared first, outlives the window and
  // the host that reads it.
  testing::ManualClock clock;
  std::unique_ptr<QWidget> window;
  // Owned by window as its child; it must not be deleted separately.
  CountingWidget* host;
};

TEST_F(VizFrameTimelineTest, RepaintsAtTheDisplayRateWhileShown) {
  EXPECT_FALSE(host->timeline->ticking()) << "nothing before the window shows";
  ASSERT_TRUE(showExposed(*window));
  ASSERT_TRUE(pumpUntil([&] { return host->timeline->ticking(); }));
  // The bounds admit a 30 Hz display, whose frames are 1000 / 30 = 33.3 ms apart, and rule out an
  // interval of 0.
  EXPECT_GE(host->timeline->frameInterval(), 1);
  EXPECT_LE(host->timeline->frameInterval(), 34);
  EXPECT_TRUE(framesFlow());
  clock.set(42.5);
  ASSERT_TRUE(pumpUntil([&] { return host->lastNow == 42.5; })) << "each frame reads the timeline's clock";
}

TEST_F(VizFrameTimelineTest, PausesWhileNothingCanBeSeen) {
  ASSERT_TRUE(showExposed(*window));
  ASSERT_TRUE(pumpUntil([&] { return host->timeline->ticking(); }));

  struct Case {
    const char* what;
    // Plain function pointers: the lambdas capture nothing and get the fixture as an argument.
    void (*pause)(VizFrameTimelineTest&);
    void (*resume)(VizFrameTimelineTest&);
  };
  // The rows share one window and run in order, so each resume must fully undo its pause before
  // the next row starts.
  const Case cases[] = {
      {"window hidden", [](VizFrameTimelineTest& t) { t.window->hide(); },
       [](VizFrameTimelineTest& t) { t.window->show(); }},
      {"window minimised", [](VizFrameTimelineTest& t) { t.window->showMinimized(); },
       [](VizFrameTimelineTest& t) { t.window->showNormal(); }},
      {"host hidden", [](VizFrameTimelineTest& t) { t.host->hide(); },
       [](VizFrameTimelineTest& t) { t.host->show(); }},
      {"host wants nothing", [](VizFrameTimelineTest& t) { t.host->timeline->setWanted(false); },
       [](VizFrameTimelineTest& t) { t.host->timeline->setWanted(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.pause(*this);
    ASSERT_TRUE(pumpUntil([&] { return !host->timeline->ticking(); }));
    // Paints already queued when the ticking stops may still arrive; they drain here before the
    // count is taken.
    pumpFor(30);
    const int paused = host->paints;
    pumpFor(120);
    EXPECT_EQ(host->paints, paused) << "no frames while paused";
    c.resume(*this);
    ASSERT_TRUE(pumpUntil([&] { return host->timeline->ticking(); }));
    EXPECT_TRUE(framesFlow());
  }
}

// A pace slows the frames down to it, never below the display rate, and
// frames keep coming at it.
TEST_F(VizFrameTimelineTest, APaceSpacesTheFramesButNeverBelowTheDisplayRate) {
  ASSERT_TRUE(showExposed(*window));
  ASSERT_TRUE(pumpUntil([&] { return host->timeline->ticking(); }));
  const int display = host->timeline->frameInterval();
  struct Case {
    double pace;
    int interval;
  };
  // The pace is in seconds and the interval in milliseconds, so 0.25 gives 250. A pace of 0.001
  // asks for 1 ms and falls back to the display's interval, as do zero and negative paces.
  for (const Case& c : {Case{0.25, 250}, Case{0.001, display}, Case{-1, display}, Case{0, display}}) {
    SCOPED_TRACE(c.pace);
    host->timeline->setPace(c.pace);
    EXPECT_EQ(host->timeline->frameInterval(), c.interval);
    EXPECT_TRUE(host->timeline->ticking());
  }
  host->timeline->setPace(0.05);
  const int before = host->paints;
  EXPECT_TRUE(pumpUntil([&] { return host->paints >= before + 2; })) << "paced frames still flow";
}

}  // namespace
}  // namespace tw
