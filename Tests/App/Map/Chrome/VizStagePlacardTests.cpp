// The denied placard and its overlay following the bridge's denials.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "App/Map/Chrome/VizStagePlacard.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/VizOpacityTransition.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

void savePng(QWidget& widget, const char* name) {
  if (const char* dir = std::getenv("TW_CHROME_PNG_DIR")) widget.grab().save(QString(dir) + "/" + name);
}

TEST(VizDeniedOverlay, EachDenialShowsItsPlacardAndANewerOneReplacesIt) {
  testing::ensureQtApp();
  VizStageBridge bridge;
  VizDeniedOverlay overlay(bridge);
  overlay.fade().setReduceMotion([] { return true; });  // the states, not the fades
  overlay.resize(900, 600);
  EXPECT_TRUE(overlay.placard()->isHidden());
  EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));

  bridge.setDenied(VizDeniedState{"System", 1});
  EXPECT_FALSE(overlay.placard()->isHidden());
  EXPECT_EQ(overlay.placard()->name(), QStringLiteral("System"));
  EXPECT_EQ(overlay.shownSeq(), 1);
  // Centred across, its centre 70 pt below the top.
  const QRect at = overlay.placard()->geometry();
  EXPECT_NEAR(at.center().x(), 450, 1);
  EXPECT_NEAR(at.center().y(), VizDeniedPlacard::kCentreY, 1);
  savePng(overlay, "placard-system.png");

  // A second denial of the same name is still a new one.
  bridge.setDenied(VizDeniedState{"System", 2});
  EXPECT_EQ(overlay.shownSeq(), 2);
  bridge.setDenied(VizDeniedState{"Library", 3});
  EXPECT_EQ(overlay.placard()->name(), QStringLiteral("Library"));
  EXPECT_EQ(overlay.shownSeq(), 3);

  bridge.setDenied(std::nullopt);
  EXPECT_TRUE(overlay.placard()->isHidden());
  EXPECT_EQ(overlay.shownSeq(), -1);
}

// The placard fades in when a denial comes and out when it is cleared,
// still naming the refused item while it goes; with reduce motion it
// comes and goes at once. Nothing asks for frames once a fade has ended.
TEST(VizDeniedOverlay, ThePlacardEntersAndLeavesWithAnOpacityTransition) {
  testing::ensureQtApp();
  testing::withAndWithoutMotion([&](bool reduced, const std::string& look) {
    VizStageBridge bridge;
    testing::ManualClock clock;
    QWidget stage;
    testing::blackBackground(stage);
    stage.resize(420, 160);
    auto* overlay = new VizDeniedOverlay(bridge, &stage, clock.clock());
    overlay->fade().setReduceMotion([reduced] { return reduced; });
    overlay->resize(stage.size());
    ASSERT_TRUE(testing::showExposed(stage));
    const double seconds = VizOpacityTransition::kSeconds;
    const auto step = [&] { overlay->fade().step(); };

    clock.set(1);
    bridge.setDenied(VizDeniedState{"System", 1});
    std::vector<double> in;
    const auto entering = testing::motionFrames(stage, clock, 1, seconds, [&] {
      step();
      in.push_back(overlay->fade().opacity());
    }, "placard-enter-" + look);

    clock.set(5);
    bridge.setDenied(std::nullopt);
    std::vector<double> out;
    std::vector<bool> shown;
    const auto leaving = testing::motionFrames(stage, clock, 5, seconds, [&] {
      step();
      out.push_back(overlay->fade().opacity());
      shown.push_back(overlay->placard()->isVisible());
    }, "placard-leave-" + look);
    EXPECT_EQ(overlay->placard()->name(), QStringLiteral("System")) << "the last name stays while it goes";

    if (reduced) {
      EXPECT_EQ(in, (std::vector<double>{1, 1, 1}));
      EXPECT_EQ(out, (std::vector<double>{0, 0, 0}));
      EXPECT_EQ(shown, (std::vector<bool>{false, false, false}));
    } else {
      EXPECT_EQ(in.front(), 0);
      EXPECT_GT(in[1], 0);
      EXPECT_LT(in[1], 1);
      EXPECT_EQ(in.back(), 1);
      EXPECT_LT(testing::inkIn(entering[0], entering[0].rect()), testing::inkIn(entering[1], entering[1].rect()));
      EXPECT_LT(testing::inkIn(entering[1], entering[1].rect()), testing::inkIn(entering[2], entering[2].rect()));
      EXPECT_EQ(out.front(), 1);
      EXPECT_GT(out[1], 0);
      EXPECT_LT(out[1], 1);
      EXPECT_EQ(shown, (std::vector<bool>{true, true, false}));
      EXPECT_GT(testing::inkIn(leaving[1], leaving[1].rect()), testing::inkIn(leaving[2], leaving[2].rect()));
    }
    EXPECT_EQ(overlay->placard()->graphicsEffect(), nullptr) << "no effect left behind";
    EXPECT_FALSE(overlay->fade().timeline().ticking());
  });
}

TEST(VizDeniedPlacard, NeverNarrowerThanItsFloorAndLongNamesStayOnOneLine) {
  testing::ensureQtApp();
  VizDeniedPlacard shortName(QStringLiteral("A"));
  VizDeniedPlacard longName(QString(200, QChar('W')));
  // The card sits inside an 18 pt glow margin on each side.
  EXPECT_GE(shortName.sizeHint().width() - 2 * 18, VizDeniedPlacard::kMinWidth);
  EXPECT_TRUE(longName.shownName().endsWith(QChar(0x2026))) << "elided, one line";
  EXPECT_LE(longName.sizeHint().width(), VizDeniedPlacard::kMaxNameWidth + 2 * 14 + 2 * 18 + 1);
  longName.resize(longName.sizeHint());
  savePng(longName, "placard-long.png");
}

}  // namespace
}  // namespace tw
