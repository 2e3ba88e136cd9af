// The radial scene drawn for real through the GL device into an offscreen
// target: orbs sit where the layout put them, in their colours, over the
// clear colour; the hovered orb lights up on the GPU.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/GPU/GpuTestSupport.hpp"
#include "App/KeptFrames.hpp"
#include "App/Scenes/Radial/RadialTestSupport.hpp"
#include "App/Scenes/SceneFrameCapture.hpp"

namespace tw {
namespace {

using radial::Laid;
using testing::radFixture;
using testing::radStage;
using testing::rgbDistance;

int pixelBrightness(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); }

TEST(RadialScreenshot, OrbsShowTheirColoursWhereTheyWereLaidOut) {
  testing::OffscreenGlContext gl;
  ASSERT_TRUE(gl.isCurrent());
  const auto f = radFixture();
  {
    auto device = std::make_shared<GlGpuDevice>(makeSceneShaderLibrary());
    RadialRenderer renderer(device, nullptr, VizGPUTier::mac2);
    const StageLayout stage = radStage(900, 700, 0, 1);
    renderer.setTree(f.root, f.root);
    renderer.resize(stage);
    renderer.update(1.f / 60, 0.5f);
    const QImage image = testing::drawSceneFrame(*device, renderer, QSize(900, 700));
    ASSERT_FALSE(image.isNull());
    testing::keepTestFrame(image, "radial.png");

    ASSERT_EQ(renderer.laid().size(), 7u);
    for (const Laid& o : renderer.laid()) {
      const QRgb p = image.pixel(int(o.x), int(o.y));
      EXPECT_LT(rgbDistance(p, o.style.fill), 40) << o.key << " at " << o.x << "," << o.y;
      EXPECT_EQ(o.style.fill, vizBaseColor(*o.node));
    }
    // Corners keep the clear colour (stars are faint and few).
    EXPECT_LT(rgbDistance(image.pixel(2, 2), testing::kStageClear), 24);
    EXPECT_LT(rgbDistance(image.pixel(897, 697), testing::kStageClear), 24);

    // Hovering Music brightens its orb and leaves Notes as it was.
    const Laid* music = nullptr;
    const Laid* notes = nullptr;
    for (const Laid& o : renderer.laid()) {
      if (o.node == f.music) music = &o;
      if (o.node == f.notes) notes = &o;
    }
    ASSERT_TRUE(music && notes);
    const QPoint m(int(music->x), int(music->y)), n(int(notes->x), int(notes->y));
    renderer.hover(QPointF(music->x, music->y));
    const QImage lit = testing::drawSceneFrame(*device, renderer, QSize(900, 700));
    testing::keepTestFrame(lit, "radial-hover.png");
    EXPECT_GT(pixelBrightness(lit.pixel(m)), pixelBrightness(image.pixel(m)) + 20);
    EXPECT_LT(std::abs(pixelBrightness(lit.pixel(n)) - pixelBrightness(image.pixel(n))), 6);

    // The pills as the map screen would place them, painted over the frame
    // for a look: each clear of the orbs it does not belong to.
    renderer.hover(std::nullopt);
    renderer.update(1.f / 60, 0.6f);
    const std::vector<VizLabel> pills = renderer.labels();
    ASSERT_EQ(pills.size(), 7u);
    QImage annotated = image.convertToFormat(QImage::Format_RGB32);
    {
      QPainter painter(&annotated);
      painter.setRenderHint(QPainter::Antialiasing);
      for (const VizLabel& p : pills) {
        const QRectF rect = radPillRect(p.pos, radPillHalfWidth(p.text, p.sub));
        painter.setPen(QColor(255, 255, 255, 60));
        if (p.anchor) painter.drawLine(*p.anchor, rect.center());
        painter.setPen(QColor(255, 255, 255, 150));
        painter.setBrush(QColor(20, 24, 32, 200));
        painter.drawRoundedRect(rect, 17, 17);
        painter.drawText(rect, Qt::AlignCenter, QString::fromStdString(p.text + "\n" + p.sub));
      }
    }
    testing::keepTestFrame(annotated, "radial-pills.png");
    for (const VizLabel& p : pills) {
      const QRectF rect = radPillRect(p.pos, radPillHalfWidth(p.text, p.sub));
      for (const Laid& o : renderer.laid()) EXPECT_FALSE(rect.contains(QPointF(o.x, o.y))) << p.text << " " << o.key;
    }
  }
}

// The sky is the map's: with the ledger column over the right of the
// view, no star or mote is drawn under it, where it would shine through
// the column's glass; without a ledger the same strip has its stars.
TEST(RadialScreenshot, TheSkyEndsWhereTheLedgerBegins) {
  testing::OffscreenGlContext gl;
  ASSERT_TRUE(gl.isCurrent());
  const auto f = radFixture();
  auto device = std::make_shared<GlGpuDevice>(makeSceneShaderLibrary());
  RadialRenderer renderer(device, nullptr, VizGPUTier::mac2);
  renderer.setTree(f.root, f.root);
  // Light above the clear colour in the strip x >= `from`.
  const auto lightFrom = [](const QImage& image, int from) {
    const int clear = pixelBrightness(qRgb(int(testing::kStageClear.r * 255 + 0.5f), int(testing::kStageClear.g * 255 + 0.5f),
                                           int(testing::kStageClear.b * 255 + 0.5f)));
    long long light = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = from; x < image.width(); ++x) light += std::max(0, pixelBrightness(image.pixel(x, y)) - clear - 3);
    }
    return light;
  };
  const int strip = 900 - 320;
  for (const double ledger : {0.0, 320.0}) {
    SCOPED_TRACE(ledger);
    renderer.resize(radStage(900, 700, ledger, 1));
    renderer.update(1.f / 60, 0.5f);
    const QImage image = testing::drawSceneFrame(*device, renderer, QSize(900, 700));
    ASSERT_FALSE(image.isNull());
    testing::keepTestFrame(image, ledger > 0 ? "radial-sky-with-ledger.png" : "radial-sky.png");
    if (ledger > 0) {
      EXPECT_EQ(lightFrom(image, strip + 8), 0) << "the sky shows under the ledger";
    } else {
      EXPECT_GT(lightFrom(image, strip + 8), 0) << "no stars to see in the strip at all";
    }
  }
}

}  // namespace
}  // namespace tw
