// The treemap's frame drawn for real through the GL device (Xvfb): the
// results glow in its tier colours, tiles of nodes whose ids a 32-bit
// float cannot tell apart, and the glass pane over an open sheet. Set
// TW_TEST_PNG_DIR to a folder to keep the frames as PNGs.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/GPU/GpuTestSupport.hpp"
#include "App/Scenes/SceneFrameCapture.hpp"
#include "App/Scenes/Treemap/TreemapTestSupport.hpp"

namespace tw {
namespace {

using namespace testing;  // the scene and treemap rigs

VizRGB over(VizRGB back, VizRGB front, float alpha) {
  return {back.r + (front.r - back.r) * alpha, back.g + (front.g - back.g) * alpha,
          back.b + (front.b - back.b) * alpha};
}

struct GlRig {
  testing::OffscreenGlContext gl;
  std::shared_ptr<GlGpuDevice> device;
  std::unique_ptr<TreemapRenderer> renderer;
  float clock = 1;

  GlRig() {
    device = std::make_shared<GlGpuDevice>(makeSceneShaderLibrary());
    renderer = std::make_unique<TreemapRenderer>(device, nullptr, VizGPUTier::mac2);
  }
  void frame() {
    clock += 1.f / 60;
    renderer->update(1.f / 60, clock);
  }
};

// Beside the plot's left edge, Apps' own glow; right of it, Notes' own glow
// and the fainter glow Music gets for one of its songs.
TEST(TreemapGlowScreenshot, ResultsGlowInTheTierColours) {
  GlRig rig;
  ASSERT_TRUE(rig.gl.isCurrent());
  const auto f = treemapFixture();
  f.apps->tierTint = 2;  // regenerable: amber
  f.apps->tierTintStrength = 1;
  f.notes->tierTint = 1;  // safe: green
  f.notes->tierTintStrength = 1;
  f.songA->tierTint = 3;  // check first: red
  f.songA->tierTintStrength = 1;
  const StageLayout stage = treemapStage(400, 300, 2, 120);
  rig.renderer->setTree(f.root, f.root);
  rig.renderer->resize(stage);
  rig.renderer->setResultsHighlights({f.songA, f.notes, f.apps});
  rig.frame();
  const QImage plain = drawSceneFrame(*rig.device, *rig.renderer, stage.drawableSize.toSize(), true);
  rig.renderer->setResultsMode(true);
  rig.frame();
  const QImage glow = drawSceneFrame(*rig.device, *rig.renderer, stage.drawableSize.toSize(), true);
  ASSERT_FALSE(glow.isNull());
  keepTestFrame(plain, "treemap-results-off.png");
  keepTestFrame(glow, "treemap-results-glow.png");

  const float ramp = 1 - 0.046875f + 0.00390625f;  // the soft edge 1.5 px out of 12
  const struct {
    QPoint at;
    VizRGB tier;
    float alpha;
  } samples[] = {
      {{1, 300}, {0.85f, 0.72f, 0.30f}, 0.3f},          // Apps, its own tile
      {{805, 530}, {0.30f, 0.75f, 0.45f}, 0.3f},        // Notes, its own tile
      {{803, 200}, {0.85f, 0.38f, 0.36f}, 0.2f * ramp},  // Music, for a song of 200 of its 300 bytes
  };
  for (const auto& s : samples) {
    EXPECT_LT(rgbDistance(plain.pixel(s.at), kStageClear), 6) << s.at.x() << "," << s.at.y();
    EXPECT_LT(rgbDistance(glow.pixel(s.at), over(kStageClear, s.tier, s.alpha)), 8) << s.at.x() << "," << s.at.y();
  }
  // Far from any glow the frame is as it was.
  EXPECT_EQ(glow.pixel(1000, 300), plain.pixel(1000, 300));
}

// Two sibling files whose ids are 2^24 apart from the next float: hovering
// one lights that tile only, in the records and on screen.
TEST(TreemapNodeKeys, IdsBeyondWhatAFloatHoldsStayApart) {
  // The next id even and at least 2^24, where id and id + 1 are the same
  // float.
  const int64_t next = VizNode::make({})->id + 1;
  const int64_t from = std::max(next, int64_t(1) << 24);
  VizNode::skipIds(from - next + from % 2);
  const VizNodePtr a = testing::vizFile("/K/a", 500, 1);
  const VizNodePtr b = testing::vizFile("/K/b", 500, 1);
  ASSERT_EQ(a->id % 2, 0);
  ASSERT_GE(a->id, int64_t(1) << 24);
  ASSERT_EQ(b->id, a->id + 1);
  ASSERT_EQ(float(a->id), float(b->id));  // what the ids would have been on the GPU
  const VizNodePtr root = testing::vizFolder("/K", 1000, 0, {a, b});

  GlRig rig;
  ASSERT_TRUE(rig.gl.isCurrent());
  const StageLayout stage = treemapStage(400, 300, 2);
  rig.renderer->setTree(root, root);
  rig.renderer->resize(stage);
  rig.frame();
  const QImage before = drawSceneFrame(*rig.device, *rig.renderer, stage.drawableSize.toSize(), true);
  const QRectF ra = testing::cellRect(rig.renderer->cur(), a);
  const QRectF rb = testing::cellRect(rig.renderer->cur(), b);
  rig.renderer->hover(ra.center());
  rig.frame();
  const QImage hovered = drawSceneFrame(*rig.device, *rig.renderer, stage.drawableSize.toSize(), true);
  keepTestFrame(hovered, "treemap-hover-large-ids.png");

  const float keyA = *rig.renderer->frameKey(*a);
  const auto* inst = static_cast<const TMTileInstance*>(rig.renderer->frameInstances()->bytes());
  ASSERT_EQ(rig.renderer->frameCount(), 2);
  EXPECT_NE(inst[0].fFillId[3], inst[1].fFillId[3]);
  EXPECT_EQ(rig.renderer->frameUniforms()->hoverGooT[0], keyA);
  EXPECT_EQ(std::count_if(inst, inst + 2, [&](const TMTileInstance& i) { return i.fFillId[3] == keyA; }), 1);

  const QPoint pa((ra.center() * 2).toPoint()), pb((rb.center() * 2).toPoint());
  const auto warm = [](QRgb p) { return qRed(p) + qGreen(p); };
  EXPECT_GT(warm(hovered.pixel(pa)), warm(before.pixel(pa)) + 10);
  EXPECT_EQ(hovered.pixel(pb), before.pixel(pb));
}

// An open sheet seen through its pane: the scene drawn off screen shows
// through, frosted towards the pane's rim, and nothing changes elsewhere.
TEST(TreemapGlowScreenshot, AGlassPaneOverTheOpenSheet) {
  const auto f = treemapFixture();
  const StageLayout stage = treemapStage(400, 300, 2);
  QImage frames[2];
  for (bool liquid : {false, true}) {
    GlRig rig;
    ASSERT_TRUE(rig.gl.isCurrent());
    rig.renderer->setTree(f.root, f.root);
    rig.renderer->resize(stage);
    rig.renderer->setLiquidGlass(liquid);
    rig.renderer->hover(QPointF(120, 150));
    for (int i = 0; i < 12; ++i) rig.frame();
    ASSERT_EQ(rig.renderer->chain().size(), 1u);
    frames[liquid] = drawSceneFrame(*rig.device, *rig.renderer, stage.drawableSize.toSize(), true);
    EXPECT_EQ(rig.renderer->panes().size(), liquid ? 1u : 0u);
  }
  keepTestFrame(frames[0], "treemap-sheet-no-glass.png");
  keepTestFrame(frames[1], "treemap-sheet-glass.png");
  // Apps' sheet covers (2, 2, 480, 600) px: its rim is frosted, lighter than
  // without the glass; Music beside it is untouched.
  const QPoint rim(6, 300), music(640, 200);
  const auto light = [](QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); };
  EXPECT_GT(light(frames[1].pixel(rim)), light(frames[0].pixel(rim)) + 15);
  EXPECT_EQ(frames[1].pixel(music), frames[0].pixel(music));
}

}  // namespace
}  // namespace tw
