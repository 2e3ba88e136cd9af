// The hub and its glow, the results halos on the orbs of a cleanup plan
// (also for a planned item folded into a bucket orb) and the dimming of the
// plan's other nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "App/Scenes/Radial/RadialTestSupport.hpp"

namespace tw {
namespace {

using radial::Laid;
using radial::Pt;
using radial::Sprite;
using testing::radFixture;
using testing::radNode;
using testing::RadRig;

TEST(RadialOverlays, TheHubGlowsUnderThePointerOnlyBelowTheTop) {
  RadRig rig;
  const auto f = radFixture();
  RadialRenderer& r = *rig.renderer;
  const auto hubSprites = [&] {
    r.sprites().clear();
    r.emitHub();
    return r.sprites();
  };
  const auto pointAtHub = [&] { r.hover(QPointF(r.centre()[0], r.centre()[1])); };

  // At the top the hub is cool and never glows, even hovered.
  rig.show(f.root, f.root);
  rig.settle();
  pointAtHub();
  for (int i = 0; i < 30; ++i) rig.step();
  EXPECT_EQ(r.hubGlow(), 0.f);
  auto sprites = hubSprites();
  ASSERT_EQ(sprites.size(), 2u);
  EXPECT_EQ(sprites[0].col, (VizRGB{0.34f, 0.36f, 0.46f}));
  EXPECT_EQ(sprites[0].kind, 5);
  EXPECT_EQ(sprites[1].kind, 6);
  EXPECT_EQ(sprites[1].a, 0.f);  // drawn, but transparent

  // Below the top the glow eases in under the pointer and out again.
  r.setTree(f.root, f.apps);
  rig.settle();
  pointAtHub();
  ASSERT_TRUE(r.hubHovered());
  float last = r.hubGlow();
  for (int i = 0; i < 40; ++i) {
    rig.step();
    EXPECT_GE(r.hubGlow(), last);
    last = r.hubGlow();
  }
  EXPECT_GT(last, 0.99f);
  sprites = hubSprites();
  ASSERT_EQ(sprites.size(), 2u);
  const float h = radHubHitRadius(r.hubRing1());
  EXPECT_EQ(sprites[0].col, (VizRGB{1.0f, 0.7f, 0.36f}));
  EXPECT_FLOAT_EQ(sprites[0].sx, 1.5f * h);
  EXPECT_FLOAT_EQ(sprites[0].p1, last);
  EXPECT_FLOAT_EQ(sprites[1].sx, 1.9f * h);
  EXPECT_FLOAT_EQ(sprites[1].a, 0.68f * last);
  EXPECT_TRUE(sprites[1].add);
  r.hover(std::nullopt);
  for (int i = 0; i < 40; ++i) rig.step();
  EXPECT_LT(r.hubGlow(), 0.01f);
}

// /B: "big" and 120 small files; the small ones past the slice cap fold
// into one bucket orb.
struct BucketTree {
  VizNodePtr root, big, other;
  VizNodes small;
};

BucketTree bucketTree() {
  BucketTree t;
  t.big = radNode("/B/big", 1'000'000);
  t.other = radNode("/B/other", 500'000);
  VizNodes kids{t.big, t.other};
  for (int i = 0; i < 120; ++i) {
    t.small.push_back(radNode("/B/s" + std::to_string(1000 + i), 10));
    kids.push_back(t.small.back());
  }
  t.root = radNode("/B", 1'500'000 + 1200, kids);
  return t;
}

void tint(const VizNodePtr& n, uint8_t tier, float strength, bool dimmed = false) {
  n->tierTint = tier;
  n->tierTintStrength = strength;
  n->resultsDimmed = dimmed;
}

TEST(RadialOverlays, ResultsHalosMarkPlannedOrbsAndTheRestIsDimmed) {
  RadRig rig;
  const BucketTree t = bucketTree();
  RadialRenderer& r = *rig.renderer;
  rig.show(t.root, t.root);
  rig.settle();
  const Laid* bucket = nullptr;
  for (const Laid& l : r.laid())
    if (l.node && l.node->isVirtual) bucket = &l;
  ASSERT_TRUE(bucket);
  const VizNodes& folded = bucket->node->children();
  ASSERT_GE(folded.size(), 2u);
  const VizNodePtr inBucketA = folded[0], inBucketB = folded[1];
  ASSERT_FALSE(rig.orb(inBucketA));

  // The plan: big (tier 1), two files hidden in the bucket (tiers 2 and 3),
  // and "other", planned but dimmed.
  tint(t.big, 1, 1);
  tint(inBucketA, 2, 1);
  tint(inBucketB, 3, 1);
  tint(t.other, 1, 1, true);
  r.setResultsHighlights({inBucketA, t.big, inBucketB, t.other});
  EXPECT_EQ(r.resultsNodes().front(), t.big);  // by bytes x strength
  r.setResultsMode(true);
  rig.step();  // tints are re-laid once nothing moves

  const auto halos = [&] {
    r.points().clear();
    r.emitResultsHalos();
    return r.points();
  };
  const std::vector<Pt> pts = halos();
  const auto haloAt = [&](const Laid* orb) -> const Pt* {
    for (const Pt& p : pts)
      if (p.x == orb->x && p.y == orb->y) return &p;
    return nullptr;
  };
  const Laid* big = rig.orb(t.big);
  const Laid* other = rig.orb(t.other);
  bucket = nullptr;
  for (const Laid& l : r.laid())
    if (l.node && l.node->isVirtual) bucket = &l;
  ASSERT_TRUE(big && other && bucket);
  EXPECT_EQ(pts.size(), 3u);  // big, other, and one for the bucket's two
  const Pt* onBucket = haloAt(bucket);
  ASSERT_TRUE(onBucket) << "a planned item inside a bucket must not lose its halo";
  EXPECT_EQ(onBucket->col, (VizRGB{0.85f, 0.38f, 0.36f}));  // the higher tier wins
  EXPECT_FLOAT_EQ(onBucket->a, 0.2f);
  EXPECT_FLOAT_EQ(onBucket->s, 2.2f * bucket->dotR);
  const Pt* onBig = haloAt(big);
  ASSERT_TRUE(onBig);
  EXPECT_EQ(onBig->col, (VizRGB{0.30f, 0.75f, 0.45f}));

  // Dimming: the dimmed planned node's orb is darkened to 0.35 of its
  // graded colour; the bucket, holding undimmed planned items, is not.
  t.other->resultsDimmed = false;
  const VizRGB otherGraded = vizResultsGrade(vizBaseColor(*t.other), *t.other, true);
  t.other->resultsDimmed = true;
  EXPECT_NEAR(other->style.fill.r, otherGraded.r * 0.35f, 1e-5f);
  EXPECT_NEAR(other->style.fill.g, otherGraded.g * 0.35f, 1e-5f);
  EXPECT_GT(bucket->style.fill.r + bucket->style.fill.g + bucket->style.fill.b,
            other->style.fill.r + other->style.fill.g + other->style.fill.b);

  // A results node whose orb is dying gets no halo; nor do any during a
  // rebuild animation.
  r.fxDie()[big->key] = 0;
  EXPECT_EQ(halos().size(), 2u);
  r.fxDie().clear();
  r.setTree(t.root, t.root);
  EXPECT_LT(r.progress(), 1.f);
  EXPECT_TRUE(halos().empty());
}

TEST(RadialOverlays, AnAncestorStandsInWithTheWeakerHalo) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  rig.settle();
  RadialRenderer& r = *rig.renderer;
  tint(f.part, 2, 1);  // below the third ring: vm stands in for it
  r.setResultsHighlights({f.part});
  r.setResultsMode(true);
  rig.step();
  r.points().clear();
  r.emitResultsHalos();
  ASSERT_EQ(r.points().size(), 1u);
  const Laid* vm = rig.orb(f.vm);
  ASSERT_TRUE(vm);
  EXPECT_EQ(r.points()[0].x, vm->x);
  // The halo's own weight for a stand-in, not the spotlight's 0.4.
  EXPECT_FLOAT_EQ(r.points()[0].a, 0.2f * 0.55f);
}

}  // namespace
}  // namespace tw
