// The treemap drawn for real through the GL device into an offscreen
// target: tiles stand in their cells with their colours, the gaps between
// them and the ledger's strip stay the clear colour, and an open sheet
// shows its children through its tile. Set TW_TEST_PNG_DIR to a folder
// to keep the frames as PNGs.
#include <gtest/gtest.h>

#include <QImage>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/GPU/GpuTestSupport.hpp"
#include "App/Scenes/SceneFrameCapture.hpp"
#include "App/Scenes/Treemap/TreemapTestSupport.hpp"

namespace tw {
namespace {

using testing::drawSceneFrame;
using testing::kStageClear;
using testing::rgbDistance;
using testing::treemapFixture;
using testing::treemapStage;

TEST(TreemapScreenshot, TilesAndAnOpenSheet) {
  testing::OffscreenGlContext gl;
  ASSERT_TRUE(gl.isCurrent());
  const auto f = treemapFixture();
  auto device = std::make_shared<GlGpuDevice>(makeSceneShaderLibrary());
  TreemapRenderer renderer(device, nullptr, VizGPUTier::mac2);
  const StageLayout stage = treemapStage(400, 300, 2, 120);  // a ledger strip at the right
  renderer.setTree(f.root, f.root);
  renderer.resize(stage);
  renderer.update(1.f / 60, 1);

  const QImage tiles = drawSceneFrame(*device, renderer, stage.drawableSize.toSize());
  ASSERT_FALSE(tiles.isNull());
  const std::string png = "quillmoor-treemap-tiles.png";
  testing::keepTestFrame(tiles, png.c_str());
  for (const TMCell& c : renderer.cur()) {
    const QPoint centre((c.rect.center() * 2).toPoint());
    EXPECT_LT(rgbDistance(tiles.pixel(centre), c.style.fill), 12) << c.node->path << " " << png;
  }
  // Between Apps and Music, beside the plot in the ledger strip, and in a
  // corner of the view: the clear colour.
  for (const QPoint p : {QPoint(482, 100), QPoint(900, 300), QPoint(1, 1)})
    EXPECT_LT(rgbDistance(tiles.pixel(p), kStageClear), 6) << p.x() << "," << p.y() << " " << png;

  // Rest the pointer on Apps until its sheet is open: Big shows through
  // Apps' tile, darker than the plain tile and not Apps' own colour.
  renderer.hover(QPointF(230, 290));
  for (int i = 0; i < 12; ++i) renderer.update(1.f / 60, 1 + (i + 2) / 60.f);
  ASSERT_EQ(renderer.chain().size(), 1u);
  const QImage sheet = drawSceneFrame(*device, renderer, stage.drawableSize.toSize());
  const std::string sheetPng = "quillmoor-treemap-sheet.png";
  testing::keepTestFrame(sheet, sheetPng.c_str());
  const VizRGB apps = renderer.cur()[0].style.fill;
  for (const TMCell& c : renderer.chain()[0]->cells) {
    const QPoint centre((c.rect.center() * 2).toPoint());
    const QRgb seen = sheet.pixel(centre);
    // What the shader blends: the cell dimmed by 0.86 under Apps' tile at
    // alpha 1 - 0.74.
    const VizRGB cell = c.style.fill;
    const VizRGB want{cell.r * 0.86f * 0.74f + apps.r * 0.26f, cell.g * 0.86f * 0.74f + apps.g * 0.26f,
                      cell.b * 0.86f * 0.74f + apps.b * 0.26f};
    EXPECT_LT(rgbDistance(seen, want), 24) << c.node->path << " " << sheetPng;
  }
  // Music's tile, with no sheet, is unchanged.
  const QPoint music((renderer.cur()[1].rect.center() * 2).toPoint());
  EXPECT_EQ(sheet.pixel(music), tiles.pixel(music));
}

}  // namespace
}  // namespace tw
