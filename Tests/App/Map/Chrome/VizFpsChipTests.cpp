// The frame-rate chip's text and colour bands, and the live chip following
// the frame bridge.
#include <gtest/gtest.h>

#include <cstdlib>

#include "App/Map/Chrome/VizFpsChip.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizStageBridge.hpp"

namespace tw {
namespace {

// Rows sit on both sides of each colour border: 27 is red and 28 amber, 54 amber and 55 green. A
// rate of 0 shows a dash in place of the number, and an empty tier drops the dot separator along
// with the name.
TEST(VizFpsChip, TextAndColourBands) {
  const QColor red = QColor::fromRgbF(0.94f, 0.54f, 0.54f);
  const QColor amber = QColor::fromRgbF(0.96f, 0.78f, 0.42f);
  const QColor green = QColor::fromRgbF(0.50f, 0.89f, 0.65f);
  struct Case {
    int fps;
    const char* tier;
    QString text;
    QColor color;
  };
  const Case cases[] = {
      {0, "", QStringLiteral("\u2014 fps"), red},
      {27, "OpenGL 3.3", QStringLiteral("27 fps \u00B7 OpenGL 3.3"), red},
      {28, "", QStringLiteral("28 fps"), amber},
      {54, "", QStringLiteral("54 fps"), amber},
      {55, "", QStringLiteral("55 fps"), green},
      {60, "Metal 3", QStringLiteral("60 fps \u00B7 Metal 3"), green},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VizFpsChip::text(c.fps, QString::fromLatin1(c.tier)), c.text) << c.fps;
    EXPECT_EQ(VizFpsChip::color(c.fps), c.color) << c.fps;
  }
}

TEST(VizFpsChip, LiveChipFollowsTheFrameBridgeAndKeepsItsFloor) {
  testing::ensureQtApp();
  VizStageBridge bridge;
  bridge.frame().gpuTier = "OpenGL 3.3";
  VizFpsChipLive chip(bridge.frame());
  // The floor is checked before a rate has been set, so it can't depend on how long the number is.
  EXPECT_GE(chip.sizeHint().width(), 58);
  // No event loop runs before the check, so the new rate must be readable from the chip as soon as
  // setFps returns.
  bridge.frame().setFps(57);
  EXPECT_EQ(chip.fps(), 57);
  chip.resize(chip.sizeHint());
  if (const char* dir = std::getenv("TW_CHROME_PNG_DIR")) chip.grab().save(QString(dir) + "/fps-chip.png");
}

}  // namespace
}  // namespace tw
