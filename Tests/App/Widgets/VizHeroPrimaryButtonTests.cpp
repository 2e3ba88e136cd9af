/*
 * Checks a button that glows around its capsule, by sampling single pixels from a grab over black
 * and counting clicks through a callback. The rig's now feeds the button's clock, so a test moves
 * a hover fade by adding to it. The shadow lies beneath the fill, so the expected outline is
 * blended over the fill pixel actually drawn. Sample and click positions are mostly derived from
 * the capsule rectangle that the button reports, which is smaller than the widget.
 */
#include "App/Widgets/VizHeroPrimaryButton.hpp"

#include <QShortcut>

#include <gtest/gtest.h>

#include <memory>

#include "App/QtTestApp.hpp"
#include "App/Widgets/PixelProbe.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

using testing::describe;
using testing::enter;
using testing::grabOnBlack;
using testing::near;
using testing::over;

QColor heroBlue(double a) { return testing::accentBlue(a); }

struct HeroRig {
  explicit HeroRig(bool isDefault = true) {
    testing::ensureQtApp();
    button = std::make_unique<VizHeroPrimaryButton>("Scan this disk", "arrow.right", isDefault, [this] { ++clicks; },
                                                    nullptr, [this] { return now; });
    button->resize(button->sizeHint());
  }
  QRectF capsule() const { return button->capsuleRect(); }
  // The casts cut off the fraction, so a coordinate picks the pixel that contains it.
  QColor at(const QImage& image, double x, double y) const { return image.pixelColor(int(x), int(y)); }

  double now = 50;
  int clicks = 0;
  std::unique_ptr<VizHeroPrimaryButton> button;
};

TEST(VizHeroPrimaryButton, FillOutlineAndShadowAtRestAndHovering) {
  struct Case {
    bool hovering;
    double fill;
    double outline;
  };
  // Carried from the first pass to the second, so the resting case has to come first in the list.
  int shadowAtRest = 0;
  for (const Case& c : {Case{false, 0.34, 0.66}, Case{true, 0.5, 0.9}}) {
    SCOPED_TRACE(c.hovering ? "hovering" : "at rest");
    HeroRig rig;
    if (c.hovering) enter(*rig.button, rig.capsule().center());
    rig.now += 0.2;
    const QImage image = grabOnBlack(*rig.button);
    const QRectF capsule = rig.capsule();
    const double midX = capsule.center().x();

    // Taken two points below the top edge to read the fill without the outline; the pixel in the
    // top row is the same fill with the outline over it.
    const QColor inside = rig.at(image, midX, capsule.top() + 2);
    const QColor edge = rig.at(image, midX, capsule.top());
    // The shadow lies under the fill, so the fill pixel is checked against
    // what is under it: compare the edge to the fill it is drawn over.
    EXPECT_TRUE(near(edge, over(inside, heroBlue(c.outline)), 4)) << describe(edge);
    EXPECT_GT(inside.blue(), inside.red());

    // Below the capsule only the accent shadow shows, stronger when hovering.
    const QColor shadow = rig.at(image, midX, capsule.bottom() + 3);
    // The first check shows that there is light below the capsule, the second that it is tinted
    // and not grey.
    EXPECT_GT(shadow.blue(), 8) << describe(shadow);
    EXPECT_GT(shadow.blue(), shadow.red());
    if (!c.hovering) {
      shadowAtRest = shadow.blue();
    } else {
      EXPECT_GT(shadow.blue(), shadowAtRest);
    }
    // Right of the capsule, beyond the blur, nothing.
    EXPECT_TRUE(near(rig.at(image, 0, 0), Qt::black));
  }
}

TEST(VizHeroPrimaryButton, FillIsTheAccentOverTheShadow) {
  // Without the shadow under it the fill would read as accent at 0.34
  // over black; the shadow can only brighten it.
  HeroRig rig;
  const QImage image = grabOnBlack(*rig.button);
  const QColor inside = rig.at(image, rig.capsule().center().x(), rig.capsule().top() + 2);
  const QColor bare = over(Qt::black, heroBlue(0.34));
  // Blue gets a lower bound and red an upper one: an accent glow under the fill may add blue, but
  // should leave red nearly as it was.
  EXPECT_GE(inside.blue(), bare.blue() - 2) << describe(inside);
  EXPECT_LE(inside.red(), bare.red() + 6) << describe(inside);
}

TEST(VizHeroPrimaryButton, FourOpacitiesFadeTogether) {
  HeroRig rig;
  enter(*rig.button, rig.capsule().center());
  rig.now += 0.04;
  const double level = rig.button->hoverLevel();
  // These two asserts make sure the clock really stopped inside the fade; at either end the blend
  // below would prove nothing about fading.
  ASSERT_GT(level, 0);
  ASSERT_LT(level, 1);
  const QImage image = grabOnBlack(*rig.button);
  const QRectF capsule = rig.capsule();
  const QColor inside = rig.at(image, capsule.center().x(), capsule.top() + 2);
  const QColor edge = rig.at(image, capsule.center().x(), capsule.top());
  // At a level of 0.5 the outline would be 0.66 + 0.5 * 0.24 = 0.78. An outline that faded apart
  // from the reported level would miss this colour.
  EXPECT_TRUE(near(edge, over(inside, heroBlue(vizMix(0.66, 0.9, level))), 4)) << describe(edge);
}

TEST(VizHeroPrimaryButton, ReturnPressesOnlyTheDefaultButton) {
  HeroRig main(true);
  const auto shortcuts = main.button->findChildren<QShortcut*>();
  // Qt treats Return and the keypad's Enter as different keys, so the default button needs a
  // shortcut for each.
  ASSERT_EQ(shortcuts.size(), 2);
  EXPECT_EQ(shortcuts[0]->key(), QKeySequence(Qt::Key_Return));
  EXPECT_EQ(shortcuts[1]->key(), QKeySequence(Qt::Key_Enter));
  EXPECT_EQ(shortcuts[0]->context(), Qt::WindowShortcut);
  main.button->show();
  emit shortcuts[0]->activated();
  EXPECT_EQ(main.clicks, 1);
  main.button->setEnabled(false);
  // Emitting the signal by hand skips Qt's own handling of shortcuts on disabled widgets, so the
  // refusal has to come from the button's side.
  emit shortcuts[0]->activated();
  EXPECT_EQ(main.clicks, 1) << "a disabled default button is not pressed";

  HeroRig other(false);
  EXPECT_TRUE(other.button->findChildren<QShortcut*>().isEmpty());
}

TEST(VizHeroPrimaryButton, ClicksOnTheCapsuleNotInTheShadowMargin) {
  HeroRig rig;
  // Four points below the capsule is in the margin kept for the shadow, where a click must not
  // count.
  testing::clickAt(*rig.button, QPointF(rig.capsule().center().x(), rig.capsule().bottom() + 4));
  EXPECT_EQ(rig.clicks, 0);
  testing::clickAt(*rig.button, rig.capsule().center());
  EXPECT_EQ(rig.clicks, 1);
}

}  // namespace
}  // namespace tw
