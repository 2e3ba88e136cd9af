/*
 * Drives a capsule-shaped button with synthetic mouse events and checks its colours, hover fade,
 * hit area and size. Each rig gives the button a clock that reads the rig's own now, so a fade
 * advances when a test adds to that value and no test has to sleep. Colours are checked by
 * grabbing the button over black and comparing pixels with the translucent colours blended by
 * hand. The last test checks the easing curves on their own.
 */
#include "App/Widgets/VizCapsuleButton.hpp"

#include <QHBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "App/QtTestApp.hpp"
#include "App/Widgets/PixelProbe.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

using testing::clickAt;
using testing::describe;
using testing::enter;
using testing::grabOnBlack;
using testing::leave;
using testing::near;
using testing::over;

using testing::white;
QColor blue(double a) { return testing::accentBlue(a); }

// A button on a clock the test moves.
struct ButtonRig {
  explicit ButtonRig(bool prominent = false, bool large = false, const QString& title = "Cancel Scan") {
    testing::ensureQtApp();
    // The callbacks capture this, so a rig must stay where it was built; moving it would leave
    // them pointing at the old object.
    button = std::make_unique<VizCapsuleButton>(title, "xmark", prominent, large, [this] { ++clicks; }, nullptr,
                                                [this] { return now; });
    // No layout sizes the button here, so it gets its size by hand before pixels or mouse
    // positions mean anything.
    button->resize(button->sizeHint());
  }
  QPointF center() const { return QRectF(button->rect()).center(); }

  double now = 100;
  int clicks = 0;
  std::unique_ptr<VizCapsuleButton> button;
};

TEST(VizCapsuleButton, FillAndBorderFollowTheStyleTableAtRestAndHovering) {
  struct Case {
    bool prominent;
    bool large;
    bool hovering;
    QColor fill;
    QColor border;
  };
  // Rows that differ only in large expect the same colours: size must not affect the style.
  const Case cases[] = {
      {false, false, false, white(0.07), white(0.1)}, {false, false, true, white(0.16), white(0.22)},
      {false, true, false, white(0.07), white(0.1)},  {false, true, true, white(0.16), white(0.22)},
      {true, false, false, blue(0.3), blue(0.56)},    {true, false, true, blue(0.42), blue(0.78)},
      {true, true, false, blue(0.3), blue(0.56)},     {true, true, true, blue(0.42), blue(0.78)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "prominent " << c.prominent << " large " << c.large << " hover " << c.hovering);
    ButtonRig rig(c.prominent, c.large);
    // The hover has to start before the clock moves on, or no time would have passed for its fade.
    if (c.hovering) enter(*rig.button, rig.center());
    EXPECT_EQ(rig.button->hovering(), c.hovering);
    rig.now += 0.12;  // the fade is over
    const QImage image = grabOnBlack(*rig.button);
    const QColor fill = over(Qt::black, c.fill);
    EXPECT_TRUE(near(testing::capsuleFill(image), fill)) << describe(testing::capsuleFill(image)) << " vs " << describe(fill);
    // The border is blended over the fill, not over black. At rest that is 0.07 + 0.1 * (1 - 0.07)
    // = 0.163 of white, about 42 of 255.
    const QColor border = over(fill, c.border);
    EXPECT_TRUE(near(testing::capsuleBorder(image), border)) << describe(testing::capsuleBorder(image)) << " vs " << describe(border);
    EXPECT_TRUE(near(image.pixelColor(0, 0), Qt::black)) << "the corner lies outside the capsule";
  }
}

TEST(VizCapsuleButton, LargeIsBiggerAndTheTooltipIsTheTitle) {
  ButtonRig small(false, false), large(false, true);
  EXPECT_GT(large.button->sizeHint().width(), small.button->sizeHint().width());
  EXPECT_GT(large.button->sizeHint().height(), small.button->sizeHint().height());
  EXPECT_EQ(small.button->toolTip(), "Cancel Scan");
  EXPECT_EQ(small.button->accessibleName(), "Cancel Scan");
}

TEST(VizCapsuleButton, HoverFadesOverATenthAndAHalfWithEaseOut) {
  ButtonRig rig;
  enter(*rig.button, rig.center());
  EXPECT_DOUBLE_EQ(rig.button->hoverLevel(), 0);
  rig.now += 0.06;
  const double mid = rig.button->hoverLevel();
  EXPECT_GT(mid, 0.5) << "ease-out covers more than half the way in half the time";
  EXPECT_LT(mid, 1);
  const QImage image = grabOnBlack(*rig.button);
  // The expected fill is mixed by the level just read, so the drawing is tied to hoverLevel. At a
  // level of 0.69, for instance, it is 0.07 + 0.69 * 0.09 = 0.132.
  const QColor fill = over(Qt::black, white(vizMix(0.07, 0.16, mid)));
  EXPECT_TRUE(near(testing::capsuleFill(image), fill, 2)) << describe(testing::capsuleFill(image)) << " vs " << describe(fill);
  rig.now += 0.06;
  EXPECT_DOUBLE_EQ(rig.button->hoverLevel(), 1);

  // Leaving mid-fade starts from where the level is.
  leave(*rig.button);
  rig.now += 0.03;
  const double back = rig.button->hoverLevel();
  EXPECT_GT(back, 0);
  EXPECT_LT(back, 1);
  rig.now += 0.2;
  EXPECT_DOUBLE_EQ(rig.button->hoverLevel(), 0);
}

TEST(VizCapsuleButton, ReducedMotionSwitchesHoverAtOnce) {
  ButtonRig rig;
  rig.button->setReduceMotion([] { return true; });
  enter(*rig.button, rig.center());
  // The clock still stands at the time of the enter, so a level of 1 can only come from skipping
  // the fade.
  EXPECT_DOUBLE_EQ(rig.button->hoverLevel(), 1);
  const QImage image = grabOnBlack(*rig.button);
  EXPECT_TRUE(near(testing::capsuleFill(image), over(Qt::black, white(0.16))));
}

TEST(VizCapsuleButton, OnlyTheCapsuleHoversAndClicks) {
  ButtonRig rig;
  // This point is inside the widget's rectangle, so plain widget bounds would accept it; the
  // capsule's shape has to refuse it.
  const QPointF corner(1, 1);
  enter(*rig.button, corner);
  EXPECT_FALSE(rig.button->hovering()) << "a rounded corner is outside the capsule";
  clickAt(*rig.button, corner);
  EXPECT_EQ(rig.clicks, 0);

  clickAt(*rig.button, rig.center());
  EXPECT_EQ(rig.clicks, 1);

  // Pressed on the capsule, released off it: no click.
  testing::sendMouse(*rig.button, QEvent::MouseButtonPress, rig.center(), Qt::LeftButton);
  EXPECT_TRUE(rig.button->pressed());
  testing::sendMouse(*rig.button, QEvent::MouseButtonRelease, corner, Qt::LeftButton);
  // The pressed state must end although no click follows, or the button would go on looking held.
  EXPECT_FALSE(rig.button->pressed());
  EXPECT_EQ(rig.clicks, 1);
}

TEST(VizCapsuleButton, PressedAndDisabledDimTheLabel) {
  ButtonRig rig;
  // The inset keeps the outline along the edges out of the search for the brightest pixel, which
  // should belong to the label.
  const QRect label = rig.button->rect().adjusted(8, 4, -8, -4);
  const int rest = testing::brightest(grabOnBlack(*rig.button), label);

  testing::sendMouse(*rig.button, QEvent::MouseButtonPress, rig.center(), Qt::LeftButton);
  const int pressed = testing::brightest(grabOnBlack(*rig.button), label);
  testing::sendMouse(*rig.button, QEvent::MouseButtonRelease, rig.center(), Qt::LeftButton);
  EXPECT_LT(pressed, rest - 20);

  enter(*rig.button, rig.center());
  rig.button->setEnabled(false);
  EXPECT_FALSE(rig.button->hovering()) << "disabling drops the hover";
  // The hover must neither outlive the disabling nor start again while the button is disabled.
  enter(*rig.button, rig.center());
  EXPECT_FALSE(rig.button->hovering());
  // Gives a fade back from the hover time to end, so the grab shows the settled look.
  rig.now += 0.2;
  const QImage disabled = grabOnBlack(*rig.button);
  EXPECT_LT(testing::brightest(disabled, label), pressed);
  EXPECT_TRUE(near(testing::capsuleFill(disabled), over(Qt::black, white(0.07)))) << "the capsule keeps its resting look";
  clickAt(*rig.button, rig.center());
  rig.button->click();
  EXPECT_EQ(rig.clicks, 1) << "only the press before disabling clicked";
}

TEST(VizCapsuleButton, ALongTitleWidensTheButtonAndIsNeverSqueezed) {
  ButtonRig shortTitle(false, true, "Open");
  ButtonRig longTitle(false, true, "Open the last map of this very long volume name");
  EXPECT_GT(longTitle.button->sizeHint().width(), shortTitle.button->sizeHint().width() + 150);
  // With the minimum equal to the preferred size, a layout has no room to shrink the button.
  EXPECT_EQ(longTitle.button->minimumSizeHint(), longTitle.button->sizeHint());

  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  // Adding the button to the layout makes row its parent, so it is deleted together with row.
  auto* button = new VizCapsuleButton("Open the last map of this very long volume name", "chart.pie", false, true, {});
  layout->addWidget(button);
  row.resize(60, 40);
  // The row is never shown, so the layout is run by hand. At 60 points the row is too narrow for
  // the title, and the button must keep its full width all the same.
  layout->activate();
  EXPECT_EQ(button->width(), button->sizeHint().width());
}

TEST(VizWidgetStyle, EaseCurvesAreTheStandardBeziers) {
  EXPECT_DOUBLE_EQ(vizEaseOut(0), 0);
  EXPECT_DOUBLE_EQ(vizEaseOut(1), 1);
  // Input past the end is held at 1, so a fade read long after it finished does not overshoot.
  EXPECT_DOUBLE_EQ(vizEaseOut(2), 1);
  EXPECT_NEAR(vizEaseOut(0.5), 0.6935, 0.01);  // cubic-bezier(0, 0, 0.58, 1)
  EXPECT_NEAR(vizEaseIn(0.5), 0.3153, 0.01);   // cubic-bezier(0.42, 0, 1, 1)
}

}  // namespace
}  // namespace tw
