// The sand scene drawn for real through the GL device into an offscreen
// target: grains land in their cells with their cells' colours.
#include <gtest/gtest.h>

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <cmath>
#include <cstdlib>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/KeptFrames.hpp"
#include "App/QtTestApp.hpp"
#include "App/Scenes/Sandburst/SandShaders.hpp"
#include "App/Scenes/Sandburst/SandTestSupport.hpp"
#include "App/Tree/VizPalette.hpp"

namespace tw {
namespace {

using testing::sandFixture;
using testing::sandStage;

// The application must exist before the surface is constructed: a surface
// takes the primary screen when it is made.
struct QtAppFirst {
  QtAppFirst() { testing::ensureQtApp(); }
};

class OffscreenGl : QtAppFirst {
 public:
  OffscreenGl() {
    surface_.setFormat(QSurfaceFormat::defaultFormat());
    surface_.create();
    context_.setFormat(QSurfaceFormat::defaultFormat());
    ok_ = context_.create() && context_.makeCurrent(&surface_);
  }
  ~OffscreenGl() { context_.doneCurrent(); }
  bool ok() const { return ok_; }

 private:
  QOffscreenSurface surface_;
  QOpenGLContext context_;
  bool ok_ = false;
};

int distance(QRgb p, VizRGB c) {
  return std::abs(qRed(p) - int(c.r * 255)) + std::abs(qGreen(p) - int(c.g * 255)) +
         std::abs(qBlue(p) - int(c.b * 255));
}

// The pixel of the 9 x 9 block around (x, y) closest to `c`: grains leave
// gaps, so one sample may fall between them.
int nearest(const QImage& image, int x, int y, VizRGB c) {
  int best = 1 << 20;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) best = std::min(best, distance(image.pixel(x + dx, y + dy), c));
  return best;
}

TEST(SandScreenshot, GrainsShowTheirCellsColours) {
  OffscreenGl gl;
  ASSERT_TRUE(gl.ok());
  const auto f = sandFixture();
  {
    auto device = std::make_shared<GlGpuDevice>(makeSceneShaderLibrary());
    SandburstRenderer renderer(device, nullptr, VizGPUTier::mac2);
    renderer.setDebugTuning({0.1f, true, 1, true});  // a light budget keeps the software renderer quick
    const StageLayout stage = sandStage(400, 1, 0);
    renderer.setTree(f.root, f.root);
    renderer.resize(stage);
    renderer.update(1.f / 60, 0.2f);
    ASSERT_GT(renderer.ngrains(), 1000);

    GpuTextureDescriptor descriptor;
    descriptor.width = int(stage.drawableSize.width());
    descriptor.height = int(stage.drawableSize.height());
    descriptor.renderTarget = true;
    auto target = device->makeTexture(descriptor);
    ASSERT_TRUE(target);
    GpuRenderPassDescriptor pass;
    pass.texture = target;
    pass.clearColor = {11 / 255.f, 13 / 255.f, 18 / 255.f, 1};
    auto commands = device->makeCommandBuffer();
    auto encoder = commands->makeRenderEncoder(pass);
    renderer.encode(*encoder, nullptr);
    encoder->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();

    const QImage image = device->readImage(*target);
    const std::string png = "quillmoor-sandburst.png";
    testing::keepTestFrame(image, png.c_str());

    const SandMetrics& m = renderer.metrics();
    for (const SandCell& c : renderer.layout()->cells) {
      if (c.d != 1) continue;  // ring one has no accents: the plain fill
      const float a = (c.a0 + c.a1) / 2, r = (c.ri + c.ro) / 2;
      const int x = int(m.Cx + r * std::cos(a)), y = int(m.Cy + r * std::sin(a));
      EXPECT_LT(nearest(image, x, y, c.style.fill), 40) << c.node->path << " at " << x << "," << y << " " << png;
      EXPECT_EQ(c.style.fill, vizBaseColor(*c.node));
    }
    // The centre disc, the open gap and the corners stay the clear colour.
    const VizRGB clear{11 / 255.f, 13 / 255.f, 18 / 255.f};
    const int cx = int(m.Cx), cy = int(m.Cy);
    const QPoint empty[] = {{cx, cy},
                            {3, 3},
                            {int(m.Cx + (m.R0 + 60) * std::cos(0.8f)), int(m.Cy + (m.R0 + 60) * std::sin(0.8f))}};
    for (QPoint p : empty) EXPECT_LT(distance(image.pixel(p), clear), 6) << p.x() << "," << p.y() << " " << png;
  }
}

// The grain records as the vertex function reads them: packed poses,
// colours, visibilities and delays drawn mid-morph land where and how the
// morph says. Each grain is a 7-pixel sprite whose centre pixel shows
// colour x shimmer 0.96 (phase 0 at time 0) x light 1.04 x alpha. With
// no pointer, lights or worms the lean function draws the same pixels.
TEST(SandScreenshot, PackedGrainRecordsDrawMidMorphWhereTheirPosesSay) {
  OffscreenGl gl;
  ASSERT_TRUE(gl.ok());
  auto device = std::make_shared<GlGpuDevice>(makeSceneShaderLibrary());
  GpuRenderPipelineDescriptor d;
  d.vertexFunction = "sand_grain_vs";
  d.fragmentFunction = "sand_grain_fs";
  d.blendingEnabled = true;
  d.sourceRGBBlendFactor = d.sourceAlphaBlendFactor = GpuBlendFactor::sourceAlpha;
  d.destinationRGBBlendFactor = d.destinationAlphaBlendFactor = GpuBlendFactor::oneMinusSourceAlpha;
  d.vertexAttributes = sandGrainAttributes();
  auto pipe = device->makeRenderPipeline(d);
  d.vertexFunction = "sand_grain_lean_vs";
  auto lean = device->makeRenderPipeline(d);
  d.vertexFunction = "sand_grain_touch_vs";
  auto touch = device->makeRenderPipeline(d);

  struct Grain {
    float a0, r0, vis0, a1, r1, vis1;
    VizRGB c0, c1;
    float delay;
  };
  const float pi = float(M_PI);
  const Grain grains[] = {
      {0, 10, 1, pi / 2, 20, 1, {1, 0, 0}, {0, 0, 1}, 0},  // halfway: angle pi/4, radius 15, purple
      {pi / 2, 25, 1, pi / 2, 25, 0, {0, 1, 0}, {0, 1, 0}, 0},  // fading out: half its alpha
      {pi, 15, 1, pi, 25, 1, {1, 1, 1}, {1, 1, 1}, 1},  // late: delay 1 leaves it at 0.15 of its way
  };
  std::vector<SandGrainVertex> records;
  for (const Grain& g : grains) {
    SandGrainVertex v;
    const float start[4] = {g.a0, g.r0, 6, g.vis0}, end[4] = {g.a1, g.r1, 6, g.vis1};
    const float c0[4] = {g.c0.r, g.c0.g, g.c0.b, 1}, c1[4] = {g.c1.r, g.c1.g, g.c1.b, 1};
    const float extra[4] = {0, g.delay, 0, 0};
    std::copy(start, start + 4, v.startPose);
    std::copy(end, end + 4, v.endPose);
    std::copy(c0, c0 + 4, v.startCol);
    std::copy(c1, c1 + 4, v.endCol);
    std::copy(extra, extra + 4, v.extra);
    records.push_back(v);
  }
  std::vector<SandGrainPacked> packed(records.size());
  sandPackGrains(records.data(), records.size(), packed.data());
  auto buffer = device->makeBuffer(packed.data(), packed.size() * sizeof(SandGrainPacked));

  SandUniforms u;
  u.res[0] = u.res[1] = 64;
  u.center[0] = u.center[1] = 32;
  u.t = 0.5f / 1.35f;  // morph half done for a grain without delay
  ASSERT_TRUE(sandGrainEffectsIdle(u));
  const auto draw = [&](const std::shared_ptr<GpuRenderPipeline>& with) {
    GpuTextureDescriptor descriptor{64, 64, false, true};
    auto target = device->makeTexture(descriptor);
    GpuRenderPassDescriptor pass;
    pass.texture = target;
    pass.clearColor = {0, 0, 0, 1};
    auto commands = device->makeCommandBuffer();
    auto encoder = commands->makeRenderEncoder(pass);
    encoder->setRenderPipeline(with);
    encoder->setVertexBytes(&u, sizeof u, 1);
    encoder->setVertexBuffer(buffer, 0, 0);
    encoder->drawPrimitives(GpuPrimitiveType::point, 0, int(packed.size()));
    encoder->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    return device->readImage(*target);
  };
  const QImage image = draw(pipe);
  testing::keepTestFrame(image, "quillmoor-sand-grain-records.png");
  EXPECT_TRUE(draw(lean) == image);
  EXPECT_TRUE(draw(touch) == image);
  {
    // The pointer in the sand, no light or worm: the touch function draws
    // the full one's picture, pushed grains included.
    const SandUniforms still = u;
    u.mp = 1;
    u.mouse[0] = 40;
    u.mouse[1] = 40;
    u.dr = 0.4f;
    ASSERT_FALSE(sandGrainEffectsIdle(u));
    ASSERT_TRUE(sandGrainLightsIdle(u));
    const QImage pushed = draw(pipe);
    EXPECT_FALSE(pushed == image);
    EXPECT_TRUE(draw(touch) == pushed);
    u = still;
  }

  const float lit = 0.96f * 1.04f * 255;
  const int h = int(32 + 15 * std::cos(pi / 4));  // 42
  const struct {
    QPoint at;
    int r, g, b;
  } want[] = {
      {{h, h}, int(0.5f * lit), 0, int(0.5f * lit)},   // the first grain halfway along its arc
      {{32, 57}, 0, int(0.5f * lit), 0},               // the second at half its visibility
      {{int(32 - 16.5f), 32}, int(lit), int(lit), int(lit)},  // the third held back by its delay
      {{32 + 10, 32}, 0, 0, 0},                        // not where the first starts
      {{32, 52}, 0, 0, 0},                             // nor where it ends
      {{32 - 25, 32}, 0, 0, 0},                        // nor where the third ends
  };
  for (const auto& w : want) {
    const QRgb p = image.pixel(w.at);
    EXPECT_NEAR(qRed(p), w.r, 3) << w.at.x() << "," << w.at.y();
    EXPECT_NEAR(qGreen(p), w.g, 3) << w.at.x() << "," << w.at.y();
    EXPECT_NEAR(qBlue(p), w.b, 3) << w.at.x() << "," << w.at.y();
  }
}

}  // namespace
}  // namespace tw
