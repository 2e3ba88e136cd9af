// Hold to delete in the radial scene, sampled frame by frame on the rig's
// clock: the charge ignites the subtree down the links, the fire bursts the
// target and then each descendant in tree order, and the completion comes
// exactly once, when everything has died; a second fire completes the
// first before it takes over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "App/Scenes/Radial/RadialTestSupport.hpp"

namespace tw {
namespace {

using radial::FxCtx;
using radial::FxSub;
using radial::Sprite;
using testing::radFixture;
using testing::radKey;
using testing::RadRig;

// The frame's sprites of one emitter call, from empty queues.
std::vector<Sprite> novaSprites(RadialRenderer& r) {
  r.sprites().clear();
  r.points().clear();
  r.emitNova(*r.fx());
  return r.sprites();
}

bool flashAt(const std::vector<Sprite>& sprites, float x, float y, float half) {
  return std::any_of(sprites.begin(), sprites.end(), [&](const Sprite& s) {
    return s.kind == 0 && s.add && std::fabs(s.x - x) < 1e-3f && std::fabs(s.y - y) < 1e-3f &&
           std::fabs(s.sx - half) < 1e-3f;
  });
}

TEST(RadialDeletion, ChargeThenFireBurstsTheSubtreeInOrderAndCompletesOnce) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  rig.settle();
  RadialRenderer& r = *rig.renderer;

  // Charge: the record holds the displayed subtree, parents first, each
  // reached by the red front after its parent.
  r.delCharge(f.apps, 0);
  ASSERT_TRUE(r.charge());
  const FxCtx& c = *r.charge();
  ASSERT_EQ(c.subs.size(), 4u);  // Big, Small, loose files, vm
  for (size_t i = 0; i < c.subs.size(); ++i) {
    const FxSub& s = c.subs[i];
    if (i > 0) {
      EXPECT_LE(c.subs[i - 1].d, s.d);
    }
    const float parentTA = s.par < 0 ? 0.f : c.subs[size_t(s.par)].tA;
    EXPECT_GT(s.tA, parentTA) << s.key;
    EXPECT_GE(s.dust.size(), 1400u);
    EXPECT_LE(s.dust.size(), 4200u);
  }
  EXPECT_EQ(c.deb.size(), 7000u);
  for (int i = 1; i <= 30; ++i) {
    r.delCharge(f.apps, float(i) / 30);
    rig.step();
  }
  EXPECT_NEAR(r.charge()->T, 0.5f, 1e-4f);  // the clock runs while held
  r.sprites().clear();
  r.points().clear();
  r.emitCharge();
  EXPECT_FALSE(r.sprites().empty());  // the target and reached subs ignite
  EXPECT_GT(r.dimAmount(), 0.99f);

  // Fire: the dying orbs leave the orb buffer at once.
  int calls = 0;
  r.delFire(f.apps, [&] { ++calls; });
  EXPECT_FALSE(r.charge());
  ASSERT_TRUE(r.fx());
  const FxCtx& fx = *r.fx();
  EXPECT_TRUE(fx.fired);
  EXPECT_EQ(r.fxDie().size(), 5u);
  EXPECT_EQ(r.orbCount(), 2);  // Music and Notes
  float lastDie = fx.tFin;
  for (const FxSub& s : fx.subs) {
    EXPECT_FLOAT_EQ(s.tDie, fx.tFin + s.tA);  // the death front retraces the charge front
    lastDie = std::max(lastDie, s.tDie);
  }
  const float release = lastDie + 1.05f;
  EXPECT_FLOAT_EQ(fx.tRel, release);
  EXPECT_FLOAT_EQ(fx.tFin, fx.T + 0.08f);

  // Sample the burst: the frame at which each orb's flash first shows.
  std::map<std::string, int> burstAt;
  const std::vector<FxSub> subs = fx.subs;
  const float x = fx.x, y = fx.y, rad = fx.r;
  int frame = 0;
  for (; r.fx() && frame < 400; ++frame) {
    EXPECT_EQ(calls, 0) << "T " << r.fx()->T;
    const auto sprites = novaSprites(r);
    if (!burstAt.count(radKey(f.apps)) && flashAt(sprites, x, y, 7.5f * rad)) burstAt[radKey(f.apps)] = frame;
    for (const FxSub& s : subs)
      if (!burstAt.count(s.key) && flashAt(sprites, s.x, s.y, 3.4f * s.r)) burstAt[s.key] = frame;
    const float before = r.fx()->T;
    rig.step();
    if (before + 1.f / 60 >= release - 1e-4f) {
      EXPECT_EQ(calls, 1);
      EXPECT_FALSE(r.fx());  // a burst ends when it releases
    }
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r.fxDie().empty());
  ASSERT_EQ(burstAt.size(), 5u);
  EXPECT_LT(burstAt[radKey(f.apps)], burstAt[radKey(f.big)]);
  EXPECT_LT(burstAt[radKey(f.big)], burstAt[radKey(f.vm)]);
  EXPECT_LE(burstAt[radKey(f.apps)], burstAt[radKey(f.small)]);
  for (int i = 0; i < 30; ++i) rig.step();
  EXPECT_EQ(calls, 1);
}

TEST(RadialDeletion, ASecondFireCompletesTheFirstBeforeTakingOver) {
  const struct {
    const char* name;
    bool chargeSecond;  // the second node was held first
  } cases[] = {{"plain fire", false}, {"fire after a held charge", true}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    RadRig rig;
    const auto f = radFixture();
    rig.show(f.root, f.root);
    rig.settle();
    RadialRenderer& r = *rig.renderer;
    int first = 0, second = 0;
    r.delFire(f.music, [&] { ++first; });
    for (int i = 0; i < 5; ++i) rig.step();
    ASSERT_TRUE(r.fx());
    if (cs.chargeSecond) r.delCharge(f.notes, 0.5f);  // also ends the first burst
    r.delFire(f.notes, [&] { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    ASSERT_TRUE(r.fx());
    EXPECT_EQ(r.fx()->node, f.notes);
    for (int i = 0; i < 200 && r.fx(); ++i) rig.step();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
  }
}

TEST(RadialDeletion, HiddenNodesCompleteAtOnceAndALetGoChargeCools) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  rig.settle();
  RadialRenderer& r = *rig.renderer;

  // part has no orb: no charge, and its fire completes at once.
  r.delCharge(f.part, 0.5f);
  EXPECT_FALSE(r.charge());
  int calls = 0;
  r.delFire(f.part, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(r.fx());

  // A hold let go fades the veil over 0.17 s, then drops the charge.
  r.delCharge(f.music, 0.2f);
  rig.step();
  r.delCharge(f.music, -1);
  EXPECT_FALSE(r.chargeHeld());
  EXPECT_NEAR(r.dimAmount(), 0.6f, 1e-4f);
  rig.step(0.085f);  // half way: (1 - 0.5)^2
  EXPECT_NEAR(r.dimAmount(), 0.6f * 0.25f, 1e-3f);
  rig.step(0.1f);
  EXPECT_EQ(r.dimAmount(), 0.f);
  r.emitCharge();
  EXPECT_FALSE(r.charge());

  // Holding again starts from the beginning; the same orb always gets the
  // same debris.
  r.delCharge(f.music, 0.1f);
  ASSERT_TRUE(r.charge());
  EXPECT_EQ(r.charge()->T, 0.f);
  const std::vector<radial::Debris> firstDebris = r.charge()->deb;
  r.delCharge(f.music, -1);
  rig.step(0.3f);
  r.delCharge(f.music, 0.1f);
  ASSERT_EQ(r.charge()->deb.size(), firstDebris.size());
  for (size_t i = 0; i < firstDebris.size(); i += 997) {
    EXPECT_EQ(r.charge()->deb[i].sp, firstDebris[i].sp);
    EXPECT_EQ(r.charge()->deb[i].dx, firstDebris[i].dx);
  }
}

TEST(RadialDeletion, BoomSpeedShortensTheBurst) {
  const auto releaseAt = [](float speed) {
    RadRig rig;
    const auto f = radFixture();
    rig.show(f.root, f.root);
    rig.settle();
    rig.renderer->setBoomSpeed(speed);
    rig.renderer->delFire(f.music, [] {});
    return rig.renderer->fx()->tRel - rig.renderer->fx()->T;
  };
  // Music has no displayed descendants: 0.08 / bs + 1.05 / bs.
  EXPECT_NEAR(releaseAt(1), 1.13f, 1e-5f);
  EXPECT_NEAR(releaseAt(2), 1.13f / 2, 1e-5f);
}

}  // namespace
}  // namespace tw
