// The plan checkbox: shows its owner's state, never its own.
#include <gtest/gtest.h>

#include <QImage>

#include "App/QtTestApp.hpp"
#include "App/Results/VizPlanCheckbox.hpp"

namespace tw {
namespace {

// Checks the plan checkbox by its pixels and by its clicks. The helper renders it without a window
// onto a transparent image of its own size, so any pixel with alpha was drawn by the box. The
// click test shows that the state changes only through setOn().
QImage paint(VizPlanCheckbox& box) {
  QImage image(VizPlanCheckbox::kSide, VizPlanCheckbox::kSide, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  box.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(VizPlanCheckbox, OffIsAnEmptyBoxWithAFaintBorderOnIsFilledWithABlackCheck) {
  testing::ensureQtApp();
  const QColor tint = QColor::fromRgbF(0.3f, 0.75f, 0.45f);
  VizPlanCheckbox box(false, tint, nullptr);
  EXPECT_EQ(box.sizeHint(), QSize(14, 14));

  QImage off = paint(box);
  EXPECT_EQ(qAlpha(off.pixel(7, 7)), 0) << "the middle of an unticked box is empty";
  // The middle of the top edge. White at 35 % has an alpha of about 0.35 * 255 = 89, and the
  // bounds leave room for antialiasing.
  const QColor border = off.pixelColor(7, 0);
  EXPECT_GT(border.alpha(), 40);
  EXPECT_LT(border.alpha(), 120) << "white at 35 %";
  EXPECT_EQ(border.red(), 255);

  box.setOn(true);
  QImage on = paint(box);
  EXPECT_EQ(on.pixelColor(2, 7).rgb(), tint.rgb()) << "filled with the tint";
  // The checkmark darkens some of the middle.
  int dark = 0;
  // Counts dark pixels in the middle 8 by 8. The tint alone has a grey value of about 139, so only
  // the check can fall below 80.
  for (int y = 3; y < 11; ++y) {
    for (int x = 3; x < 11; ++x) dark += qGray(on.pixel(x, y)) < 80;
  }
  EXPECT_GT(dark, 4);
}

TEST(VizPlanCheckbox, AClickRunsTheActionAndTheBoxFollowsOnlyItsOwner) {
  testing::ensureQtApp();
  int clicks = 0;
  VizPlanCheckbox box(false, Qt::red, [&] { ++clicks; });
  box.click();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(box.on()) << "an owner that ignores the click leaves the box as it was";

  bool owned = false;
  // The usual owner: it flips its own value and then hands it to the box.
  box.setAction([&] {
    owned = !owned;
    box.setOn(owned);
  });
  box.click();
  EXPECT_TRUE(box.on());
  box.click();
  EXPECT_FALSE(box.on());
}

}  // namespace
}  // namespace tw
