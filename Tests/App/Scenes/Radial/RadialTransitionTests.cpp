// Drilling in and out: where every orb starts and ends, the links, and
// the transition sampled frame by frame on the rig's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "App/Scenes/Radial/RadialTestSupport.hpp"

namespace tw {
namespace {

using radial::Laid;
using testing::radFixture;
using testing::radNode;
using testing::RadRig;
using testing::radStage;

std::string transitionKey(const VizNodePtr& n) { return "n" + std::to_string(n->id); }

const RadOrb& orbRecord(const RadialRenderer& r, const std::string& transitionKey) {
  const auto* orbs = static_cast<const RadOrb*>(r.orbBuffer()->bytes());
  return orbs[size_t(r.idOf().at(transitionKey))];
}

struct Place {
  float x, y, r;
};

Place placeOf(const Laid& l) { return {l.x, l.y, l.dotR}; }

void expectFrom(const RadOrb& o, Place p, float presence, const char* what) {
  EXPECT_NEAR(o.fromPos[0], p.x, 1e-3) << what;
  EXPECT_NEAR(o.fromPos[1], p.y, 1e-3) << what;
  EXPECT_NEAR(o.fromDiameter, 2 * p.r, 1e-3) << what;
  EXPECT_EQ(o.fromPresence, presence) << what;
}

void expectTo(const RadOrb& o, Place p, float presence, const char* what) {
  EXPECT_NEAR(o.toPos[0], p.x, 1e-3) << what;
  EXPECT_NEAR(o.toPos[1], p.y, 1e-3) << what;
  EXPECT_NEAR(o.toDiameter, 2 * p.r, 1e-3) << what;
  EXPECT_EQ(o.toPresence, presence) << what;
}

TEST(RadialTransition, DrillInFliesTheOldOutAndGrowsTheNewFromTheirOrb) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  rig.settle();
  const std::vector<Laid> before = rig.renderer->laid();
  const auto old = [&](const VizNodePtr& n) {
    for (const Laid& l : before)
      if (l.node == n) return placeOf(l);
    throw std::runtime_error("not shown before");
  };
  const auto [cx, cy] = rig.renderer->centre();
  rig.renderer->setTree(f.root, f.apps);
  EXPECT_EQ(rig.renderer->progress(), 0.f);
  const RadialRenderer& r = *rig.renderer;

  // Entries: the old keys in old order, then the new ones.
  EXPECT_EQ(r.idOf().at(transitionKey(f.apps)), 0.f);
  EXPECT_EQ(r.idOf().at(transitionKey(f.part)), float(before.size()));
  EXPECT_EQ(r.orbCount(), int64_t(before.size()) + 1);

  // Kept orbs move from their old place to their new one.
  expectFrom(orbRecord(r, transitionKey(f.big)), old(f.big), 1, "big");
  expectTo(orbRecord(r, transitionKey(f.big)), placeOf(*rig.orb(f.big)), 1, "big");
  // Leaving orbs fly out to 2.35 times their distance and grow by 1.8.
  const Place music = old(f.music);
  expectTo(orbRecord(r, transitionKey(f.music)), {cx + 2.35f * (music.x - cx), cy + 2.35f * (music.y - cy), 1.8f * music.r},
           0, "music");
  EXPECT_EQ(orbRecord(r, transitionKey(f.apps)).toPresence, 0.f);  // the new hub leaves the rings
  // New orbs emerge from the nearest old orb above them, at radius 0.
  const Place vm = old(f.vm);
  expectFrom(orbRecord(r, transitionKey(f.part)), {vm.x, vm.y, 0}, 0, "part");
  expectTo(orbRecord(r, transitionKey(f.part)), placeOf(*rig.orb(f.part)), 1, "part");
}

TEST(RadialTransition, DrillOutFallsIntoTheSurvivorAndFliesTheNewIn) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.apps);
  rig.settle();
  const std::vector<Laid> before = rig.renderer->laid();
  const auto [cx, cy] = rig.renderer->centre();
  rig.renderer->setTree(f.root, f.root);
  const RadialRenderer& r = *rig.renderer;
  // part is not shown from the root: it shrinks into vm's new place.
  const Laid* vm = rig.orb(f.vm);
  ASSERT_NE(vm, nullptr);
  expectTo(orbRecord(r, transitionKey(f.part)), {vm->x, vm->y, 0}, 0, "part");
  // Music was not shown under Apps: it flies in from 2.35 times its place.
  const Laid* music = rig.orb(f.music);
  expectFrom(orbRecord(r, transitionKey(f.music)),
             {cx + 2.35f * (music->x - cx), cy + 2.35f * (music->y - cy), 1.8f * music->dotR}, 0, "music");
  expectTo(orbRecord(r, transitionKey(f.music)), placeOf(*music), 1, "music");
  // Apps was the hub; now an orb that comes in from outside.
  EXPECT_EQ(orbRecord(r, transitionKey(f.apps)).fromPresence, 0.f);
  EXPECT_EQ(r.orbCount(), int64_t(before.size()) + 3);  // apps, music, notes
}

TEST(RadialTransition, SampledFrameByFrame) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  rig.settle();
  ASSERT_FALSE(rig.renderer->labels().empty());
  rig.renderer->setTree(f.root, f.apps);
  const RadOrb big = orbRecord(*rig.renderer, transitionKey(f.big));
  EXPECT_TRUE(rig.renderer->labels().empty());

  // 1/60 s frames: P rises by 1/39 a frame, the eased progress follows the
  // double smoothstep (done at 60 % of the smoothed time).
  const struct {
    int frame;
    float P, eased;
  } samples[] = {{0, 0, 0}, {10, 0.25641f, 0.18234f}, {20, 0.51282f, 0.95051f}, {30, 0.76923f, 1}};
  int frame = 0;
  for (const auto& s : samples) {
    for (; frame < s.frame; ++frame) rig.step();
    EXPECT_NEAR(rig.renderer->progress(), s.P, 1e-4) << s.frame;
    EXPECT_NEAR(rig.renderer->easedProgress(), s.eased, 1e-4) << s.frame;
    const RadSceneU u = rig.renderer->sceneUniforms();
    EXPECT_EQ(u.P, rig.renderer->progress());
    EXPECT_EQ(u.eased, rig.renderer->easedProgress());
    // Where the shader draws Big at this frame: from its old place to its
    // new one along the eased progress.
    const float x = big.fromPos[0] + (big.toPos[0] - big.fromPos[0]) * u.eased;
    if (s.frame == 0) {
      EXPECT_EQ(x, big.fromPos[0]);
    }
    if (s.frame >= 30) {
      EXPECT_NEAR(x, big.toPos[0], 1e-3);
    }
    EXPECT_TRUE(rig.renderer->labels().empty()) << s.frame;
  }
  // Long frames count at most 0.05 s: the rest takes whole frames.
  while (rig.renderer->progress() < 1) {
    rig.step(0.5f);
    ++frame;
  }
  EXPECT_GE(frame, 33);  // 3 or 4 clamped frames after 30/39, by float rounding
  EXPECT_LE(frame, 34);
  // The frame that ends the transition only arms the labels; they show
  // from the next one.
  EXPECT_TRUE(rig.renderer->labels().empty());
  rig.step();
  EXPECT_FALSE(rig.renderer->labels().empty());
}

TEST(RadialTransition, LinksRunFromParentToChildAndTaper) {
  RadRig rig;
  const auto a = radNode("/F/a", 600), b = radNode("/F/b", 400);
  const auto root = radNode("/F", 1000, {a, b});
  rig.show(root, root);
  const RadialRenderer& r = *rig.renderer;
  const auto* v = static_cast<const RadLinkVert*>(r.linkBuffer()->bytes());
  const int64_t n = r.linkVertCount();
  ASSERT_EQ(n % 6, 0);
  // Split into links by id; each has 16...96 segments of six vertices.
  std::map<float, std::vector<const RadLinkVert*>> byId;
  for (int64_t i = 0; i < n; ++i) byId[v[i].id].push_back(&v[i]);
  ASSERT_EQ(byId.size(), 2u);
  const auto [cx, cy] = r.centre();
  for (const auto& [id, verts] : byId) {
    const Laid& child = r.laid()[size_t(id)];
    const size_t segs = verts.size() / 6;
    EXPECT_GE(segs, 16u);
    EXPECT_LE(segs, 96u);
    const double w = 7 * std::sqrt(double(child.size) / 1000.0) + 0.8;
    // First segment: (left 0, left 1, right 1), (left 0, right 1, right 0).
    const RadLinkVert &l0 = *verts[0], &r0 = *verts[5];
    EXPECT_EQ(l0.t, 0.f);
    EXPECT_NEAR((l0.fromPos[0] + r0.fromPos[0]) / 2, cx, 1e-3);
    EXPECT_NEAR((l0.fromPos[1] + r0.fromPos[1]) / 2, cy, 1e-3);
    EXPECT_NEAR(std::hypot(l0.toPos[0] - r0.toPos[0], l0.toPos[1] - r0.toPos[1]), w, 1e-3);
    // Last segment ends at the child, 55 % as wide.
    const RadLinkVert &l1 = *verts[verts.size() - 5], &r1 = *verts[verts.size() - 4];
    EXPECT_EQ(l1.t, 1.f);
    EXPECT_NEAR((l1.toPos[0] + r1.toPos[0]) / 2, child.x, 1e-2);
    EXPECT_NEAR((l1.toPos[1] + r1.toPos[1]) / 2, child.y, 1e-2);
    EXPECT_NEAR(std::hypot(l1.toPos[0] - r1.toPos[0], l1.toPos[1] - r1.toPos[1]), 0.55 * w, 1e-2);
    EXPECT_FLOAT_EQ(l0.fromPresence, 0.9f);
    EXPECT_FLOAT_EQ(l0.fromCol[0], child.style.fill.r);  // no ancestry accent below the hub
  }
}

}  // namespace
}  // namespace tw
