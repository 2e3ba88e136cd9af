/*
 * Checks how the window grows to its stage size, first as pure arithmetic and then on real
 * widgets. The geometry test feeds frames and visible areas to a static function and needs no
 * application. The widget test goes through window lookup, expansion and animation in that order,
 * since the animation takes the computed expansion and without a window has nothing to move.
 */
#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>

#include "App/QtTestApp.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "App/Support/DiagnosticsCapture.hpp"

namespace tw {
namespace {

TEST(VizWindowTransition, TargetFillsTheScreenHeightAtMostOnePointSixWideInsideTheVisibleArea) {
  struct Case {
    const char* what;
    QRect frame;
    QRect visible;
    int topInset;
    QRect target;
    QSize sourceContent;
    QSize targetContent;
  };
  // The target keeps the frame's horizontal centre and is then pushed inside the visible area. In
  // the first case the centre is 520 + 200 = 720 and the width 1.6 x 875 = 1400, so x = 720 - 700
  // = 20. Near the right edge 1500 - 700 = 800 is cut to 1440 - 1400 = 40. The rounding case gives
  // 301.5 - 500 = -198.5, hence -199. Content heights are the frame's less the inset, but not
  // below 0: 20 - 30 gives 0.
  const Case cases[] = {
      {"1.6 x 875 = 1400", QRect(520, 287, 400, 300), QRect(0, 0, 1440, 875), 28, QRect(20, 0, 1400, 875),
       QSize(400, 272), QSize(1400, 847)},
      {"width capped by the screen", QRect(440, 350, 400, 300), QRect(0, 0, 1280, 1000), 0,
       QRect(0, 0, 1280, 1000), QSize(400, 300), QSize(1280, 1000)},
      {"near the right edge: shifted fully onto the screen", QRect(1300, 500, 400, 300), QRect(0, 0, 1440, 875), 0,
       QRect(40, 0, 1400, 875), QSize(400, 300), QSize(1400, 875)},
      {"near the left edge of a second screen below a top bar", QRect(1920, 600, 400, 300),
       QRect(1920, 25, 1920, 1055), 0, QRect(1920, 25, 1688, 1055), QSize(400, 300), QSize(1688, 1055)},
      {"half a pixel rounds away from zero", QRect(101, 0, 401, 300), QRect(-2000, 0, 5000, 625), 0,
       QRect(-199, 0, 1000, 625), QSize(401, 300), QSize(1000, 625)},
      {"a title bar taller than the frame leaves no content", QRect(0, 0, 300, 20), QRect(0, 0, 1600, 1000), 30,
       QRect(0, 0, 1600, 1000), QSize(300, 0), QSize(1600, 970)},
  };
  for (const Case& c : cases) {
    const VizWindowTransition::Geometry g = VizWindowTransition::geometry(c.frame, c.visible, c.topInset);
    EXPECT_EQ(g.targetFrame, c.target) << c.what;
    EXPECT_EQ(g.sourceContentSize, c.sourceContent) << c.what;
    EXPECT_EQ(g.targetContentSize, c.targetContent) << c.what;
  }
}

TEST(VizWindowTransition, StageWindowSkipsToolWindowsAndAnimatesTheFrame) {
  testing::ensureQtApp();
  EXPECT_EQ(VizWindowTransition::stageWindow(), nullptr);
  bool completedAtOnce = false;
  VizWindowTransition::animateFallback(VizExpansion{}, [&] { completedAtOnce = true; });
  EXPECT_TRUE(completedAtOnce) << "no window: the completion runs at once";

  QWidget window;
  window.setGeometry(100, 100, 400, 300);
  window.show();
  QWidget panel(nullptr, Qt::Tool);
  panel.show();
  // Even as the window asked to be active, the tool window must not be picked.
  panel.activateWindow();
  ASSERT_TRUE(testing::pumpUntil([&] { return window.isVisible() && panel.isVisible(); }));
  EXPECT_EQ(VizWindowTransition::stageWindow(), &window);

  const std::optional<VizExpansion> expansion = VizWindowTransition::expansion(nullptr);
  ASSERT_TRUE(expansion.has_value());
  EXPECT_FALSE(expansion->usesNativeCenterAnchor);
  EXPECT_EQ(expansion->targetFrame.height(), window.screen()->availableGeometry().height());

  for (const bool reduce : {true, false}) {
    // Back to the small frame on each pass; otherwise the second one would start at the target
    // size and prove nothing.
    window.setGeometry(100, 100, 400, 300);
    VizWindowTransition::setReduceMotion(reduce);
    bool done = false;
    VizWindowTransition::animateFallback(*expansion, [&] { done = true; });
    EXPECT_FALSE(done) << "the completion always comes on a later turn";
    ASSERT_TRUE(testing::pumpUntil([&] { return done; }));
    EXPECT_EQ(window.frameGeometry().size(), expansion->targetFrame.size()) << reduce;
  }
  // The setting is static and outlives the test, so it is left off.
  VizWindowTransition::setReduceMotion(false);
}

}  // namespace
}  // namespace tw
