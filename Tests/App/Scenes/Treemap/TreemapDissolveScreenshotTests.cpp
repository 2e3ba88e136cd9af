// A held tile and its burst drawn for real through the GL device (Xvfb):
// the front of the charge has crossed the tile's left part only, the burst
// takes the tile apart into flakes from left to right, and a dragged tile
// is drawn lifted where the pointer holds it. Set TW_TEST_PNG_DIR to a
// folder to keep the frames as PNGs.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/GPU/GpuTestSupport.hpp"
#include "App/Scenes/SceneFrameCapture.hpp"
#include "App/Scenes/Treemap/TreemapTestSupport.hpp"

namespace tw {
namespace {

using testing::drawSceneFrame;
using testing::rgbDistance;
using testing::treemapFixture;
using testing::keepTestFrame;
using testing::treemapStage;

// How many pixels of the rectangle (pixels) are no longer the colour.
double changedShare(const QImage& image, const QRect& r, VizRGB colour) {
  int changed = 0, all = 0;
  for (int y = r.top(); y <= r.bottom(); y += 3)
    for (int x = r.left(); x <= r.right(); x += 3, ++all) changed += rgbDistance(image.pixel(x, y), colour) > 30;
  return all ? double(changed) / all : 0;
}

TEST(TreemapDissolveScreenshot, TheChargeCrossesTheTileAndTheBurstTakesItApart) {
  testing::OffscreenGlContext gl;
  ASSERT_TRUE(gl.isCurrent());
  const auto f = treemapFixture();
  auto device = std::make_shared<GlGpuDevice>(makeSceneShaderLibrary());
  TreemapRenderer renderer(device, nullptr, VizGPUTier::mac2);
  renderer.setDelayedTask([](double, std::function<void()>) {});
  const StageLayout stage = treemapStage(400, 300, 2);
  renderer.setTree(f.root, f.root);
  renderer.resize(stage);
  float clock = 1;
  const auto step = [&](float dt) {
    clock += dt;
    renderer.update(dt, clock);
  };
  step(1.f / 60);
  const QSize size = stage.drawableSize.toSize();
  const QImage rest = drawSceneFrame(*device, renderer, size);
  ASSERT_FALSE(rest.isNull());
  const VizRGB music = renderer.tileStyle(*f.music).fill;
  // Music's tile in pixels, split at its middle, a margin off its edges.
  const QRect left(494, 20, 140, 410), right(654, 20, 140, 410);
  EXPECT_LT(changedShare(rest, left, music), 0.05);
  EXPECT_LT(changedShare(rest, right, music), 0.05);

  renderer.delCharge(f.music, 0.5f);
  step(1.f / 60);
  const QImage held = drawSceneFrame(*device, renderer, size);
  keepTestFrame(held, "treemap-hold.png");
  EXPECT_GT(changedShare(held, left, music), 0.15) << "the front has crossed the left half";
  EXPECT_LT(changedShare(held, right, music), 0.05);

  int done = 0;
  renderer.delCharge(f.music, 1);
  renderer.delFire(f.music, [&] { ++done; });
  for (int i = 0; i < 36; ++i) step(1.f / 60);  // 0.6 s into the burst
  const QImage burst = drawSceneFrame(*device, renderer, size);
  keepTestFrame(burst, "treemap-burst.png");
  EXPECT_EQ(done, 0);
  EXPECT_GT(changedShare(burst, left, music), 0.3);
  EXPECT_GT(changedShare(burst, right, music), 0.3);
  // Apps, far from the burst, is untouched.
  const VizRGB apps = renderer.tileStyle(*f.apps).fill;
  EXPECT_LT(changedShare(burst, QRect(40, 40, 300, 500), apps), 0.02);

  for (int i = 0; i < 60; ++i) step(1.f / 60);
  EXPECT_EQ(done, 1);

  // Notes lifted off the map and held over Apps: its colour where the
  // pointer holds it, Apps' own beside it.
  renderer.dragBegan(f.notes, QPointF(321, 263.5));
  renderer.dragMoved(f.notes, QPointF(100, 100));
  for (int i = 0; i < 30; ++i) step(1.f / 60);
  const QImage lifted = drawSceneFrame(*device, renderer, size);
  keepTestFrame(lifted, "treemap-drag.png");
  const VizRGB notes = renderer.tileStyle(*f.notes).fill;
  EXPECT_LT(changedShare(lifted, QRect(60, 150, 280, 50), notes), 0.05);
  EXPECT_LT(changedShare(lifted, QRect(40, 400, 300, 150), apps), 0.05);
}

}  // namespace
}  // namespace tw
