// The name pills over the tiles and the sheets, how they give way to an
// opening sheet and to a deletion's front, and their cache on a settled
// map. The fixture's plot is (1, 1, 400, 300) at scale 1: Apps
// (1, 1, 240, 300), Music (241, 1, 160, 225), Notes (241, 226, 160, 75).
#include <gtest/gtest.h>

#include "App/Scenes/Treemap/TreemapTestSupport.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {
namespace {

using namespace testing;  // the treemap fixture and rig

const VizLabel* labelOf(const std::vector<VizLabel>& labels, const VizNodePtr& node, int tag = 0) {
  for (const VizLabel& l : labels)
    if (l.id == TreemapRenderer::labelId(*node, tag)) return &l;
  return nullptr;
}

float smooth(float x) { return x * x * (3 - 2 * x); }

TEST(TreemapLabels, BaseTilesGetCentredPillsLargestFirst) {
  const TreemapFixture f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  const std::vector<VizLabel> labels = rig.renderer->labels();
  ASSERT_EQ(labels.size(), 3u);
  const struct {
    VizNodePtr node;
    QPointF pos;
    const char* text;
    bool dim;
  } want[] = {{f.apps, {121, 151}, "Apps", false}, {f.music, {321, 113.5}, "Music", false},
              {f.notes, {321, 263.5}, "Notes", true}};
  for (size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(want[i].text);
    const VizLabel& l = labels[i];
    EXPECT_EQ(l.id, TreemapRenderer::labelId(*want[i].node, 0));
    EXPECT_NE(l.id, TreemapRenderer::labelId(*want[i].node, 2));
    EXPECT_EQ(l.pos, want[i].pos);
    EXPECT_EQ(l.text, want[i].text);
    EXPECT_EQ(l.sub, RankedRows::formatBytes(want[i].node->bytes));
    EXPECT_EQ(l.dim, want[i].dim);
    EXPECT_FLOAT_EQ(l.alpha, 1);
    EXPECT_FALSE(l.bordered);
    EXPECT_FALSE(l.anchor);
    EXPECT_FLOAT_EQ(l.leaderOpacity, 0.22f);
    EXPECT_FLOAT_EQ(l.dimMultiplier, 0.62f);
    EXPECT_EQ(l.node.lock(), want[i].node);
  }
}

TEST(TreemapLabels, ATileNeedsRoomForAPillAndHeightForItsSizeLine) {
  // X fills the plot but a strip w wide at the right, where Z sits above a
  // w x h tile Y (bytes are areas).
  const struct {
    double w, h;
    bool labelled, sized;
  } cases[] = {{64, 30, false, false}, {65, 30, true, false}, {65, 40, true, false}, {65, 41, true, true},
               {65, 24, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.w) + " x " + ::testing::PrintToString(c.h));
    const VizNodePtr y = testing::vizFile("/S/Y", int64_t(c.w * c.h), 1);
    const VizNodePtr z = testing::vizFile("/S/Z", int64_t(c.w * (300 - c.h)), 1);
    const VizNodePtr x = testing::vizFile("/S/X", int64_t((400 - c.w) * 300), 1);
    const VizNodePtr root = testing::vizFolder("/S", 120000, 0, {x, z, y});
    TreemapRig rig;
    rig.show(root, root);
    const QRectF r = cellRect(rig.renderer->cur(), y);
    ASSERT_NEAR(r.width(), c.w, 1e-6);
    ASSERT_NEAR(r.height(), c.h, 1e-6);
    const std::vector<VizLabel> labels = rig.renderer->labels();
    const VizLabel* l = labelOf(labels, y);
    ASSERT_EQ(l != nullptr, c.labelled);
    if (l) {
      EXPECT_EQ(l->sub.empty(), !c.sized);
    }
  }
}

TEST(TreemapLabels, APillWithNoFreeSpotIsLeftOutAndTheLargerTileWins) {
  // Two 65 x 30 tiles side by side at the bottom of a 130-point strip:
  // pills 88 points wide cannot sit over both, and 4-point steps up and
  // down do not clear them.
  const VizNodePtr first = testing::vizFile("/S/abcdefghij", 1960, 1);
  const VizNodePtr second = testing::vizFile("/S/klmnopqrst", 1940, 1);
  const VizNodePtr above = testing::vizFile("/S/W", 35100, 1);
  const VizNodePtr rest = testing::vizFile("/S/X", 81000, 1);
  const VizNodePtr root = testing::vizFolder("/S", 120000, 0, {rest, above, first, second});
  TreemapRig rig;
  rig.show(root, root);
  const QRectF a = cellRect(rig.renderer->cur(), first), b = cellRect(rig.renderer->cur(), second);
  ASSERT_NEAR(a.height(), 30, 0.5);
  ASSERT_NEAR(b.top(), a.top(), 1e-9);
  ASSERT_NEAR(b.left(), a.right(), 1e-9);
  const std::vector<VizLabel> labels = rig.renderer->labels();
  const VizLabel* winner = labelOf(labels, first);
  ASSERT_TRUE(winner);
  EXPECT_EQ(winner->pos.x(), a.center().x());
  EXPECT_FALSE(labelOf(labels, second));
  EXPECT_TRUE(labelOf(labels, above));
  EXPECT_TRUE(labelOf(labels, rest));
}

TEST(TreemapLabels, AnOpeningSheetTakesOverFromItsTilesPill) {
  const TreemapFixture f = treemapFixture();
  const struct {
    int frames;  // a twelfth of the opening per frame
    bool basePill;
  } cases[] = {{2, true}, {3, true}, {5, false}, {12, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    TreemapRig rig;
    rig.show(f.root, f.root);
    rig.renderer->hover(QPointF(230, 290));
    rig.frames(c.frames);
    const float o = smooth(float(c.frames) / 12);
    const std::vector<VizLabel> labels = rig.renderer->labels();
    const VizLabel* apps = labelOf(labels, f.apps);
    ASSERT_EQ(apps != nullptr, c.basePill);
    if (apps) {
      EXPECT_NEAR(apps->alpha, 1 - o / 0.35f, 1e-5);
    }
    // The sheet's cells large enough for a pill: Big and Small.
    for (const VizNodePtr& cell : {f.big, f.small}) {
      const VizLabel* l = labelOf(labels, cell, 2);
      ASSERT_TRUE(l) << cell->name;
      EXPECT_TRUE(l->dim);
      EXPECT_NEAR(l->alpha, o, 1e-5);
    }
    // Music and Notes keep theirs.
    EXPECT_TRUE(labelOf(labels, f.music));
    EXPECT_TRUE(labelOf(labels, f.notes));
  }
}

TEST(TreemapLabels, AHoldWipesItsTilesPillFromLeftToRightAndTheRevealBringsItBack) {
  const TreemapFixture f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  // Music's centre is 80 points right of its left edge: its pill fades over
  // the 26 points the front takes to pass that centre.
  const struct {
    float k;
    std::optional<float> alpha;  // none: the pill is gone
  } holds[] = {{0, 1}, {0.45f, smooth(0.5f + 8.f / 26)}, {0.5f, 0.5f}, {0.55f, smooth(0.5f - 8.f / 26)},
               {0.6f, std::nullopt}};
  for (const auto& h : holds) {
    SCOPED_TRACE(h.k);
    rig.renderer->delCharge(f.music, h.k);
    const std::vector<VizLabel> labels = rig.renderer->labels();
    const VizLabel* music = labelOf(labels, f.music);
    ASSERT_EQ(music != nullptr, h.alpha.has_value());
    if (music) {
      EXPECT_NEAR(music->alpha, *h.alpha, 1e-4);
    }
    ASSERT_TRUE(labelOf(labels, f.apps));
    EXPECT_FLOAT_EQ(labelOf(labels, f.apps)->alpha, 1) << "other tiles keep theirs";
  }

  // Let go at 0.6: the front runs back over a sixth of the hold's share.
  rig.renderer->delCharge(f.music, -1);
  const float H = float(VizDebug::shared().holdSeconds());
  const float drain = std::max(H * 0.6f / 6, 0.05f);
  EXPECT_FALSE(labelOf(rig.renderer->labels(), f.music));
  rig.frame(drain / 6);  // the front back at k = 0.5
  const std::vector<VizLabel> draining = rig.renderer->labels();
  const VizLabel* back = labelOf(draining, f.music);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->alpha, 0.5f, 2e-3);
  rig.frame(drain);
  EXPECT_FALSE(rig.renderer->rev());
  ASSERT_TRUE(labelOf(rig.renderer->labels(), f.music));
  EXPECT_FLOAT_EQ(labelOf(rig.renderer->labels(), f.music)->alpha, 1);
}

TEST(TreemapLabels, ASettledMapAnswersFromItsCacheUntilWhatItShowsChanges) {
  const TreemapFixture f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  const std::vector<VizLabel> first = rig.renderer->labels();
  const int64_t builds = rig.renderer->labelBuilds();
  EXPECT_EQ(rig.renderer->labels(), first);
  EXPECT_EQ(rig.renderer->labelBuilds(), builds);

  // An opening sheet rebuilds on every call, an open one once.
  rig.renderer->hover(QPointF(230, 290));
  rig.frame();
  rig.renderer->labels();
  rig.renderer->labels();
  EXPECT_EQ(rig.renderer->labelBuilds(), builds + 2);
  rig.frames(12);
  const std::vector<VizLabel> open = rig.renderer->labels();
  EXPECT_NE(open, first);
  EXPECT_EQ(rig.renderer->labels(), open);
  EXPECT_EQ(rig.renderer->labelBuilds(), builds + 3);

  // A new size lays out anew.
  rig.renderer->resize(treemapStage(500, 300));
  const std::vector<VizLabel> wider = rig.renderer->labels();
  EXPECT_EQ(rig.renderer->labelBuilds(), builds + 4);
  EXPECT_EQ(labelOf(wider, f.apps)->pos, cellRect(rig.renderer->cur(), f.apps).center());

  // A charge is an effect: no cache, and the cache is kept for later.
  rig.renderer->delCharge(f.music, 0.2f);
  rig.renderer->labels();
  rig.renderer->labels();
  EXPECT_EQ(rig.renderer->labelBuilds(), builds + 6);
}

}  // namespace
}  // namespace tw
