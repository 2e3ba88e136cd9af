// The sand scene drawn for real through the GL device into an offscreen
// target: grains land in their cells with their cells' colours.
#include <gtest/gtest.h>

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <cmath>
#include <cstdlib>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/QtTestApp.hpp"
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
    const std::string png = "/tmp/quillmoor-sandburst.png";
    EXPECT_TRUE(image.save(QString::fromStdString(png)));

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

}  // namespace
}  // namespace tw
