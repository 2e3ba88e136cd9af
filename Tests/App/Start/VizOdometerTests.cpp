/*
 * Checks the odometer through the cells it reports, the pictures it paints and what it tells
 * accessibility clients. The fixture builds meters on a shared clock set by hand, so a test can
 * stop a roll at a chosen moment. The usual path is to set the clock, change the text, move the
 * clock on and read cells(), whose wheel positions are fractional while rolling. Places count from
 * the right, and a separator takes a place of its own.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>

#include <cmath>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Start/VizOdometer.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using Cells = std::vector<VizOdometer::CellView>;

class VizOdometerTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }

  std::unique_ptr<VizOdometer> odometer(const QString& text, std::optional<QString> unit = std::nullopt) {
    auto made = std::make_unique<VizOdometer>(text, 15, std::move(unit), nullptr, clock.clock());
    made->resize(made->sizeHint());
    testing::blackBackground(*made);
    return made;
  }

  // Changes `meter` to `text` at `at` and answers its cells `later` on.
  Cells rollFor(VizOdometer& meter, const QString& text, double at, double later) {
    // The clock is set before the text because the roll is timed from the moment of the change;
    // the other order would start it at the previous time.
    clock.set(at);
    meter.setText(text);
    clock.set(at + later);
    return meter.cells();
  }

  testing::ManualClock clock;
};

// Cells on their way out are skipped, since one may share its place with a newcomer; null means no
// staying cell has that place. The result points into the vector passed in, so with a temporary it
// must be used within the same expression.
const VizOdometer::CellView* placeOf(const Cells& cells, int place) {
  for (const auto& cell : cells) {
    if (cell.place == place && !cell.leaving) return &cell;
  }
  return nullptr;
}

TEST_F(VizOdometerTest, ShowsDigitsOnWheelsAndOtherCharactersAsNarrowCells) {
  auto meter = odometer("1,234");
  const Cells cells = meter->cells();
  ASSERT_EQ(cells.size(), 5u);
  // At size 15 a wheel is 12 wide and a separator 5.4, with 2 between cells. The cells of 1,234
  // therefore start at 0, 14, 21.4, 35.4 and 49.4, and the last ends at 61.4, which the size hint
  // rounds up to 62.
  const double wheel = 0.8 * 15, narrow = 0.36 * 15;
  const struct {
    int place;
    QChar c;
    double x, width;
  } expected[] = {
      {4, '1', 0, wheel},
      {3, ',', wheel + 2, narrow},
      {2, '2', wheel + narrow + 4, wheel},
      {1, '3', 2 * wheel + narrow + 6, wheel},
      {0, '4', 3 * wheel + narrow + 8, wheel},
  };
  for (size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cells[i].place, expected[i].place);
    EXPECT_EQ(cells[i].character, expected[i].c);
    EXPECT_NEAR(cells[i].x, expected[i].x, 1e-9);
    EXPECT_NEAR(cells[i].width, expected[i].width, 1e-9);
    EXPECT_EQ(cells[i].opacity, 1);
  }
  EXPECT_EQ(cells[4].wheel, 4);
  EXPECT_FALSE(meter->rolling()) << "the first text does not roll";
  EXPECT_EQ(meter->sizeHint(), QSize(static_cast<int>(std::ceil(4 * wheel + narrow + 8)), 20));
}

TEST_F(VizOdometerTest, AChangedDigitRollsOnlyItsOwnWheel) {
  auto meter = odometer("1,234");
  const Cells mid = rollFor(*meter, "1,235", 10, 0.09);
  ASSERT_EQ(mid.size(), 5u);
  const double rolled = placeOf(mid, 0)->wheel;
  EXPECT_GT(rolled, 4.5) << "ease-out: past half way at half time";
  EXPECT_LT(rolled, 5);
  EXPECT_EQ(placeOf(mid, 1)->wheel, 3);
  EXPECT_EQ(placeOf(mid, 2)->wheel, 2);
  EXPECT_EQ(placeOf(mid, 4)->wheel, 1);
  EXPECT_TRUE(meter->rolling());
  // By 0.2 s after the change the roll is over, and the wheel must rest on exactly 5, not merely
  // near it.
  clock.set(10.2);
  EXPECT_EQ(placeOf(meter->cells(), 0)->wheel, 5);
  EXPECT_FALSE(meter->rolling());
}

TEST_F(VizOdometerTest, ANewLeadingDigitAppearsAndEveryOtherWheelRollsOn) {
  auto meter = odometer("1,234");
  const Cells before = meter->cells();
  const Cells mid = rollFor(*meter, "12,345", 3, 0.05);
  ASSERT_EQ(mid.size(), 6u);
  EXPECT_EQ(mid.front().place, 5) << "on the left";
  EXPECT_GT(mid.front().opacity, 0);
  EXPECT_LT(mid.front().opacity, 1) << "fading in";

  clock.set(3.2);
  const Cells after = meter->cells();
  ASSERT_EQ(after.size(), 6u);
  // The new digit pushes the rest along by one wheel and one gap, 12 + 2 = 14.
  const double shift = 0.8 * 15 + 2;
  // Place 3 is missing from the table because it holds the comma, which has no digit to roll.
  const struct {
    int place;
    double from, to;
  } wheels[] = {{4, 1, 2}, {2, 2, 3}, {1, 3, 4}, {0, 4, 5}};
  for (const auto& w : wheels) {
    SCOPED_TRACE(w.place);
    EXPECT_GT(placeOf(mid, w.place)->wheel, w.from);
    EXPECT_LT(placeOf(mid, w.place)->wheel, w.to);
    EXPECT_EQ(placeOf(after, w.place)->wheel, w.to);
    EXPECT_NEAR(placeOf(after, w.place)->x, placeOf(before, w.place)->x + shift, 1e-9) << "slid right";
  }
  EXPECT_EQ(placeOf(after, 5)->opacity, 1);
  EXPECT_EQ(placeOf(after, 5)->wheel, 1);
}

TEST_F(VizOdometerTest, DroppedCellsFadeOutAndAChangeMidRollStartsWhereTheWheelsAre) {
  auto meter = odometer("100");
  const Cells mid = rollFor(*meter, "99", 1, 0.09);
  ASSERT_EQ(mid.size(), 3u);
  EXPECT_TRUE(mid.front().leaving);
  EXPECT_EQ(mid.front().place, 2);
  // A counter going back from 100 to 99 turns its last wheel from 0 back
  // to 9, past the carry.
  const double halfway = placeOf(mid, 0)->wheel;
  EXPECT_GT(halfway, 9);
  EXPECT_LT(halfway, 10);

  meter->setText("98");  // mid-roll
  // The clock has not moved since the halfway reading, so the second roll must begin at the
  // fractional position of the first and not at 9 or 0.
  EXPECT_NEAR(placeOf(meter->cells(), 0)->wheel, halfway, 1e-9) << "no jump";
  // The second roll began at 1.09, so 1.3 is 0.21 s into it and past its end.
  clock.set(1.3);
  const Cells after = meter->cells();
  ASSERT_EQ(after.size(), 2u) << "the dropped cell is gone";
  EXPECT_EQ(placeOf(after, 0)->wheel, 8);
  EXPECT_EQ(placeOf(after, 1)->wheel, 9);
}

// The number the cells show, read as a person would: each wheel's digit
// nearest the window, every cell that can be seen at all.
long long reading(const Cells& cells) {
  long long value = 0;
  for (const auto& cell : cells) {
    // A cell that is leaving still counts while it can be seen. Separators are skipped but keep
    // their place, so the power of ten below is right only for numbers without them.
    if (!cell.isDigit() || cell.opacity <= 0) continue;
    // A wheel can stand above 9 while it carries: 9.7 rounds to 10, which shows as 0.
    const long long digit = std::llround(cell.wheel) % 10;
    long long unit = 1;
    for (int i = 0; i < cell.place; ++i) unit *= 10;
    value += digit * unit;
  }
  return value;
}

// Between whole numbers the wheels roll as a counter's: every frame reads
// as a number between the two, in the order the roll goes.
TEST_F(VizOdometerTest, AWholeNumberRollsAsACounterThatNeverReadsBeyondItsEnds) {
  const struct {
    const char* from;
    const char* to;
  } cases[] = {{"10", "100"}, {"14", "100"}, {"99", "100"}, {"0", "100"}, {"100", "99"}, {"7", "12"}};
  double at = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    auto meter = odometer(c.from);
    const long long from = QString(c.from).toLongLong(), to = QString(c.to).toLongLong();
    clock.set(at);
    meter->setText(c.to);
    long long last = from;
    // Runs a little past the end of the roll so that the last frame shows the final number.
    for (double t = 0; t <= VizOdometer::kRollSeconds + 0.02; t += 0.005) {
      clock.set(at + t);
      // On the way from 100 to 99, lower wheels at 9.7 with the hundreds at 1 read 100. Once the
      // lower wheels round to 9, a hundreds cell still seen as 1 would make it 199, so the leaving
      // digit has to be gone or turned to 0 by then.
      const long long shown = reading(meter->cells());
      EXPECT_GE(shown, std::min(from, to)) << "at " << t;
      EXPECT_LE(shown, std::max(from, to)) << "at " << t;
      EXPECT_TRUE(to >= from ? shown >= last : shown <= last) << "went back at " << t;
      last = shown;
    }
    EXPECT_EQ(last, to);
    // Each case starts ten seconds later, so the shared clock only moves forward.
    at += 10;
  }
}

TEST_F(VizOdometerTest, RollsOnScreenToTheSamePictureAsTheValueShownOutright) {
  auto rolling = odometer("1,234");
  auto outright = odometer("1,239");
  const QImage start = testing::grabImage(*rolling);
  const QImage target = testing::grabImage(*outright);
  ASSERT_NE(start, target);

  clock.set(20);
  rolling->setText("1,239");
  clock.set(20.06);
  const QImage mid = testing::grabImage(*rolling);
  EXPECT_NE(mid, start);
  EXPECT_NE(mid, target);
  // Only the last wheel's area changes.
  const int lastWheel = static_cast<int>(placeOf(rolling->cells(), 0)->x);
  EXPECT_EQ(mid.copy(0, 0, lastWheel, 20), start.copy(0, 0, lastWheel, 20));

  // At rest the rolled digit must match the other meter pixel for pixel, so no fraction of a turn
  // or trace of fading may remain.
  clock.set(20.2);
  EXPECT_EQ(testing::grabImage(*rolling), target);
}

TEST_F(VizOdometerTest, AUnitFollowsTheWheelsInASmallerFont) {
  auto bare = odometer("12");
  auto withUnit = odometer("12", QString("GB"));
  EXPECT_GT(withUnit->sizeHint().width(), bare->sizeHint().width() + 2);
  EXPECT_EQ(withUnit->sizeHint().height(), bare->sizeHint().height());

  // The height of the ink of the unit against that of a digit.
  const QImage image = testing::grabImage(*withUnit);
  // Returns the number of rows from the highest to the lowest warm pixel in the given columns.
  // Without any ink the result is minus the image height, which the check for more than 0 catches.
  const auto inkRows = [&](int left, int right) {
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = left; x < right; ++x) {
        const QRgb p = image.pixel(x, y);
        if (qRed(p) > 90 && qRed(p) > qBlue(p)) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    return bottom - top + 1;
  };
  // Columns 2 to 9 lie inside the first wheel, which is 12 wide. The unit is looked for to the
  // right of where the meter without a unit ends.
  const int digit = inkRows(2, 10);
  const int unit = inkRows(bare->sizeHint().width() + 3, image.width());
  EXPECT_GT(unit, 0);
  EXPECT_LE(unit, digit * 0.8) << "digit " << digit << " unit " << unit;
}

TEST_F(VizOdometerTest, AGroupIsOneAccessibleElementUnderACapitalisedCaption) {
  VizOdometerGroup group("Scanned", "12.3", 15, QString("GB"), nullptr, clock.clock());
  testing::blackBackground(group);
  group.resize(group.sizeHint());
  // The same interface is asked again after the text and unit change, so its value has to be
  // worked out from the current state. The space before the unit must go together with the unit.
  QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&group);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->text(QAccessible::Name), "Scanned");
  EXPECT_EQ(element->text(QAccessible::Value), "12.3 GB");
  EXPECT_EQ(element->childCount(), 0);

  group.setUnit(std::nullopt);
  group.setText("9");
  EXPECT_EQ(element->text(QAccessible::Value), "9");

  // The caption sits above the wheels in amber.
  const QImage image = testing::grabImage(group);
  // Stops four rows above the wheels so that their digits are not counted as caption ink.
  const int captionBottom = group.odometer().y() - 4;
  long long amber = 0;
  for (int y = 0; y < captionBottom; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) > 120 && qRed(p) > qGreen(p) && qGreen(p) > qBlue(p) + 30) ++amber;
    }
  }
  EXPECT_GT(amber, 10);
  EXPECT_GT(group.odometer().y(), 9);
}

}  // namespace
}  // namespace tw
