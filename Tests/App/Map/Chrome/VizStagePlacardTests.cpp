// The denied placard and its overlay following the bridge's denials.
#include <gtest/gtest.h>

#include <cstdlib>

#include "App/Map/Chrome/VizStagePlacard.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizStageBridge.hpp"

namespace tw {
namespace {

void savePng(QWidget& widget, const char* name) {
  if (const char* dir = std::getenv("TW_CHROME_PNG_DIR")) widget.grab().save(QString(dir) + "/" + name);
}

TEST(VizDeniedOverlay, EachDenialShowsItsPlacardAndANewerOneReplacesIt) {
  testing::ensureQtApp();
  VizStageBridge bridge;
  VizDeniedOverlay overlay(bridge);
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
