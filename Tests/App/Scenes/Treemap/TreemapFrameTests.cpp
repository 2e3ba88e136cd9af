// The frame as the GPU gets it, read back through the recording device:
// one instanced tile draw, the uniforms by value and the instance records
// byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "App/Scenes/Treemap/TreemapTestSupport.hpp"

namespace tw {
namespace {

using testing::TreemapRig;
using testing::treemapFixture;
using testing::treemapStage;

std::vector<GpuRecordedDraw> tileDraws(const RecordingGpuDevice& device) {
  std::vector<GpuRecordedDraw> out;
  for (const auto& d : device.draws())
    if (d.vertexFunction == "treemap_tile_vs") out.push_back(d);
  return out;
}

// Float `lane`*4 + `k` of instance `i` in the bound instance buffer.
float inst(const GpuRecordedBinding& b, int i, int lane, int k) {
  return b.floatAt(size_t(i) * sizeof(TMTileInstance) + size_t(lane) * 16 + size_t(k) * 4);
}

TEST(TreemapFrameRecords, NothingIsDrawnBeforeATreeAndALayout) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.renderer->setTree(f.root, f.root);
  rig.frame();
  rig.encode();
  EXPECT_TRUE(rig.device->draws().empty());
  EXPECT_FALSE(rig.renderer->frameUniforms());
}

TEST(TreemapFrameRecords, SheetCellsFirstThenTheBaseLevelWithTheirUniforms) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root, treemapStage(400, 300, 2));
  rig.renderer->hover(QPointF(50, 50));
  rig.frames(12);
  rig.device->clearRecording();
  rig.encode();
  const auto draws = tileDraws(*rig.device);
  ASSERT_EQ(draws.size(), 1u);
  const GpuRecordedDraw& d = draws[0];
  EXPECT_EQ(d.fragmentFunction, "treemap_tile_fs");
  EXPECT_EQ(d.primitive, GpuPrimitiveType::triangle);
  EXPECT_EQ(d.vertexStart, 0);
  EXPECT_EQ(d.vertexCount, 6);
  ASSERT_EQ(d.instanceCount, 6);  // Apps' three children, then the three base tiles

  const GpuRecordedBinding& u = d.vertexBindings.at(0);
  ASSERT_TRUE(u.isBytes());
  ASSERT_EQ(u.size(), 272u);
  EXPECT_EQ(u.bytes, d.fragmentBindings.at(0).bytes);
  const GpuRecordedBinding& b = d.vertexBindings.at(1);
  ASSERT_FALSE(b.isBytes());
  EXPECT_EQ(b.buffer, rig.renderer->frameInstances());
  EXPECT_GE(b.buffer->length(), 65536u);

  // Instances 0-2: the sheet's cells, rectangles in pixels, depth 1.
  const auto& cells = rig.renderer->chain()[0]->cells;
  std::set<float> keys;
  for (int i = 0; i < 3; ++i) {
    const TMCell& c = cells[size_t(i)];
    EXPECT_FLOAT_EQ(inst(b, i, 0, 0), float(c.rect.x()) * 2);
    EXPECT_FLOAT_EQ(inst(b, i, 1, 3), float(c.rect.height()) * 2);
    EXPECT_FLOAT_EQ(inst(b, i, 2, 0), c.style.fill.r);
    EXPECT_FLOAT_EQ(inst(b, i, 3, 1), c.style.fill.g);
    EXPECT_FLOAT_EQ(inst(b, i, 8, 0), 1);
    EXPECT_FLOAT_EQ(inst(b, i, 8, 1), 1);
    EXPECT_FLOAT_EQ(inst(b, i, 8, 2), 1);
    keys.insert(inst(b, i, 2, 3));
  }
  // The loose files carry no content accent; no palette: no ancestry.
  for (int lane : {4, 5, 6, 7}) EXPECT_EQ(inst(b, 2, lane, 3), 0);
  // Instances 3-5: the base level at rest, Apps first.
  EXPECT_FLOAT_EQ(inst(b, 3, 0, 0), 2);
  EXPECT_FLOAT_EQ(inst(b, 3, 0, 2), 480);
  EXPECT_FLOAT_EQ(inst(b, 3, 1, 3), 600);
  EXPECT_FLOAT_EQ(inst(b, 3, 3, 3), 0);
  EXPECT_FLOAT_EQ(inst(b, 3, 8, 2), 0);
  for (int i = 3; i < 6; ++i) keys.insert(inst(b, i, 2, 3));
  // Keys: the frame's own numbering, exact small integers, one per node.
  EXPECT_EQ(keys, (std::set<float>{0, 1, 2, 3, 4, 5}));
  const float appsKey = inst(b, 3, 2, 3);
  EXPECT_EQ(rig.renderer->frameKey(*f.apps), appsKey);

  const float head[] = {818, 604, 2, 1, rig.clock, 0.86f, 10, 0.55f, 0.35f, 0, 0, 0, 2, 2, 800, 600};
  for (size_t k = 0; k < std::size(head); ++k) EXPECT_FLOAT_EQ(u.floatAt(4 * k), head[k]) << k;
  EXPECT_FLOAT_EQ(u.floatAt(64), kTreemapNoKey);  // Apps is hovered, but it is the open sheet's tile
  EXPECT_FLOAT_EQ(u.floatAt(68), rig.clock);
  EXPECT_FLOAT_EQ(u.floatAt(80), appsKey);
  EXPECT_FLOAT_EQ(u.floatAt(144), 1 - 0.74f);
  for (int i = 1; i < 16; ++i) {
    EXPECT_FLOAT_EQ(u.floatAt(80 + 4 * size_t(i)), kTreemapNoKey) << i;
    EXPECT_FLOAT_EQ(u.floatAt(144 + 4 * size_t(i)), 1) << i;
  }
  // The reveal circle from the pointer (100, 100 px) over the sheet
  // (2, 2)-(482, 602): the farthest corner is 382 x 502 px away.
  const float dist = std::sqrt(382.f * 382.f + 502.f * 502.f);
  const float feather = std::max(48.f, 0.22f * dist);
  const float wipe[] = {100, 100, dist + feather, feather};
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(u.floatAt(208 + 4 * k), wipe[k], 1e-3) << k;
  for (int i = 1; i < 4; ++i) {
    EXPECT_FLOAT_EQ(u.floatAt(208 + 16 * size_t(i) + 8), 10000000) << i;
    EXPECT_FLOAT_EQ(u.floatAt(208 + 16 * size_t(i) + 12), 1) << i;
  }
}

TEST(TreemapFrameRecords, HoverAndClosingSheetLanes) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  rig.renderer->hover(QPointF(50, 50));
  rig.frames(12);
  rig.renderer->hover(QPointF(300, 100));  // Music opens, Apps closes as a ghost
  rig.frame(0.15f);
  rig.encode();
  const TMUniforms& u = *rig.renderer->frameUniforms();
  EXPECT_EQ(u.opId[0], *rig.renderer->frameKey(*f.music));
  EXPECT_EQ(u.opId[1], *rig.renderer->frameKey(*f.apps));
  EXPECT_FLOAT_EQ(u.opA[0], 1 - 0.74f);
  const float k = 0.5f;  // Apps' ghost halfway closed
  EXPECT_NEAR(u.opA[1], 1 - 0.74f * k * k * (3 - 2 * k), 1e-5);
  EXPECT_FLOAT_EQ(u.opWipe[4 + 2], 10000000);
  EXPECT_EQ(u.opId[2], kTreemapNoKey);
  EXPECT_EQ(u.hoverGooT[0], kTreemapNoKey);  // Music is hovered and is the open sheet
  // Sheets deepest first, then chain before ghost: Music's two songs, then
  // Apps' three cells, then the base.
  EXPECT_EQ(rig.renderer->frameCount(), 2 + 3 + 3);

  rig.renderer->hover(QPointF(300, 250));  // Notes, a file: hovered, no sheet
  rig.frame();
  rig.encode();
  EXPECT_EQ(rig.renderer->frameUniforms()->hoverGooT[0], *rig.renderer->frameKey(*f.notes));
}

// The instances are written only when the tiles change, each time into
// the next of three buffers (never into one an earlier frame may still be
// reading); a hover that opens no sheet changes the uniforms alone.
TEST(TreemapFrameRecords, InstancesAreWrittenOnlyWhenTheTilesChangeEachTimeIntoTheNextOfThreeBuffers) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  rig.frame();
  rig.encode();
  const auto first = rig.renderer->frameInstances();
  ASSERT_TRUE(first);
  rig.encode();  // a second pass of the same frame uses the same records
  EXPECT_EQ(rig.renderer->frameInstances(), first);

  first->takeDirtyRange();
  rig.renderer->hover(QPointF(300, 250));  // Notes, a file: hovered, no sheet
  rig.frames(3);
  rig.encode();
  EXPECT_EQ(rig.renderer->frameInstances(), first);
  EXPECT_EQ(first->takeDirtyRange().second, 0u) << "nothing written, nothing to upload";
  EXPECT_EQ(rig.renderer->frameUniforms()->hoverGooT[0], *rig.renderer->frameKey(*f.notes));

  std::vector<std::shared_ptr<GpuBuffer>> used = {first};
  const std::vector<std::function<void()>> changes = {
      [&] {  // Apps' sheet opens: its cells join the frame
        rig.renderer->hover(QPointF(50, 50));
        rig.frames(12);
      },
      [&] {  // Music's opens and Apps' closes as a ghost
        rig.renderer->hover(QPointF(300, 100));
        rig.frame(0.15f);
      },
      [&] { rig.frames(30); },  // the ghost is gone
  };
  for (const auto& change : changes) {
    change();
    rig.encode();
    used.push_back(rig.renderer->frameInstances());
  }
  EXPECT_NE(used[0], used[1]);
  EXPECT_NE(used[1], used[2]);
  EXPECT_NE(used[0], used[2]);
  EXPECT_EQ(used[3], used[0]);
  EXPECT_EQ(rig.renderer->frameCount(), 2 + 3);  // Music's songs, then the base

  // A tint on the resting map is a change too: the next buffer, new fill.
  const float untinted = rig.renderer->tileStyle(*f.music).fill.r;
  f.music->tierTint = 1;
  f.music->tierTintStrength = 1;
  rig.renderer->tintsDidChange();
  const float tinted = rig.renderer->tileStyle(*f.music).fill.r;
  ASSERT_NE(tinted, untinted);
  rig.frame();
  rig.device->clearRecording();
  rig.encode();
  EXPECT_EQ(rig.renderer->frameInstances(), used[1]);
  const auto tintDraws = tileDraws(*rig.device);
  ASSERT_EQ(tintDraws.size(), 1u);
  const GpuRecordedBinding& tb = tintDraws[0].vertexBindings.at(1);
  int musicTiles = 0;
  for (int i = 0; i < tintDraws[0].instanceCount; ++i) {
    if (inst(tb, i, 2, 3) != float(*rig.renderer->frameKey(*f.music))) continue;
    ++musicTiles;
    EXPECT_FLOAT_EQ(inst(tb, i, 2, 0), tinted) << i;
  }
  EXPECT_EQ(musicTiles, 1);

  // Mid-transition the instances carry both ends and both alphas.
  rig.renderer->setTree(f.root, f.apps);
  rig.frame(0.425f);
  rig.device->clearRecording();
  rig.encode();
  const TMUniforms& u = *rig.renderer->frameUniforms();
  EXPECT_NEAR(u.resScaleT[3], 0.5f, 1e-4);
  const auto draws = tileDraws(*rig.device);
  ASSERT_EQ(draws.size(), 1u);
  const GpuRecordedBinding& b = draws[0].vertexBindings.at(1);
  const auto& uni = rig.renderer->uni();
  ASSERT_EQ(draws[0].instanceCount, int(uni.size()));
  for (size_t i = 0; i < uni.size(); ++i) {
    EXPECT_FLOAT_EQ(inst(b, int(i), 0, 2), float(uni[i].f.width()) * 1) << i;
    EXPECT_FLOAT_EQ(inst(b, int(i), 1, 2), float(uni[i].t.width())) << i;
    EXPECT_FLOAT_EQ(inst(b, int(i), 8, 0), uni[i].fAl) << i;
    EXPECT_FLOAT_EQ(inst(b, int(i), 8, 1), uni[i].tAl) << i;
  }
}

}  // namespace
}  // namespace tw
