#include "App/Start/VizScanTipsRow.hpp"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <memory>
#include <string>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/Services/VizDebugConsole.hpp"
#include "App/Widgets/PixelProbe.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "Platform/Preferences.hpp"

namespace tw {
namespace {

// A tips row on a clock the test moves, over preferences of its own.
struct TipsRig {
  explicit TipsRig(bool holdToDelete) {
    testing::ensureQtApp();
    store->setBoolean(VizDebugConsoleView::kLongClickDeleteKey, holdToDelete);
    row = std::make_unique<VizScanTipsRow>(debug, nullptr, [this] { return now; });
    row->resize(520, 20);
  }
  // Rotates with the clock moved by `seconds`; the tip then on show.
  int after(double seconds) {
    now += seconds;
    row->rotate();
    return row->index();
  }

  double now = 1000;
  std::shared_ptr<platform::Preferences> store = std::make_shared<platform::Preferences>("");
  VizDebug debug{store};
  std::unique_ptr<VizScanTipsRow> row;
};

// Every tip shows whole at any width the card gives it, from a wide window
// down to the narrowest column (the undo tip at the default window was cut
// to "… put it straight b…"): each shown line fits the row, the lines
// together are the whole tip, and the row is tall enough for them all.
TEST(VizScanTipsRow, EveryTipShowsWholeAtAnyWidth) {
  TipsRig rig(/*holdToDelete=*/true);
  for (const int width : {560, 420, 330, 260, 200}) {
    // The row is given the width, then the height it asks for at it.
    rig.row->resize(width, 20);
    rig.row->resize(width, rig.row->sizeHint().height());
    for (int position = 0; position < static_cast<int>(VizScanTip::all().size()); ++position) {
      const QString tip = rig.row->tip(position);
      SCOPED_TRACE(std::to_string(width) + " wide: " + tip.toStdString());
      const QStringList lines = rig.row->shownLines(position);
      ASSERT_FALSE(lines.isEmpty());
      EXPECT_EQ(lines.join(QLatin1Char(' ')), tip) << "cut to: " << lines.join(QLatin1Char('|')).toStdString();
      const QFontMetricsF metrics(vizFont(*rig.row, 11.5, QFont::Normal, rig.row->font()));
      const double textWidth = width - VizSymbols::symbolSide(10.5) - 7;
      for (const QString& line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line) * (lines.size() == 1 ? 0.8 : 1.0), textWidth + 0.5)
            << "wider than the row: " << line.toStdString();
      }
      EXPECT_GE(rig.row->height(), static_cast<int>(metrics.lineSpacing() * 0.8 * static_cast<double>(lines.size())));
    }
  }
}

TEST(VizScanTipsRow, TheTipsAreTheFourUsageHints) {
  ASSERT_EQ(VizScanTip::all().size(), 4);
  EXPECT_EQ(VizScanTip::all()[1], "Trashed something by mistake? Press Ctrl+Z to put it straight back.");
  EXPECT_EQ(VizScanTip::all()[2], "Click a folder to go in; Esc backs you out one level.");
  EXPECT_EQ(VizScanTip::all()[3], "Pinch in to zoom out; pinch out over a folder to dive into it.");
}

TEST(VizScanTipsRow, CyclesEverySevenSecondsAndTheLabelFollows) {
  TipsRig rig(true);
  EXPECT_EQ(rig.row->index(), 0);
  EXPECT_EQ(rig.row->accessibleName(), "Tip: " + rig.row->tip(0));
  EXPECT_EQ(rig.after(6.9), 0) << "not before seven seconds";
  EXPECT_EQ(rig.after(0.1), 1);
  EXPECT_EQ(rig.row->accessibleName(), "Tip: " + VizScanTip::all()[1]);
  EXPECT_EQ(rig.after(3), 1) << "seven seconds from the last change, not from the start";
  EXPECT_EQ(rig.after(4), 2);
  EXPECT_EQ(rig.after(7), 3);
  EXPECT_EQ(rig.after(7), 0);
  EXPECT_EQ(rig.after(60), 1) << "a long pause moves one tip, not several";
}

TEST(VizScanTipsRow, TheOldTipFadesOutAtOnceAndTheNewOneAfterADelay) {
  TipsRig rig(true);
  EXPECT_DOUBLE_EQ(rig.row->layerOpacity(0), 1);
  EXPECT_DOUBLE_EQ(rig.row->layerOpacity(1), 0);
  rig.after(7);
  struct Moment {
    double since;
    double oldLow, oldHigh;
    double newLow, newHigh;
  };
  const Moment moments[] = {
      {0, 1, 1, 0, 0},
      {0.2, 0.4, 0.95, 0, 0},      // ease-in: slow start
      {0.3, 0.01, 0.6, 0, 0},      // the new tip still waits
      {0.385, 0, 0.001, 0, 0.3},   // the old tip is gone
      {0.6, 0, 0.001, 0.4, 0.8},   // ease-out: fast start
      {0.8525, 0, 0.001, 0.999, 1},  // 0.3025 + 0.55
  };
  const double changed = rig.now;
  for (const Moment& m : moments) {
    rig.now = changed + m.since;
    EXPECT_GE(rig.row->layerOpacity(0), m.oldLow) << m.since;
    EXPECT_LE(rig.row->layerOpacity(0), m.oldHigh) << m.since;
    EXPECT_GE(rig.row->layerOpacity(1), m.newLow) << m.since;
    EXPECT_LE(rig.row->layerOpacity(1), m.newHigh) << m.since;
    EXPECT_DOUBLE_EQ(rig.row->layerOpacity(2), 0) << m.since;
  }
}

TEST(VizScanTipsRow, HoldToDeleteIsOnlyTippedWhileItIsSwitchedOn) {
  TipsRig rig(false);
  EXPECT_EQ(rig.row->index(), 1) << "the first tip on show is the first that applies";
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(rig.after(7));
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 1, 2}));

  // Switched on: it joins the rotation at its place.
  rig.store->setBoolean(VizDebugConsoleView::kLongClickDeleteKey, true);
  EXPECT_EQ(rig.after(7), 3);
  EXPECT_EQ(rig.after(7), 0);

  // Switched off while it shows: the row moves on at once.
  rig.store->setBoolean(VizDebugConsoleView::kLongClickDeleteKey, false);
  EXPECT_EQ(rig.row->index(), 1);
}

TEST(VizScanTipsRow, HoldToDeleteTipNamesTheHoldTimeOfTheTunables) {
  TipsRig rig(true);
  struct Case {
    double seconds;
    const char* tip;
  };
  const Case cases[] = {
      {2, "You can hold left click for 2 seconds to delete a file."},
      {1.5, "You can hold left click for 1.5 seconds to delete a file."},
      {1, "You can hold left click for 1 second to delete a file."},
      {0.75, "You can hold left click for 0.75 seconds to delete a file."},
      {10, "You can hold left click for 10 seconds to delete a file."},
  };
  for (const Case& c : cases) {
    rig.debug.setHoldSeconds(c.seconds);
    EXPECT_EQ(rig.row->tip(0).toStdString(), c.tip);
    EXPECT_EQ(rig.row->accessibleName().toStdString(), std::string("Tip: ") + c.tip) << "the label follows";
  }
}

TEST(VizScanTipsRow, DrawsTheBulbAndOnlyTheTipOnShow) {
  TipsRig rig(true);
  const QImage first = testing::grabOnBlack(*rig.row);
  const int bulb = testing::brightest(first, QRect(0, 0, 12, 20));
  EXPECT_GT(bulb, 40);
  EXPECT_LT(bulb, 0.3 * 255 + 8) << "the bulb is white at 0.3";
  const int text = testing::brightest(first, QRect(20, 0, 500, 20));
  EXPECT_GT(text, 60);
  EXPECT_LT(text, 0.46 * 255 + 8) << "tips are white at 0.46";

  // Mid-change nothing of the new tip shows yet, so the text area is dimmer.
  rig.after(7);
  rig.now += 0.3;
  const int fading = testing::brightest(testing::grabOnBlack(*rig.row), QRect(20, 0, 500, 20));
  EXPECT_LT(fading, text);
}

}  // namespace
}  // namespace tw
