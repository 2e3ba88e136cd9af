// The black hole drawn for real through the GL device into an offscreen
// target, in the middle of a fire: the dark core, the coloured rim and the
// grains on their way in.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/GPU/GpuTestSupport.hpp"
#include "App/KeptFrames.hpp"
#include "App/Scenes/Sandburst/SandEffectTestSupport.hpp"

namespace tw {
namespace {

// One frame of the renderer into a fresh texture of the stage's size,
// read back upright.
QImage drawFrame(GlGpuDevice& device, SandburstRenderer& renderer, const StageLayout& stage) {
  auto target = device.makeTexture({int(stage.drawableSize.width()), int(stage.drawableSize.height()), false, true});
  if (!target) return {};
  auto commands = device.makeCommandBuffer();
  {
    const std::array<float, 4> clear{11 / 255.f, 13 / 255.f, 18 / 255.f, 1};
    auto encoder = commands->makeRenderEncoder({target, 0, 0, 0, GpuLoadAction::clear, clear});
    renderer.encode(*encoder, nullptr);
    encoder->endEncoding();
  }
  commands->commit();
  commands->waitUntilCompleted();
  return device.readImage(*target);
}

TEST(SandFireScreenshot, BlackHoleSwallowsTheSlice) {
  testing::OffscreenGlContext gl;
  ASSERT_TRUE(gl.isCurrent());
  const auto f = testing::sandFixture();
  auto device = std::make_shared<GlGpuDevice>(makeSceneShaderLibrary());
  SandburstRenderer r(device, nullptr, VizGPUTier::mac2);
  r.setPreferences(std::make_shared<platform::Preferences>(""));
  r.setDebugTuning({0.1f, true, 1, true});  // a light budget keeps the software renderer quick
  const StageLayout stage = testing::sandStage(400, 1, 200);
  r.setTree(f.root, f.root);
  r.resize(stage);
  testing::SandFrames frames{r};
  frames.frame();

  const auto cell = std::find_if(r.layout()->cells.begin(), r.layout()->cells.end(),
                                 [&](const SandCell& c) { return c.node == f.music; });
  ASSERT_NE(cell, r.layout()->cells.end());
  const SandCell& music = *cell;
  const SandMetrics& m = r.metrics();
  const float mid = (music.a0 + music.a1) / 2, rad = (music.ri + music.ro) / 2;
  const QPointF at(m.Cx + rad * std::cos(mid) * 0.9, m.Cy + rad * std::sin(mid) * 0.9);
  r.hover(at);
  r.delCharge(f.music, 0);
  frames.run(0.9f, 1.f / 30);
  int calls = 0;
  r.delFire(f.music, [&] { ++calls; });
  frames.run(0.1f, 1.f / 30);
  ASSERT_EQ(calls, 0);  // still swallowing
  ASSERT_GT(r.dynamicCounts().flight, 0);

  const QImage image = drawFrame(*device, r, stage);
  ASSERT_FALSE(image.isNull());
  const std::string png = "quillmoor-sandburst-fire.png";
  testing::keepTestFrame(image, png.c_str());

  // The hole: a dark core at the pointer inside a violet rim (the spiral
  // style's colour) wider than any point sprite the software GL draws.
  const auto hole = r.blackHoleVertex();
  ASSERT_TRUE(hole);
  const int hx = int(hole->psa[0]), hy = int(hole->psa[1]);
  const float radius = hole->psa[2] / 2;
  ASSERT_GT(hole->psa[2], 64);
  const QRgb core = image.pixel(hx, hy);
  EXPECT_LT(qRed(core) + qGreen(core) + qBlue(core), 60) << png;
  int violet = 0, far = 0;
  for (int y = hy - int(radius); y <= hy + int(radius); ++y)
    for (int x = hx - int(radius); x <= hx + int(radius); ++x) {
      if (!image.rect().contains(x, y)) continue;
      const QRgb p = image.pixel(x, y);
      if (qBlue(p) > 90 && qBlue(p) > qGreen(p) + 30 && qRed(p) > qGreen(p)) {
        ++violet;
        far = std::max(far, int(std::hypot(x - hx, y - hy)));
      }
    }
  EXPECT_GT(violet, 200) << png;
  EXPECT_GT(far, int(radius * 0.4f)) << png;
}

}  // namespace
}  // namespace tw
