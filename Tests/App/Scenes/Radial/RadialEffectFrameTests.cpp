// The effect overlays as the GPU receives them: the sprite and point
// records byte for byte through the recording device, and one real GL
// frame each of a burst and of a drag, pixel-checked (TW_TEST_PNG_DIR
// keeps them as PNGs for a look).
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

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
using testing::RadRig;
using testing::rgbDistance;

int brightness(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); }

TEST(RadialEffectFrame, OverlayRecordsReachTheGpuByteForByte) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  rig.settle();
  RadialRenderer& r = *rig.renderer;
  r.delFire(f.apps, [] {});
  for (int i = 0; i < 12; ++i) rig.step();  // the target has burst

  rig.device->clearRecording();
  auto commands = rig.device->makeCommandBuffer();
  auto enc = commands->makeRenderEncoder({});
  r.encode(*enc, nullptr);
  enc->endEncoding();

  const auto& sprites = r.sprites();
  const auto& points = r.points();
  ASSERT_FALSE(sprites.empty());
  ASSERT_FALSE(points.empty());
  // The veil covers the view at full strength during the burst.
  const auto veil = std::find_if(sprites.begin(), sprites.end(), [](const radial::Sprite& s) { return s.kind == 7; });
  ASSERT_NE(veil, sprites.end());
  EXPECT_FLOAT_EQ(veil->a, 0.62f);
  EXPECT_FLOAT_EQ(veil->sx, 502.f);

  int spriteInstances = 0;
  const GpuRecordedDraw* pointDraw = nullptr;
  for (const GpuRecordedDraw& d : rig.device->draws()) {
    if (d.vertexFunction == "radial_point_vs") pointDraw = &d;
    if (d.vertexFunction != "radial_sprite_vs") continue;
    EXPECT_EQ(d.baseInstance, spriteInstances);  // runs in queue order
    const GpuRecordedBinding& b = d.vertexBindings.at(0);
    for (int i = d.baseInstance; i < d.baseInstance + d.instanceCount; ++i) {
      const radial::Sprite& s = sprites[size_t(i)];
      const size_t o = size_t(i) * 52;
      const float want[13] = {s.x, s.y, s.sx, s.sy, 0, s.kind, s.p0, s.p1, 0, s.col.r, s.col.g, s.col.b, s.a};
      for (size_t k = 0; k < 13; ++k) {
        ASSERT_EQ(b.floatAt(o + 4 * k), want[k]) << "sprite " << i << " field " << k;
      }
      if (i > d.baseInstance) {
        EXPECT_EQ(s.add, sprites[size_t(d.baseInstance)].add);
      }
    }
    spriteInstances += d.instanceCount;
  }
  EXPECT_EQ(spriteInstances, int(sprites.size()));
  ASSERT_TRUE(pointDraw);
  EXPECT_EQ(pointDraw->instanceCount, int(points.size()));
  const GpuRecordedBinding& pb = pointDraw->vertexBindings.at(0);
  for (size_t i = 0; i < points.size(); i += 401) {
    const radial::Pt& p = points[i];
    const float want[7] = {p.x, p.y, p.s, p.col.r, p.col.g, p.col.b, p.a};
    for (size_t k = 0; k < 7; ++k) {
      ASSERT_EQ(pb.floatAt(i * 28 + 4 * k), want[k]) << "point " << i;
    }
  }

  // The orbs still drawn carry per-build indices as ids, never node ids.
  const auto* orbs = static_cast<const RadOrb*>(r.orbBuffer()->contents());
  for (int64_t i = 0; i < r.orbCount(); ++i) EXPECT_EQ(orbs[i].id, float(i));
}

TEST(RadialEffectFrame, ABurstAndADragDrawnForReal) {
  testing::OffscreenGlContext gl;
  ASSERT_TRUE(gl.isCurrent());
  const auto f = radFixture();
  const StageLayout stage = radStage(900, 700, 0, 1);
  auto device = std::make_shared<GlGpuDevice>(makeSceneShaderLibrary());
  float clock = 0;
  const auto step = [&](RadialRenderer& r, int frames) {
    for (int i = 0; i < frames; ++i) {
      clock += 1.f / 60;
      r.update(1.f / 60, clock);
    }
  };

  {  // The burst: the target flashes white, the veil darkens the rest.
    RadialRenderer r(device, nullptr, VizGPUTier::mac2);
    r.setTree(f.root, f.root);
    r.resize(stage);
    step(r, 80);
    const QImage before = testing::drawSceneFrame(*device, r, QSize(900, 700));
    const auto orbOf = [&](const VizNodePtr& n) {
      return *std::find_if(r.laid().begin(), r.laid().end(), [&](const Laid& l) { return l.node == n; });
    };
    const Laid apps = orbOf(f.apps), notes = orbOf(f.notes);
    r.delFire(f.apps, [] {});
    step(r, 7);  // 0.04 s past the target's burst
    const QImage burst = testing::drawSceneFrame(*device, r, QSize(900, 700));
    ASSERT_FALSE(burst.isNull());
    testing::keepTestFrame(burst, "radial-burst.png");
    const QPoint a(int(apps.x), int(apps.y)), n(int(notes.x), int(notes.y));
    EXPECT_GT(brightness(burst.pixel(a)), 600) << "the flash at the target";
    EXPECT_LT(brightness(burst.pixel(n)), brightness(before.pixel(n)) - 30) << "the veil over the rest";
  }

  {  // The drag: Apps hangs at the pointer with its subtree; home is empty.
    RadialRenderer r(device, nullptr, VizGPUTier::mac2);
    r.setTree(f.root, f.root);
    r.resize(stage);
    step(r, 80);
    const Laid apps = *std::find_if(r.laid().begin(), r.laid().end(), [&](const Laid& l) { return l.node == f.apps; });
    const QImage before = testing::drawSceneFrame(*device, r, QSize(900, 700));
    const QPointF to(apps.x + 120, apps.y + 150);
    r.dragBegan(f.apps, QPointF(apps.x, apps.y));
    for (int i = 0; i < 40; ++i) {
      r.dragMoved(f.apps, to);
      step(r, 1);
    }
    const QImage drag = testing::drawSceneFrame(*device, r, QSize(900, 700));
    ASSERT_FALSE(drag.isNull());
    testing::keepTestFrame(drag, "radial-drag.png");
    // The orb's shading beside its centre (clear of the tendons that start
    // there) now shows at the pointer, under the lift's faint glow.
    const float dx = -0.55f * apps.dotR, dy = -0.2f * apps.dotR;
    const QPoint at(int(r.drag()->x + dx), int(r.drag()->y + dy));
    const QRgb was = before.pixel(int(apps.x + dx), int(apps.y + dy));
    EXPECT_LT(std::hypot(r.drag()->x - to.x(), r.drag()->y - to.y()), 2.0);
    const QRgb now = drag.pixel(at);
    const int diff =
        std::abs(qRed(now) - qRed(was)) + std::abs(qGreen(now) - qGreen(was)) + std::abs(qBlue(now) - qBlue(was));
    EXPECT_LT(diff, 60) << "the lifted orb at the pointer";
    EXPECT_GT(rgbDistance(drag.pixel(int(apps.x), int(apps.y)), apps.style.fill), 60) << "its home is empty";
  }
}

}  // namespace
}  // namespace tw
