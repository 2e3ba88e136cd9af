/*
 * Checks the rules that size and place a window around its card. The first test feeds a table of
 * frames to `vizCardWindowMove`, which takes its inputs as arguments and answers with a move, so
 * no window is needed. The second lets a `VizCardPlacement` drive a real window through the Qt
 * event loop, while a clock variable held by the test decides whether the placement still
 * recentres.
 */
#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>

#include "App/Flow/VizCardPlacement.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "App/QtTestApp.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using MoveKind = VizCardWindowMove::Kind;

// Content of 900 x 600 plus the 28 point title makes a target frame of 900 x 628. A frame more
// than 40 points off in width or height gets that size about its old centre: 950 wide at x = 100
// loses 50, so x becomes 100 + 25 = 125. Otherwise the frame keeps its own size and is at most
// moved.
TEST(VizCardPlacement, ResizesOnlyBeyondFortyPointsAboutTheWindowsCentre) {
  // The screen spans x 0 to 1440 and y 25 to 900, so a 900 x 628 frame can start no further than x
  // = 540 and y = 272.
  const QRect visible(0, 25, 1440, 875);
  const QSize title(0, 28);
  struct Case {
    const char* name;
    bool center;
    QSize content;
    QRect frame;
    bool reduceMotion;
    VizCardWindowMove move;
  };
  // An expected move holds the kind, the resulting frame and whether it is animated. In the 41
  // point row the top edge moves by (669 - 628) / 2 = 20.5, giving 120.5, which rounds to 121.
  const Case cases[] = {
      {"30 and 0 points off: no resize, already inside",
       false,
       {900, 600},
       {100, 100, 930, 628},
       false,
       {MoveKind::none, {100, 100, 930, 628}, false}},
      {"50 points wider: resized to 900 x 628 about the centre",
       false,
       {900, 600},
       {100, 100, 950, 628},
       false,
       {MoveKind::resize, {125, 100, 900, 628}, true}},
      {"exactly 40 points off does not resize",
       false,
       {900, 600},
       {100, 100, 940, 668},
       false,
       {MoveKind::none, {100, 100, 940, 668}, false}},
      {"41 points taller resizes",
       false,
       {900, 600},
       {100, 100, 900, 669},
       false,
       {MoveKind::resize, {100, 121, 900, 628}, true}},
      {"the first placement is never animated",
       true,
       {900, 600},
       {100, 100, 950, 628},
       false,
       {MoveKind::resize, {125, 100, 900, 628}, false}},
      {"reduced motion is not animated",
       false,
       {900, 600},
       {100, 100, 950, 628},
       true,
       {MoveKind::resize, {125, 100, 900, 628}, false}},
      // Centre 150.5 less 450 is -299.5: away from zero is -300, then
      // clamped to the visible start; y = 300 is clamped to 900 - 628.
      {"a half point rounds away from zero, then clamps",
       false,
       {900, 600},
       {-200, 300, 701, 628},
       false,
       {MoveKind::resize, {0, 272, 900, 628}, true}},
      {"a window larger than the screen is pinned to its start",
       false,
       {1600, 1000},
       {0, 25, 800, 600},
       false,
       {MoveKind::resize, {0, 25, 1600, 1028}, true}},
      {"near the bottom right it is pushed back inside",
       false,
       {900, 600},
       {1000, 700, 500, 300},
       false,
       {MoveKind::resize, {540, 272, 900, 628}, true}},
      {"right-sized with center: centred on the screen",
       true,
       {900, 600},
       {100, 100, 930, 628},
       false,
       {MoveKind::move, {255, 149, 930, 628}, false}},
      {"right-sized and centred already: no move",
       true,
       {900, 600},
       {255, 149, 930, 628},
       false,
       {MoveKind::none, {255, 149, 930, 628}, false}},
      {"right-sized, partly off screen: moved inside, not rounded",
       false,
       {900, 600},
       {1000, -50, 930, 628},
       false,
       {MoveKind::move, {510, 25, 930, 628}, false}},
      {"right-sized, wholly inside: stays",
       false,
       {900, 600},
       {400, 200, 930, 628},
       false,
       {MoveKind::none, {400, 200, 930, 628}, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vizCardWindowMove(c.center, c.content, title, c.frame, visible, c.reduceMotion), c.move) << c.name;
  }
  // Centring rounds half away from zero too: (1441 - 930) / 2 = 255.5.
  EXPECT_EQ(vizCardWindowMove(true, {900, 600}, title, {0, 25, 930, 628}, QRect(0, 25, 1441, 875), false).frame,
            QRect(256, 149, 930, 628));
}

// A top-level window whose content is a chooser of a fixed preferred size.
class Chooser final : public QWidget {
 public:
  QSize preferred{600, 400};
  QSize sizeHint() const override { return preferred; }
};

TEST(VizCardPlacement, TheFirstPlacementCentresTheCardAndResizesRecentreForOneSecond) {
  testing::ensureQtApp();
  // The switch is static and outlives this test, so it is turned back at the end.
  VizWindowTransition::setReduceMotion(true);
  double now = 10;
  QWidget window;
  window.setGeometry(20, 30, 300, 200);
  auto* chooser = new Chooser;
  // The window owns the chooser as its Qt parent, and `placement`, declared last, is destroyed
  // before both.
  chooser->setParent(&window);
  chooser->setGeometry(0, 0, 300, 200);
  VizCardPlacement placement(chooser, [&] { return now; });
  EXPECT_FALSE(placement.placed()) << "nothing is measured before the chooser is shown";

  ASSERT_TRUE(testing::showExposed(window));
  const QRect visible = window.screen()->availableGeometry();
  // One pixel of slack, because `QRect::center` works in whole pixels.
  const auto centred = [&] {
    const QRect frame = window.frameGeometry();
    return std::abs(frame.center().x() - visible.center().x()) <= 1 &&
           std::abs(frame.center().y() - visible.center().y()) <= 1;
  };
  ASSERT_TRUE(testing::pumpUntil([&] { return window.size() == QSize(600, 400) && centred(); }))
      << window.frameGeometry().x() << "," << window.frameGeometry().y() << " " << window.width() << "x"
      << window.height();
  EXPECT_TRUE(placement.placed());
  EXPECT_EQ(placement.size(), QSize(600, 400));
  EXPECT_EQ(placement.centerUntil(), 11.0);

  // Within the second a resize by someone else is centred again.
  window.move(visible.topLeft() + QPoint(5, 5));
  // The move left the card off centre and the clock still reads 10, short of the 11 s limit, so
  // this resize has to bring it back.
  window.resize(610, 410);
  EXPECT_TRUE(testing::pumpUntil(centred));

  // After it, the user's resizes stay where they are.
  now = 11.5;
  window.move(visible.topLeft() + QPoint(7, 9));
  ASSERT_TRUE(testing::pumpUntil([&] { return window.pos() == visible.topLeft() + QPoint(7, 9); }));
  window.resize(620, 420);
  ASSERT_TRUE(testing::pumpUntil([&] { return window.size() == QSize(620, 420); }));
  testing::pumpFor(100);  // time for a placement that should not come
  EXPECT_EQ(window.pos(), visible.topLeft() + QPoint(7, 9));

  // A content change of more than 40 points resizes the card again.
  chooser->preferred = QSize(700, 500);
  // The hint goes from 600 x 400 to 700 x 500, 100 points each way. At 11.5 s the recentring
  // second is over, so the size rule alone accounts for this resize.
  chooser->updateGeometry();
  placement.measured(chooser->sizeHint());
  EXPECT_TRUE(testing::pumpUntil([&] { return window.size() == QSize(700, 500); }));
  VizWindowTransition::setReduceMotion(false);
}

}  // namespace
}  // namespace tw
