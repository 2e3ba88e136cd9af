// Drag to the Trash in the radial scene, stepped frame by frame on the
// rig's clock: the lifted orb follows the pointer with its subtree on
// springs, the other orbs make room, a drop the deletion gate allows flies
// into the drop point, anything else springs home to the exact layout
// from before the drag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "App/Scenes/Radial/RadialTestSupport.hpp"

namespace tw {
namespace {

using radial::DragKid;
using radial::Laid;
using testing::radFixture;
using testing::radNode;
using testing::RadRig;

std::map<std::string, std::pair<float, float>> positions(const RadialRenderer& r) {
  std::map<std::string, std::pair<float, float>> out;
  for (const Laid& l : r.laid()) out[l.key] = {l.x, l.y};
  return out;
}

TEST(RadialDrag, TheBundleFollowsOnSpringsAndSpringsHome) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  rig.settle();
  RadialRenderer& r = *rig.renderer;
  const auto home = positions(r);
  const Laid apps = *rig.orb(f.apps);

  r.dragBegan(f.apps, QPointF(apps.x + 2, apps.y));
  ASSERT_TRUE(r.drag());
  EXPECT_EQ(r.drag()->kids.size(), 4u);
  EXPECT_EQ(r.dragKeys().size(), 5u);
  // Apps hangs from the hub circle in its own direction.
  const float hub = radHubHitRadius(r.hubRing1());
  EXPECT_NEAR(std::hypot(r.drag()->parX - r.centre()[0], r.drag()->parY - r.centre()[1]), hub, 1e-3f);

  // Pull it across the map, sampling every frame: the orb eases towards the
  // pointer plus the grab offset, no kid ever strays past its tendon.
  // Onto Music, so the bundle shoves it aside.
  const Laid musicHome = *rig.orb(f.music);
  const QPointF target(musicHome.x, musicHome.y);
  float lastDistance = 1e9f;
  bool pushed = false;
  for (int i = 0; i < 240; ++i) {
    r.dragMoved(f.apps, target);
    rig.step();
    const auto& d = *r.drag();
    const float dist = std::hypot(d.x - float(target.x() - 2), d.y - float(target.y()));
    EXPECT_LE(dist, lastDistance + 1e-3f) << "frame " << i;
    lastDistance = dist;
    for (const DragKid& k : d.kids) {
      const float px = k.par < 0 ? d.x : d.kids[size_t(k.par)].x;
      const float py = k.par < 0 ? d.y : d.kids[size_t(k.par)].y;
      EXPECT_LE(std::hypot(k.x - px, k.y - py), k.restLen + 1e-3f) << k.key << " frame " << i;
    }
    pushed = pushed || !r.dragPush().empty();
    // The layout follows the simulation.
    const Laid* now = rig.orb(f.apps);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->x, d.x);
  }
  EXPECT_LT(lastDistance, 0.5f);
  EXPECT_TRUE(pushed);
  const Laid* musicNow = rig.orb(f.music);
  EXPECT_GT(std::hypot(musicNow->x - musicHome.x, musicNow->y - musicHome.y), 5.f);  // made room
  // At rest the kids keep their layout relative to their parents.
  for (const DragKid& k : r.drag()->kids) {
    const float px = k.par < 0 ? r.drag()->x : r.drag()->kids[size_t(k.par)].x;
    const float py = k.par < 0 ? r.drag()->y : r.drag()->kids[size_t(k.par)].y;
    EXPECT_NEAR(k.x - px, k.restDX, 1.5f) << k.key;
    EXPECT_NEAR(k.y - py, k.restDY, 1.5f) << k.key;
  }

  // Released away from the Trash: everything springs home; the drag ends
  // only once settled, and the old layout is back exactly.
  r.dragCancelled(f.apps, target);
  EXPECT_TRUE(r.drag()->returning);
  int frames = 0;
  while (r.drag() && frames < 600) {
    rig.step();
    ++frames;
  }
  EXPECT_FALSE(r.drag());
  EXPECT_GT(frames, 10);
  EXPECT_EQ(positions(r), home);
  EXPECT_TRUE(r.dragPush().empty());
  EXPECT_TRUE(r.dragKeys().empty());
}

TEST(RadialDrag, TendonsTrailAndGlowAreBounded) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  rig.settle();
  RadialRenderer& r = *rig.renderer;
  const Laid apps = *rig.orb(f.apps);
  r.dragBegan(f.apps, QPointF(apps.x, apps.y));
  const auto draw = [&] {
    r.sprites().clear();
    r.points().clear();
    r.emitDrag();
  };
  // At rest every tendon is straight and taut: 5 to 73 points each, plus
  // the snap trail (at most 49) while it lasts.
  draw();
  const size_t kids = r.drag()->kids.size();
  const size_t withTrail = r.points().size();
  EXPECT_GE(withTrail, kids * 5 + 5);
  EXPECT_LE(withTrail, kids * 73 + 49);
  ASSERT_FALSE(r.sprites().empty());
  const radial::Sprite& glow = r.sprites().front();
  EXPECT_FLOAT_EQ(glow.sx, 2.1f * apps.dotR);
  EXPECT_FLOAT_EQ(glow.a, 0.12f);
  EXPECT_TRUE(glow.add);
  for (int i = 0; i < 30; ++i) {  // 0.5 s: the trail is gone
    r.dragMoved(f.apps, QPointF(apps.x, apps.y));
    rig.step();
  }
  draw();
  EXPECT_LT(r.points().size(), withTrail);
  EXPECT_LE(r.points().size(), kids * 73);
  EXPECT_GE(r.points().size(), kids * 5);
  EXPECT_EQ(r.sprites().size(), 1u);  // no goo: nothing overlaps at home
}

TEST(RadialDrag, ADropFliesIntoTheTrashOnlyWhenTheGateAllowsIt) {
  // /T: Music (deletable), a system path, an inert space and a folder with
  // its bucket of small files.
  const auto music = radNode("/T/Music", 3000);
  const auto system = radNode("/usr/lib/thing", 2000);
  const auto inert = VizNode::make({.name = "Other", .path = "/T", .bytes = 1500, .isFile = true, .depth = 1,
                                    .isInert = true});
  const auto root = radNode("/T", 6500, {music, system, inert});
  const struct {
    const char* name;
    VizNodePtr node;
    bool flies;
  } cases[] = {{"deletable", music, true}, {"refused by the gate", system, false}, {"inert", inert, false},
               {"root", root, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RadRig rig;
    rig.show(root, root);
    rig.settle();
    RadialRenderer& r = *rig.renderer;
    const auto home = positions(r);
    const Laid* orb = rig.orb(c.node);
    const QPointF grab = orb ? QPointF(orb->x, orb->y) : QPointF(500, 350);
    const QPointF trash(900, 650);
    r.dragBegan(c.node, grab);
    if (!orb) {  // the root has no orb: nothing to lift
      EXPECT_FALSE(r.drag());
      r.dragCommitted(c.node, trash);
      EXPECT_FALSE(r.fx());
      continue;
    }
    for (int i = 0; i < 20; ++i) {
      r.dragMoved(c.node, trash);
      rig.step();
    }
    const float x = r.drag()->x, y = r.drag()->y;
    r.dragCommitted(c.node, trash);
    if (!c.flies) {
      ASSERT_TRUE(r.drag());
      EXPECT_TRUE(r.drag()->returning);
      EXPECT_FALSE(r.fx());
      for (int i = 0; i < 600 && r.drag(); ++i) rig.step();
      EXPECT_FALSE(r.drag());
      EXPECT_EQ(positions(r), home);
      continue;
    }
    EXPECT_FALSE(r.drag());
    ASSERT_TRUE(r.fx());
    const radial::FxCtx& fx = *r.fx();
    ASSERT_TRUE(fx.spool);
    EXPECT_EQ((*fx.spool)[0], 900.f);
    EXPECT_FLOAT_EQ(fx.tFin, std::max(0.1f, std::hypot(x - 900, y - 650) / 2400));
    EXPECT_FLOAT_EQ(fx.tEnd, fx.tFin + 0.15f);
    EXPECT_EQ(r.fxDie().count(orb->key), 1u);
    EXPECT_FALSE(r.pick(QPointF(x, y)));  // a flying orb cannot be picked
    // The flight: the orb sprite closes on the sink and shrinks.
    float lastGap = 1e9f;
    int frames = 0;
    while (r.fx() && frames < 100) {
      r.sprites().clear();
      r.emitSpool(*r.fx());
      if (r.fx()->T < r.fx()->tFin) {
        ASSERT_FALSE(r.sprites().empty());
        const auto& s = r.sprites().back();
        const float gap = std::hypot(s.x - 900, s.y - 650);
        EXPECT_LE(gap, lastGap);
        lastGap = gap;
      }
      rig.step();
      ++frames;
    }
    EXPECT_FALSE(r.fx());
    EXPECT_TRUE(r.fxDie().empty());
  }
}

TEST(RadialDrag, APlannedItemInABucketLiftsItsBucketAndBusyEffectsBlockADrag) {
  testing::RadBucketRig rig;
  RadialRenderer& r = *rig.renderer;
  const VizNodes& kids = rig.f.kids;
  const Laid* bucket = rig.bucket;
  ASSERT_TRUE(bucket);
  const VizNodePtr member = bucket->node->children().front();
  r.dragBegan(member, QPointF(bucket->x, bucket->y));
  ASSERT_TRUE(r.drag());
  EXPECT_EQ(r.drag()->key, bucket->key);
  EXPECT_EQ(r.drag()->node, member);
  r.dragCancelled(member, QPointF(bucket->x, bucket->y));
  for (int i = 0; i < 600 && r.drag(); ++i) rig.step();
  EXPECT_FALSE(r.drag());

  // While a burst runs a drag is ignored.
  r.delFire(kids[0], [] {});
  ASSERT_TRUE(r.fx());
  r.dragBegan(kids[1], QPointF(0, 0));
  EXPECT_FALSE(r.drag());
}

}  // namespace
}  // namespace tw
