// Level transitions: the union of two layouts, the easing, and the
// transition clock sampled at fixed times of the stage clock the tests
// step by hand.
#include <gtest/gtest.h>

#include "App/Scenes/Treemap/TreemapTestSupport.hpp"

namespace tw {
namespace {

using testing::cellRect;
using testing::TreemapRig;
using testing::treemapFixture;
using testing::treemapStage;

const TMUnion* entry(const std::vector<TMUnion>& uni, const VizNodePtr& node) {
  for (const TMUnion& u : uni)
    if (u.node == node) return &u;
  return nullptr;
}

void expectRect(const QRectF& got, const QRectF& want, const std::string& what) {
  EXPECT_NEAR(got.x(), want.x(), 1e-9) << what;
  EXPECT_NEAR(got.y(), want.y(), 1e-9) << what;
  EXPECT_NEAR(got.width(), want.width(), 1e-9) << what;
  EXPECT_NEAR(got.height(), want.height(), 1e-9) << what;
}

TEST(TreemapTransitions, EasingTable) {
  const std::tuple<float, bool, float> cases[] = {
      {0, false, 0},     {0.25f, false, 0.0625f}, {0.5f, false, 0.5f}, {0.75f, false, 0.9375f},
      {1, false, 1},     {0.5f, true, 0.875f},    {0, true, 0},        {1, true, 1},
      {-0.2f, true, 0},  {1.4f, true, 1},
  };
  for (auto [x, fast, want] : cases) EXPECT_FLOAT_EQ(treemapEasedTrans(x, fast), want) << x << " " << fast;
}

TEST(TreemapTransitions, UnionZoomsBetweenPlotAndCell) {
  const QRectF plot(1, 1, 400, 300);
  const auto drilled = testing::vizFolder("/Z/d", 10, 1);
  const auto sibling = testing::vizFolder("/Z/s", 10, 1);
  const auto child = testing::vizFile("/Z/d/c", 10, 2);
  const std::vector<TMCell> oldCells = {{drilled, {101, 51, 100, 60}, {}}, {sibling, {201, 51, 100, 60}, {}}};
  const std::vector<TMCell> newCells = {{child, {1, 1, 200, 300}, {}}};

  const auto in = treemapBuildUnion(oldCells, newCells, QRectF(101, 51, 100, 60), true, plot);
  ASSERT_EQ(in.size(), 3u);  // old tiles first, then the new one
  EXPECT_EQ(in[0].node, drilled);
  EXPECT_EQ(in[2].node, child);
  expectRect(in[2].f, {101, 51, 50, 60}, "child grows out of the cell");
  EXPECT_EQ(in[2].fAl, 0);
  expectRect(in[2].t, {1, 1, 200, 300}, "child ends in place");
  EXPECT_EQ(in[2].tAl, 1);
  expectRect(in[1].f, {201, 51, 100, 60}, "sibling starts in place");
  expectRect(in[1].t, {401, 1, 400, 300}, "sibling pushed out of the plot");
  EXPECT_EQ(in[1].tAl, 0);

  // A zero-sized zoom rectangle divides by 0.0001, not by zero.
  const auto flat = treemapBuildUnion(oldCells, newCells, QRectF(5, 5, 0, 0), true, plot);
  EXPECT_TRUE(std::isfinite(flat[1].t.width()));

  // No zoom: a cross-fade, every tile where its own layout puts it.
  const auto fade = treemapBuildUnion(oldCells, newCells, std::nullopt, true, plot);
  expectRect(fade[2].f, {1, 1, 200, 300}, "fades in in place");
  expectRect(fade[1].t, {201, 51, 100, 60}, "fades out in place");
}

TEST(TreemapTransitions, DrillInAndOutUseTheDrilledCell) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  rig.renderer->setTree(f.root, f.apps);  // in
  ASSERT_TRUE(rig.renderer->transOn());
  EXPECT_EQ(rig.renderer->trans(), 0);
  const auto& in = rig.renderer->uni();
  ASSERT_EQ(in.size(), 6u);
  // The plot (1, 1, 400, 300) shrunk into Apps' cell (1, 1, 240, 300).
  const TMUnion* big = entry(in, f.big);
  expectRect(big->f, {1 + (big->t.x() - 1) * 0.6, big->t.y(), big->t.width() * 0.6, big->t.height()}, "big");
  EXPECT_EQ(big->fAl, 0);
  expectRect(entry(in, f.music)->t, {401, 1, 160 / 0.6, 225}, "music pushed out");

  rig.frames(60, 1.f / 60);
  rig.renderer->setTree(f.root, f.root);  // one level out
  const auto& out = rig.renderer->uni();
  const TMUnion* apps = entry(out, f.apps);
  ASSERT_TRUE(apps);
  expectRect(apps->f, {1, 1, 400, 300}, "old drill root starts over the plot");
  EXPECT_EQ(apps->fAl, 0);
  expectRect(apps->t, {1, 1, 240, 300}, "and ends in its cell");
  EXPECT_EQ(apps->tAl, 1);

  // Two levels out at once: no zoom, a cross-fade.
  rig.renderer->setTree(f.root, f.big);
  rig.frames(60);
  rig.renderer->setTree(f.root, f.root);
  const TMUnion* music = entry(rig.renderer->uni(), f.music);
  EXPECT_EQ(music->f, music->t);
  EXPECT_EQ(music->fAl, 0);
}

TEST(TreemapTransitions, ClockSampledAtFixedTimes) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  rig.renderer->setTree(f.root, f.apps);
  // 0.85 s in all: at 0.2125 s a quarter, eased 1/16.
  const struct {
    float dt, trans, eased;
    bool on;
  } steps[] = {{0.2125f, 0.25f, 0.0625f, true}, {0.2125f, 0.5f, 0.5f, true}, {0.2125f, 0.75f, 0.9375f, true},
               {0.25f, 1, 1, false}};  // past the end: clamped to 1
  for (const auto& s : steps) {
    rig.frame(s.dt);
    EXPECT_NEAR(rig.renderer->trans(), s.trans, 1e-5);
    EXPECT_NEAR(rig.renderer->easedTrans(), s.eased, 1e-4);
    EXPECT_EQ(rig.renderer->transOn(), s.on);
    if (!s.on) continue;
    // Only the new level's tiles, at their interpolated places.
    const auto live = rig.renderer->liveCells();
    ASSERT_EQ(live.size(), 3u);
    const TMUnion* u = entry(rig.renderer->uni(), live[0].node);
    expectRect(live[0].rect,
               {u->f.x() + (u->t.x() - u->f.x()) * s.eased, u->f.y() + (u->t.y() - u->f.y()) * s.eased,
                u->f.width() + (u->t.width() - u->f.width()) * s.eased,
                u->f.height() + (u->t.height() - u->f.height()) * s.eased},
               "live");
  }
  // Settled: one entry per cell, at rest.
  ASSERT_EQ(rig.renderer->uni().size(), rig.renderer->cur().size());
  for (const TMUnion& u : rig.renderer->uni()) {
    EXPECT_EQ(u.f, u.t);
    EXPECT_EQ(u.fAl, 1);
  }
  EXPECT_EQ(rig.renderer->liveCells().size(), rig.renderer->cur().size());
}

TEST(TreemapTransitions, ResizeMidTransitionLeavesEveryTileAtRest) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  rig.renderer->setTree(f.root, f.apps);
  rig.frame(0.3f);
  rig.renderer->resize(treemapStage(600, 300));
  EXPECT_FALSE(rig.renderer->transOn());
  EXPECT_EQ(rig.renderer->trans(), 1);
  ASSERT_EQ(rig.renderer->uni().size(), 3u);
  for (const TMUnion& u : rig.renderer->uni()) {
    EXPECT_EQ(u.f, u.t);
    EXPECT_EQ(u.t, cellRect(rig.renderer->cur(), u.node));
  }
}

TEST(TreemapTransitions, AfterABurstTheSameLevelChangeIsGooAndLeavesTheTileOut) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  int completions = 0;
  rig.renderer->delFire(f.music, [&] { ++completions; });
  rig.frame();  // the burst's first frame starts its clock at 0
  rig.frames(2, 0.6f);
  EXPECT_EQ(completions, 0);
  EXPECT_FALSE(rig.renderer->gooPending());
  rig.frame(0.06f);  // past 1.25 s
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(rig.renderer->gooPending());
  EXPECT_FALSE(rig.renderer->fire());
  rig.frames(5);
  EXPECT_EQ(completions, 1);

  f.root->removeChild(f.music);
  rig.renderer->setTree(f.root, f.root);
  EXPECT_TRUE(rig.renderer->gooOn());
  EXPECT_FALSE(rig.renderer->gooPending());
  EXPECT_EQ(entry(rig.renderer->uni(), f.music), nullptr);
  ASSERT_EQ(rig.renderer->uni().size(), 2u);
  rig.frame(0.85f);
  EXPECT_TRUE(rig.renderer->transOn());  // 0.975 s, not 0.85
  rig.frame(0.13f);
  EXPECT_FALSE(rig.renderer->transOn());
  EXPECT_FALSE(rig.renderer->gooOn());

  // Without a burst the same change takes 0.85 s and keeps the old tile,
  // fading out where it stood.
  f.root->removeChild(f.notes);
  rig.renderer->setTree(f.root, f.root);
  EXPECT_FALSE(rig.renderer->gooOn());
  const TMUnion* notes = entry(rig.renderer->uni(), f.notes);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->tAl, 0);
  EXPECT_EQ(notes->t, notes->f);
  rig.frame(0.85f);
  EXPECT_FALSE(rig.renderer->transOn());
}

TEST(TreemapTransitions, ABurstOfANodeNotShownCompletesAtOnce) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  int completions = 0;
  rig.renderer->delFire(f.songA, [&] { ++completions; });
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(rig.renderer->fire());
  // A second burst while one runs completes the first, so neither is lost.
  int first = 0, second = 0;
  rig.renderer->delFire(f.music, [&] { ++first; });
  rig.renderer->delFire(f.notes, [&] { ++second; });
  EXPECT_EQ(first, 1);
  rig.frame();
  rig.frames(3, 0.5f);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 1);
}

}  // namespace
}  // namespace tw
