/*
 * Checks how the sand bar times its pour and what it paints. The first tests feed PourClock
 * directly: note() takes a time and whether sand is pouring, keeps the opening and closing times
 * and eases flow towards 1 or 0. The rest grab the bar on a clock set by hand and look for sand,
 * trough and poured ink at chosen pixels. Flow depends on the frames drawn and not only on the
 * time passed, so tests that need a full or stopped pour draw a run of frames.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <cmath>
#include <limits>
#include <memory>

#include "App/QtTestApp.hpp"
#include "App/Start/VizSandBar.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::inkIn;
using Clock = VizSandBar::PourClock;

// ---- The pour's clock -------------------------------------------------------------------

TEST(VizSandBarPourClock, OpensAndClosesPoursAsPouringStartsAndStops) {
  Clock clock;
  clock.note(10, false);
  EXPECT_FALSE(clock.openedAt) << "not pouring opens nothing";
  EXPECT_FALSE(clock.closedAt);

  clock.note(11, true);
  EXPECT_EQ(clock.openedAt, 11.0);
  EXPECT_FALSE(clock.closedAt);
  clock.note(12, true);
  EXPECT_EQ(clock.openedAt, 11.0) << "an open pour stays open";

  clock.note(13, false);
  EXPECT_EQ(clock.openedAt, 11.0);
  EXPECT_EQ(clock.closedAt, 13.0);
  clock.note(14, false);
  EXPECT_EQ(clock.closedAt, 13.0) << "a closed pour keeps its close time";

  clock.note(15, true);
  EXPECT_EQ(clock.openedAt, 15.0) << "pouring again begins a new pour";
  EXPECT_FALSE(clock.closedAt);
  EXPECT_EQ(clock.last, 15.0);
}

TEST(VizSandBarPourClock, EasesTheFlowByTheTimeBetweenFrames) {
  struct Case {
    const char* what;
    double step;  // seconds after the previous frame
    double share; // of the way to the target the flow moves
  };
  // The share moved is 1 - exp(-4 * gap), with the gap held between 0 and 0.1 s. From a flow of
  // 0.4, a pause of one second gives 0.4 + 0.3297 * 0.6 = 0.598 when pouring and 0.4 - 0.3297 *
  // 0.4 = 0.268 when stopping.
  const Case cases[] = {
      {"same moment", 0, 0},
      {"one 60 Hz frame", 1.0 / 60, 1 - std::exp(-4.0 / 60)},
      {"just under the cap", 0.099, 1 - std::exp(-0.396)},
      {"a tenth of a second", 0.1, 0.3296799539643607},
      {"a second's pause counts as a tenth", 1, 0.3296799539643607},
      {"a clock running backwards", -0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool pouring : {true, false}) {
      Clock clock;
      clock.note(100, true);  // the first frame has no gap and moves nothing
      EXPECT_EQ(clock.flow, 0);
      clock.flow = 0.4;
      clock.note(100 + c.step, pouring);
      const double target = pouring ? 1 : 0;
      EXPECT_NEAR(clock.flow, 0.4 + c.share * (target - 0.4), 1e-12) << (pouring ? "pouring" : "stopping");
      // The last time follows the clock even when it runs backwards, so the next gap is measured
      // from the new time.
      EXPECT_EQ(clock.last, 100 + c.step);
    }
  }
}

// ---- The gauge ----------------------------------------------------------------------------

constexpr int kWidth = 400;
constexpr int kTroughTop = VizSandBar::kHeight - 8;  // 18
constexpr int kSandRow = kTroughTop + 4;              // inside the sand, clear of its rounded ends

class VizSandBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureQtApp();
    bar = std::make_unique<VizSandBar>(nullptr, clock.clock());
    bar->resize(kWidth, VizSandBar::kHeight);
    testing::blackBackground(*bar);
  }

  QImage frameAt(double t) {
    clock.set(t);
    return testing::grabImage(*bar);
  }

  // Frames every tenth of a second from `from` to `to`; answers the last.
  QImage framesThrough(double from, double to) {
    QImage last;
    // A gap counts for at most 0.1 s, so one jump of two seconds would move the flow by only a
    // third. Twenty steps bring it to 1 - exp(-8), about 0.9997. The small tolerance keeps the
    // last frame when the repeated sum lands just above the end.
    for (double t = from; t <= to + 1e-9; t += 0.1) last = frameAt(t);
    return last;
  }

  // The area above the trough where the stream falls onto sand ending at `sand`.
  static QRect pourArea(int sand) { return QRect(sand - 14, 0, 24, kTroughTop - 3); }

  testing::ManualClock clock;
  std::unique_ptr<VizSandBar> bar;
};

// The limits for red do not overlap, so no pixel counts as both sand and trough.
bool sandy(QRgb p) { return qRed(p) > 110 && qRed(p) > qBlue(p) + 50; }
bool troughy(QRgb p) { return qRed(p) < 60 && qGreen(p) < 60 && qBlue(p) < 60; }

TEST_F(VizSandBarTest, FillsTheTroughToTheFraction) {
  bar->setReduceMotion([] { return true; });  // flat sand, no stream
  struct Case {
    double fraction;
    int sand;  // points of sand
  };
  // Sand is the fraction of 400 points, held between 3 and 400. Zero, negative fractions and NaN
  // all leave the 3 points.
  const Case cases[] = {
      {0, 3}, {0.25, 100}, {0.5, 200}, {1.0, 400}, {1.2, 400}, {-0.3, 3},
      {std::numeric_limits<double>::quiet_NaN(), 3},
  };
  double t = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fraction " << c.fraction);
    bar->setFraction(c.fraction);
    const QImage image = frameAt(t += 1);
    EXPECT_TRUE(sandy(image.pixel(c.sand / 2, kSandRow)));
    EXPECT_TRUE(sandy(image.pixel(c.sand - 2, kSandRow)));
    // A full bar has no trough to the right of the sand, and its next column would lie outside the
    // image.
    if (c.sand + 1 < kWidth) {
      EXPECT_TRUE(troughy(image.pixel(c.sand + 1, kSandRow)));
      EXPECT_TRUE(troughy(image.pixel(kWidth - 1, kSandRow)));
    }
    EXPECT_EQ(inkIn(image, QRect(0, 0, kWidth, kTroughTop)), 0) << "nothing above the trough";
  }
}

TEST_F(VizSandBarTest, PoursOntoAHeapAtTheSandsHeadWhileRunning) {
  bar->setFraction(0.5);
  // The sand ends at 0.5 * 400 = 200, so the heap is looked for at column 195 in the row just
  // above the trough, and columns 0 to 169 must stay empty.
  const QImage image = framesThrough(0, 2);
  EXPECT_GT(bar->pourClock().flow, 0.99);
  EXPECT_GT(inkIn(image, pourArea(200)), 400) << "stream, grains and glow";
  EXPECT_EQ(inkIn(image, QRect(0, 0, 170, kTroughTop)), 0) << "away from the head nothing is poured";
  EXPECT_TRUE(sandy(image.pixel(195, kTroughTop - 1))) << "the heap rises above the sand";
}

TEST_F(VizSandBarTest, StopsPouringWhenFinishedOrFull) {
  struct Case {
    const char* what;
    double fraction;
    bool finished;
  };
  const Case cases[] = {{"finished", 0.6, true}, {"full", 0.999, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds a new bar for each case, as the pour closed by the case before would otherwise carry
    // over. The clock starts from 0 again with it.
    SetUp();
    bar->setFraction(0.6);
    framesThrough(0, 2);
    // The pour closes at 2.1; grains already in the air land and splash.
    bar->setFraction(c.fraction);
    bar->setFinished(c.finished);
    // The first frame after the change is at exactly 2.1, before any step is added, so the closing
    // time can be compared without a tolerance.
    const QImage closing = framesThrough(2.1, 2.4);
    ASSERT_EQ(bar->pourClock().closedAt, 2.1);
    const int sand = static_cast<int>(c.fraction * kWidth);
    EXPECT_GT(inkIn(closing, pourArea(sand)), 0);
    // 0.76 s after the close, with the flow faded out, nothing is poured.
    const QImage settled = framesThrough(2.5, 4.5);
    // Twenty-five frames since the change, each worth a tenth of a second, leave about exp(-10) of
    // the flow, or 0.00005.
    EXPECT_LE(bar->pourClock().flow, 0.001);
    EXPECT_EQ(inkIn(settled, QRect(0, 0, kWidth, kTroughTop)), 0);
    EXPECT_TRUE(sandy(settled.pixel(sand - 4, kSandRow)));
  }
}

TEST_F(VizSandBarTest, ReducedMotionDrawsFlatSandWhileTheClockRuns) {
  bar->setFraction(0.5);
  bar->setReduceMotion([] { return true; });
  const QImage image = framesThrough(0, 2);
  EXPECT_EQ(inkIn(image, QRect(0, 0, kWidth, kTroughTop)), 0) << "no stream, grains, glow or heap";
  EXPECT_TRUE(sandy(image.pixel(190, kSandRow)));
  // Reduced motion changes only what is painted; the flow must still rise as it does with the
  // stream in view.
  EXPECT_GT(bar->pourClock().flow, 0.99);
  EXPECT_EQ(bar->pourClock().last, clock.now());
}

TEST_F(VizSandBarTest, PausesWhileItsWindowIsHiddenOrMinimised) {
  QWidget window;
  window.resize(kWidth, 60);
  // A Qt parent deletes its children, so a bar still inside the window at the end would be deleted
  // twice, by the window and by the fixture. The guard below is declared after the window and
  // therefore runs before the window is destroyed.
  bar->setParent(&window);
  // The fixture owns the bar: take it back before the window goes, however
  // the test ends.
  const std::unique_ptr<QWidget, void (*)(QWidget*)> giveBack(bar.get(), [](QWidget* w) { w->setParent(nullptr); });
  bar->move(0, 10);
  ASSERT_TRUE(testing::showExposed(window));
  bar->setFraction(0.3);
  clock.set(5);
  ASSERT_TRUE(testing::pumpUntil([&] { return bar->pourClock().last == 5.0; })) << "frames flow";

  struct Case {
    const char* what;
    void (QWidget::*pause)();
    void (QWidget::*resume)();
  };
  const Case cases[] = {{"hidden", &QWidget::hide, &QWidget::show},
                        {"minimised", &QWidget::showMinimized, &QWidget::showNormal}};
  double t = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (window.*c.pause)();
    ASSERT_TRUE(testing::pumpUntil([&] { return !bar->timeline().ticking(); }));
    // Lets events that are already waiting run, so that a late frame cannot change the time after
    // it has been read.
    testing::pumpFor(30);
    const double paused = bar->pourClock().last.value();
    // The bar's clock jumps ten seconds while the event loop runs in real time. A frame drawn
    // during the pause would show up as a changed last time.
    clock.set(t += 10);
    testing::pumpFor(150);
    EXPECT_EQ(bar->pourClock().last, paused) << "no frames, no clock updates";
    (window.*c.resume)();
    EXPECT_TRUE(testing::pumpUntil([&] { return bar->pourClock().last == t; })) << "resumes";
  }
}

}  // namespace
}  // namespace tw
