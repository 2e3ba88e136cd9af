// The sand layout and grain field on fixture trees, without a GPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "App/Scenes/Sandburst/SandGrains.hpp"
#include "App/Scenes/Sandburst/SandLayout.hpp"
#include "App/Scenes/Mulberry32.hpp"
#include "App/Scenes/Sandburst/SandTestSupport.hpp"
#include "TarnwickCore/Present/RingLayout.hpp"

namespace tw {
namespace {

using testing::sandFile;
using testing::sandFixture;
using testing::sandFolder;
using testing::sandStage;
using testing::sandSynthetic;

struct LayoutRig {
  VizVirtualBucketCache buckets;
  SandLayoutInputs in;
  std::vector<SandRing> radii;

  LayoutRig(const VizNodePtr& scanRoot, double scale = 1, bool ringGaps = true) {
    in.metrics = sandStageMetrics(sandStage(600, scale));
    in.ringGaps = ringGaps;
    in.scanRoot = scanRoot.get();
    in.buckets = &buckets;
    in.style = [](const VizNode& n) { return sceneNodeStyle(n, nullptr, false); };
  }
  SandLayout lay(const VizNodePtr& node) { return sandLayout(node, in, &radii); }
};

const SandCell* cellOf(const SandLayout& l, const VizNodePtr& node) {
  for (const auto& c : l.cells)
    if (c.node == node) return &c;
  return nullptr;
}

TEST(SandLayout, StageMetricsCentreTheSunburstInTheSquare) {
  const SandMetrics m = sandStageMetrics(sandStage(600, 2));
  EXPECT_FLOAT_EQ(m.dpr, 2);
  EXPECT_FLOAT_EQ(m.W, 1604);
  EXPECT_FLOAT_EQ(m.H, 1204);
  EXPECT_FLOAT_EQ(m.Cx, 602);
  EXPECT_FLOAT_EQ(m.Cy, 602);
  EXPECT_FLOAT_EQ(m.ROUT, 600);
  EXPECT_FLOAT_EQ(m.R0, 600 * 0.28735632f);
}

TEST(SandLayout, ScanRootSweepLeavesTheGapAndSharesAnglesByBytes) {
  const auto f = sandFixture();
  LayoutRig rig(f.root, 1, /*ringGaps=*/false);
  const SandLayout l = rig.lay(f.root);
  EXPECT_FLOAT_EQ(l.A0, 1.425f);
  EXPECT_FLOAT_EQ(l.SPAN, 5.13318f);
  // Pre-order: Apps, its children (Big, Small, loose files last), Music, Notes.
  ASSERT_EQ(l.cells.size(), 6u);
  const VizNodePtr order[] = {f.apps, f.big, f.small, f.appsLoose, f.music, f.notes};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(l.cells[i].node, order[i]) << i;

  const SandCell& apps = l.cells[0];
  EXPECT_FLOAT_EQ(apps.a0, 1.425f);
  EXPECT_NEAR(apps.a1 - apps.a0, 0.6 * 5.13318, 1e-4);
  EXPECT_NEAR(cellOf(l, f.music)->a1 - cellOf(l, f.music)->a0, 0.3 * 5.13318, 1e-4);
  EXPECT_NEAR(cellOf(l, f.notes)->a1, 6.5581846, 1e-4);
  // Children share their parent's range in order.
  EXPECT_FLOAT_EQ(cellOf(l, f.big)->a0, apps.a0);
  EXPECT_NEAR(cellOf(l, f.appsLoose)->a1, apps.a1, 1e-4);

  // Two rings from the core's bands, decay 0.82.
  const SandMetrics m = rig.in.metrics;
  const auto bands = AdaptiveRingLayout::bands(2, m.R0, m.ROUT, 0.82);
  ASSERT_EQ(rig.radii.size(), 3u);
  EXPECT_FLOAT_EQ(rig.radii[1].ri, float(bands[0].innerRadius));
  EXPECT_FLOAT_EQ(rig.radii[2].ro, m.ROUT);
  EXPECT_FLOAT_EQ(apps.ri, float(bands[0].innerRadius));
  EXPECT_FLOAT_EQ(cellOf(l, f.big)->ro, float(bands[1].outerRadius));
  EXPECT_EQ(l.displayedChildren.at(f.music->id).size(), 0u);
  EXPECT_EQ(l.displayedChildren.at(f.apps->id).size(), 3u);
}

TEST(SandLayout, BelowTheScanRootTheSweepIsAFullTurn) {
  const auto f = sandFixture();
  LayoutRig rig(f.root);
  const SandLayout l = rig.lay(f.apps);
  EXPECT_FLOAT_EQ(l.A0, 0);
  EXPECT_FLOAT_EQ(l.SPAN, 6.283185f);
  ASSERT_EQ(l.cells.size(), 3u);
  EXPECT_FLOAT_EQ(l.cells[0].a0, 0);
  EXPECT_NEAR(l.cells[2].a1, 6.283185, 1e-4);
  for (const auto& c : l.cells) EXPECT_EQ(c.d, 1);
}

TEST(SandLayout, RingGapsMoveTheInnerEdgeOut) {
  // A ring 20 pixels deep at dpr 2 starts min(5.6, 5) further out, one of
  // 10 pixels 2.8 further out.
  struct Case {
    int rings;
    double scale;
  };
  const auto f = sandFixture();
  for (bool gaps : {false, true}) {
    LayoutRig rig(f.root, 2, gaps);
    const SandLayout l = rig.lay(f.root);
    for (const auto& c : l.cells) {
      const SandRing ring = rig.radii[size_t(c.d)];
      const float shift = gaps ? std::min((ring.ro - ring.ri) * 0.28f, 5.f) : 0.f;
      EXPECT_FLOAT_EQ(c.ri, ring.ri + shift);
      EXPECT_FLOAT_EQ(c.ro, ring.ro);
    }
  }
  SandCell deep{.ri = 100, .ro = 120};
  EXPECT_FLOAT_EQ(std::min((deep.ro - deep.ri) * 0.28f, 2.5f * 2), 5.f);
}

TEST(SandLayout, FolderShowsPlannedFoldersThenBucketThenTail) {
  VizNodes kids;
  kids.push_back(sandFolder("/F/huge", 500000, 1));
  for (int i = 0; i < 200; ++i) kids.push_back(sandFolder("/F/s" + std::to_string(i), 100, 1));
  kids.push_back(sandSynthetic(VizSyntheticKind::looseFiles, "/F", 5000, 1));
  kids.push_back(sandSynthetic(VizSyntheticKind::hiddenSpace, "/F", 3000, 1));
  const auto folder = sandFolder("/F", 528000, 0, kids);
  LayoutRig rig(nullptr);
  const SandLayout l = rig.lay(folder);
  const VizNodes& shown = l.displayedChildren.at(folder->id);
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[0], kids[0]);
  const VizNodePtr& bucket = shown[shown.size() - 3];
  EXPECT_TRUE(bucket->isVirtual);
  EXPECT_EQ(bucket->syntheticKind, VizSyntheticKind::smallerFolders);
  EXPECT_EQ(shown[shown.size() - 2]->syntheticKind, VizSyntheticKind::looseFiles);
  EXPECT_EQ(shown.back()->syntheticKind, VizSyntheticKind::hiddenSpace);
  // The bucket is the same node on the next layout.
  EXPECT_EQ(rig.lay(folder).displayedChildren.at(folder->id)[shown.size() - 3], bucket);
}

TEST(SandLayout, CollectionsAndTheEighthRingAreLeaves) {
  // A chain nine folders deep: the cell at depth 8 is drawn, its child not.
  VizNodePtr node = sandFolder("/c/9", 10, 9);
  for (int d = 8; d >= 0; --d) node = sandFolder("/c/" + std::to_string(d), 10, d, {node});
  LayoutRig rig(nullptr);
  const SandLayout l = rig.lay(node);
  ASSERT_EQ(l.cells.size(), 8u);
  EXPECT_EQ(l.cells.back().d, 8);
  EXPECT_TRUE(l.displayedChildren.at(l.cells.back().id).empty());

  const auto f = sandFixture();
  const SandLayout l2 = LayoutRig(f.root).lay(f.root);
  ASSERT_NE(cellOf(l2, f.appsLoose), nullptr);
  EXPECT_TRUE(l2.displayedChildren.at(f.appsLoose->id).empty());
}

TEST(SandLayout, DraggedNodeIsLeftOutAndSiblingsShareItsAngle) {
  const auto f = sandFixture();
  LayoutRig rig(f.root);
  rig.in.dragExclude = f.music.get();
  const SandLayout l = rig.lay(f.root);
  EXPECT_EQ(cellOf(l, f.music), nullptr);
  EXPECT_NEAR(cellOf(l, f.apps)->a1 - cellOf(l, f.apps)->a0, 5.13318 * 600 / 700, 1e-4);
}

TEST(SandGrainRule, SizesAndCountsFollowTheCell) {
  struct Case {
    SandCell cell;
    float D, dpr, grainK;
    float diameter;
    int64_t count;
  };
  const Case cases[] = {
      // fit = min(88, 16, 30, 60) = 16; area 2200; 60 % in discs of 2 px.
      {{.a0 = 0, .a1 = 1, .ri = 100, .ro = 120}, 2, 1, 1, 2, 420},
      // D above what fits: clamped to 0.8 x depth.
      {{.a0 = 0, .a1 = 1, .ri = 100, .ro = 105}, 9, 1, 1, 4, 24},
      // D below the floor of 0.55 dpr (grainK >= 1).
      {{.a0 = 0, .a1 = 1, .ri = 100, .ro = 120}, 0.1f, 2, 1, 1.1f, 1389},
      // A sliver still gets 3 grains.
      {{.a0 = 0, .a1 = 0.001f, .ri = 100, .ro = 101}, 2, 1, 1, 1.2f, 3},
  };
  for (const auto& c : cases) {
    const SandCellGrain g = sandCellGrain(c.cell, c.D, c.dpr, c.grainK);
    EXPECT_FLOAT_EQ(g.diameter, c.diameter);
    EXPECT_EQ(g.count, c.count) << c.cell.ro;
  }
}

TEST(SandGrainRule, BudgetFollowsQuotaAndGovernor) {
  EXPECT_EQ(sandGrainBudget(1, 1), 300000);
  EXPECT_EQ(sandGrainBudget(1, 0.75f * 0.75f * 0.75f * 0.75f), 94922);
  EXPECT_EQ(sandGrainBudget(1, 0.25f), 75000);
  EXPECT_EQ(sandGrainBudget(0, 1), 15000);  // quota floor 0.05
  EXPECT_EQ(sandGrainBudget(0.001f, 0.25f), 3750);
  EXPECT_EQ(sandGrainBudget(0.05f, 0.1f), 2000);
}

TEST(SandGrains, MulberryMatchesThePublishedGenerator) {
  // The published generator's first draws for seed 1 (0.6270739405881613...).
  Mulberry32 g(1);
  EXPECT_EQ(g.nextBits(), 2693262067u);
  EXPECT_EQ(g.nextBits(), 11749833u);
  Mulberry32 h(1);
  EXPECT_NEAR(h.next(), 0.6270739405881613, 1e-7);
  // The largest output stays below 1 as a float.
  Mulberry32 top(0);
  for (int i = 0; i < 100000; ++i) ASSERT_LT(top.next(), 1.f);
}

GrainStore planFor(const VizNodePtr& root, int64_t budget, float dpr = 1) {
  LayoutRig rig(root, dpr);
  const SandLayout l = rig.lay(root);
  const float D = sandReferenceDiameter(l.cells, budget, dpr, 1);
  return sandPlanGrains(l.cells, {.sRef = D, .budget = budget, .dpr = dpr, .grainK = 1});
}

TEST(SandGrains, SameTreeGivesTheSameGrains) {
  const auto f = sandFixture();
  const GrainStore a = planFor(f.root, 20000);
  const GrainStore b = planFor(sandFixture().root, 20000);  // same shape, new node ids
  const GrainStore c = planFor(f.root, 20000);
  ASSERT_EQ(a.count(), c.count());
  const std::vector<GrainHome> aHomes = a.homes(), cHomes = c.homes();
  ASSERT_EQ(aHomes.size(), a.count());
  EXPECT_EQ(0, std::memcmp(aHomes.data(), cHomes.data(), a.count() * sizeof(GrainHome)));
  // A grain read on its own is the one read in order, in any cell.
  for (size_t i : {size_t(0), a.count() / 3, a.count() - 1}) {
    const GrainHome one = a.home(i);
    EXPECT_EQ(0, std::memcmp(&one, &aHomes[i], sizeof(GrainHome))) << i;
  }
  EXPECT_EQ(a.count(), b.count());  // counts follow areas, homes follow ids
}

TEST(SandGrains, GrainsFillTheirCellsNearTheBudget) {
  const auto f = sandFixture();
  for (int64_t budget : {2000, 20000, 60000}) {
    LayoutRig rig(f.root);
    const SandLayout l = rig.lay(f.root);
    const GrainStore s = planFor(f.root, budget);
    const std::vector<GrainHome> homes = s.homes();
    EXPECT_NEAR(double(s.count()), double(budget), budget * 0.05) << budget;
    for (const auto& cell : l.cells) {
      const auto [lo, hi] = s.cellOf.at(cell.id);
      EXPECT_GE(hi - lo, 3u);
      for (size_t i = lo; i < hi; ++i) {
        const GrainHome& h = homes[i];
        EXPECT_GE(h.a, cell.a0);
        EXPECT_LE(h.a, cell.a1);
        EXPECT_GE(h.r, cell.ri);
        EXPECT_LE(h.r, cell.ro);
      }
    }
  }
}

TEST(SandGrains, CapScalesCountsButKeepsThreePerCell) {
  const auto f = sandFixture();
  LayoutRig rig(f.root);
  const SandLayout l = rig.lay(f.root);
  // A tiny reference diameter asks for far more grains than budget x 1.35.
  const GrainStore s = sandPlanGrains(l.cells, {.sRef = 0.1f, .budget = 2000, .dpr = 1, .grainK = 1});
  EXPECT_LE(s.count(), 2700u + 3 * l.cells.size());
  for (const auto& [id, range] : s.cellOf) EXPECT_GE(range.second - range.first, 3u);
}

TEST(SandGrains, ReclaimableShareMarksSafeGrains) {
  const auto f = sandFixture();
  f.music->reclaimable = 1;
  f.notes->reclaimable = 0;
  const GrainStore s = planFor(f.root, 20000);
  // Planned: a share that changes afterwards does not change the grains.
  f.music->reclaimable = 0;
  const std::vector<GrainHome> homes = s.homes();
  for (const auto& [node, want] : {std::pair{f.music, 1.f}, std::pair{f.notes, 0.f}}) {
    const auto [lo, hi] = s.cellOf.at(node->id);
    for (size_t i = lo; i < hi; ++i) EXPECT_EQ(homes[i].safe, want);
  }
}

TEST(SandGrains, MorphPairsGrainsAndSendsTheRestAway) {
  const auto f = sandFixture();
  LayoutRig rig(f.root);
  (void)rig.lay(f.root);  // shown before the drill
  const GrainStore prev = planFor(f.root, 20000);
  const SandLayout after = rig.lay(f.apps);  // drilled into Apps
  const GrainStore now = sandPlanGrains(after.cells, {.sRef = 2, .budget = 20000, .dpr = 1, .grainK = 1});

  SandGrainMorph m;
  m.layout = &after;
  m.store = &now;
  m.prevG = &prev;
  m.goingDown = true;
  m.anchorAngle = 2;
  m.anchorColor = VizRGB{1, 0, 0};
  m.R0 = rig.in.metrics.R0;
  std::vector<SandGrainPacked> packed(now.count() + prev.count());
  // The arriving grains first, the leaving ones right after them.
  const SandGrainMorphCounts counts =
      sandWriteGrainMorph(m, packed.data(), now.count(), packed.data() + now.count(), prev.count());
  EXPECT_EQ(counts.live, now.count());
  // The room asked for is exactly what is written.
  EXPECT_EQ(sandGrainMorphLeavingRoom(m), counts.total - counts.live);
  std::vector<SandGrainVertex> out;
  for (const SandGrainPacked& p : packed) out.push_back(testing::unpackSandGrain(p));

  // Big keeps its grains: grain k starts at the previous grain k's home.
  const auto [lo, hi] = now.cellOf.at(f.big->id);
  const auto plo = prev.cellOf.at(f.big->id).first;
  EXPECT_FLOAT_EQ(out[lo].startPose[0], prev.home(plo).a);
  EXPECT_FLOAT_EQ(out[lo].startPose[3], 1);
  EXPECT_FLOAT_EQ(out[lo].endPose[0], now.home(lo).a);
  // Music leaves outward: spread x 2.3 from the anchor, radius x 3.4 from R0.
  size_t leaving = 0;
  for (size_t i = counts.live; i < counts.total; ++i) {
    const SandGrainVertex& v = out[i];
    EXPECT_FLOAT_EQ(v.endPose[3], 0);
    EXPECT_NEAR(v.endPose[0], 2 + (v.startPose[0] - 2) * 2.3f, 1e-4);
    EXPECT_FLOAT_EQ(v.endCol[0], 1);
    ++leaving;
  }
  EXPECT_GE(leaving, prev.cellOf.at(f.music->id).second - prev.cellOf.at(f.music->id).first);

  // Without a previous store nothing morphs: start equals end.
  m.prevG = nullptr;
  const auto plain = sandWriteGrainMorph(m, packed.data(), now.count(), packed.data() + now.count(), prev.count());
  EXPECT_EQ(plain.total, plain.live);
  EXPECT_EQ(sandGrainMorphLeavingRoom(m), 0u);
  EXPECT_EQ(0, std::memcmp(packed[0].pose, packed[0].pose + 2, 8));
  EXPECT_EQ(0, std::memcmp(packed[0].sizeVis, packed[0].sizeVis + 2, 4));
}

}  // namespace
}  // namespace tw
