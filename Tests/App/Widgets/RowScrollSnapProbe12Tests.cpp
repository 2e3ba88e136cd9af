/*
 * Checks how a scroll bar comes to rest on whole rows, first as plain arithmetic and then on a
 * live scroll area. The table test calls the static target function without any widget. The
 * fixture tests build a rig, move its bar and pump the event loop until the delayed snap has moved
 * it again. The bar is the shared state: a test writes a value to it and reads the snapped value
 * back.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "App/QtTestApp.hpp"
#include "App/Widgets/RowScrollSnapProbe12.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::pumpFor;
using testing::pumpUntil;

TEST(RowScrollSnapProbe12Target, RoundsToTheNearestRowWithinTheDocument) {
  // 45 / 32 is 1.41 rows, which rounds to 1 and gives 32; 50 / 32 is 1.56 and gives 64. From a
  // minimum of 10, 25 is only 15 points in, less than half a row, so it goes back to 10. For 980
  // the nearest row is 31 * 32 = 992, past the maximum, so 985 is expected.
  const struct {
    const char* what;
    double value, minimum, maximum, rowHeight;
    // Empty means the bar stays where it is, which keeps "no move" apart from a move to 0.
    std::optional<int> target;
  } cases[] = {
      {"below half a row: back", 45, 0, 1000, 32, 32},
      {"above half a row: on", 50, 0, 1000, 32, 64},
      {"exactly half: away from zero", 48, 0, 1000, 32, 64},
      {"on a row: stays", 64, 0, 1000, 32, std::nullopt},
      {"rows counted from the minimum", 25, 10, 1000, 32, 10},
      {"0.2 points off: left alone", 100, 0, 1000, 33.4, std::nullopt},
      {"past the last whole row: the end", 980, 0, 985, 32, 985},
      {"at the end: stays", 985, 0, 985, 32, std::nullopt},
      {"no document to scroll", 0, 0, 0, 32, std::nullopt},
      {"row height 0: off", 45, 0, 1000, 0, std::nullopt},
      {"negative row height: off", 45, 0, 1000, -32, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RowScrollSnapProbe12::target(c.value, c.minimum, c.maximum, c.rowHeight), c.target);
  }
}

// A scroll area of 50 rows of 32 points, 200 points tall.
struct ScrollRig {
  explicit ScrollRig(double rowHeight = 32) {
    area.resize(240, 200);
    auto* rows = new QWidget;
    rows->setFixedSize(220, 50 * 32);
    // The scroll area takes ownership of the widget, so rows needs no delete.
    area.setWidget(rows);
    probe = new RowScrollSnapProbe12(&area, rowHeight);
    area.show();
    // The rows set the bar's range once the area is laid out.
    EXPECT_TRUE(pumpUntil([&] { return area.verticalScrollBar()->maximum() > 0; }));
  }
  QScrollBar& bar() { return *area.verticalScrollBar(); }

  QScrollArea area;
  RowScrollSnapProbe12* probe;
};

class RowScrollSnapProbe12Test : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }
};

TEST_F(RowScrollSnapProbe12Test, SettlesOnTheNearestRowOnceScrollingRests) {
  ScrollRig rig;
  ASSERT_GT(rig.bar().maximum(), 300);
  EXPECT_EQ(rig.bar().singleStep(), 32) << "a line step is one row";

  QElapsedTimer clock;
  clock.start();
  rig.bar().setValue(45);
  EXPECT_EQ(rig.bar().value(), 45);
  EXPECT_TRUE(rig.probe->pending());
  // Waiting for any value but 45 lets a snap to a wrong row fail below with its number instead of
  // as a timeout.
  ASSERT_TRUE(pumpUntil([&] { return rig.bar().value() != 45; }));
  EXPECT_GE(clock.elapsed(), 130);
  EXPECT_EQ(rig.bar().value(), 32);
  EXPECT_FALSE(rig.probe->pending()) << "the snap's own move schedules nothing";
}

TEST_F(RowScrollSnapProbe12Test, EveryChangePushesTheSnapBack) {
  ScrollRig rig;
  // No event runs until the first change's snap is long due; the second
  // change comes just before the events do.
  rig.bar().setValue(45);
  // Sleeping blocks the event loop, so what the first change scheduled falls due without being
  // delivered.
  std::this_thread::sleep_for(std::chrono::duration<double>(RowScrollSnapProbe12::kSettleSeconds * 1.5));
  rig.bar().setValue(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.bar().value(), 50) << "the first change's snap came after the second change";
  EXPECT_TRUE(pumpUntil([&] { return rig.bar().value() == 64; }));
}

TEST_F(RowScrollSnapProbe12Test, LettingGoOfTheHandleSnapsAtOnce) {
  ScrollRig rig;
  rig.bar().setSliderDown(true);
  rig.bar().setValue(100);
  EXPECT_FALSE(rig.probe->pending()) << "no snap while the handle is held";
  rig.bar().setSliderDown(false);
  // Read without pumping events, so the snap has to happen inside setSliderDown(false). 100 / 32
  // is 3.125, and row 3 starts at 96.
  EXPECT_EQ(rig.bar().value(), 96);
}

TEST_F(RowScrollSnapProbe12Test, ARowHeightOfZeroTurnsSnappingOff) {
  ScrollRig rig(0);
  rig.bar().setValue(45);
  pumpFor(250);
  EXPECT_EQ(rig.bar().value(), 45);
  rig.probe->setRowHeight(32);
  // 46 and not 45 again: setting a bar to the value it already has is no change and would start no
  // snap.
  rig.bar().setValue(46);
  EXPECT_TRUE(pumpUntil([&] { return rig.bar().value() == 32; }));
}

}  // namespace
}  // namespace tw
