// Hold to delete in the sand: arming, the black hole, the fire and its one
// completion, the undo jet and the touch spray.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "App/Scenes/Sandburst/SandEffectTestSupport.hpp"
#include "App/Stage/Services/VizDebug.hpp"

namespace tw {
namespace {

using testing::SandEffectRig;

size_t grainsOf(const SandburstRenderer& r, const std::vector<VizNodePtr>& nodes) {
  size_t n = 0;
  for (const VizNodePtr& node : nodes) {
    const auto it = r.grainStore()->cellOf.find(node->id);
    if (it != r.grainStore()->cellOf.end()) n += it->second.second - it->second.first;
  }
  return n;
}

TEST(SandDeletion, FireWithNothingOnScreenCompletesAtOnce) {
  // No layout yet; a node drawn inside its collapsed folder; a node of
  // another tree.
  SandEffectRig shown;
  const auto stranger = testing::sandFolder("/elsewhere", 10, 1);
  struct Case {
    const char* name;
    bool show;
    VizNodePtr node;
  };
  const auto f = testing::sandFixture();
  const Case cases[] = {{"before any layout", false, f.apps},
                        {"inside a collapsed collection", true, shown.f.appsLoose->children()[0]},
                        {"not in the tree", true, stranger}};
  for (const Case& c : cases) {
    testing::SandRig bare;
    SandburstRenderer& r = c.show ? shown.r() : *bare.renderer;
    if (!c.show) bare.renderer->setTree(f.root, f.root);
    int calls = 0;
    r.delCharge(c.node, 0.3f);
    r.delFire(c.node, [&] { ++calls; });
    EXPECT_EQ(calls, 1) << c.name;
    EXPECT_FALSE(r.deletionBand()) << c.name;
    EXPECT_FALSE(r.armed()) << c.name;
    EXPECT_TRUE(r.batches().empty()) << c.name;
  }
  EXPECT_TRUE(shown.r().deleteRecords().empty());
}

TEST(SandDeletion, FireOnScreenCompletesOnceWhenTheLastGrainHasLeft) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  r.hover(QPointF(200, 300));
  r.delCharge(s.f.music, 0);
  ASSERT_TRUE(r.armed());
  r.delCharge(s.f.music, 0.2f);  // the same hold arms once
  const int64_t bid = r.armed()->bid;
  EXPECT_EQ(bid, 1);
  const size_t n = grainsOf(r, {s.f.music});
  ASSERT_GT(n, 10u);
  ASSERT_LT(n, 49600u);
  EXPECT_EQ(r.flights().size(), n);  // no thinning needed: every grain flies
  const size_t J = (n + 3799) / 3800;
  EXPECT_EQ(r.reservations(), int64_t((n + J - 1) / J));
  const SandCell& cell = s.cellOf(s.f.music);
  ASSERT_TRUE(r.deletionBand());
  EXPECT_FLOAT_EQ((*r.deletionBand())[2], cell.ri - 1);
  // The hole opens at the pointer, at full strength.
  const auto hole = r.blackHoleVertex();
  ASSERT_TRUE(hole);
  EXPECT_FLOAT_EQ(hole->psa[0], 200);
  EXPECT_FLOAT_EQ(hole->psa[1], 300);
  EXPECT_FLOAT_EQ(hole->psa[3], 1);

  s.frames.run(0.3f);
  int calls = 0;
  r.delFire(s.f.music, [&] { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(r.armed());
  ASSERT_EQ(r.deleteRecords().size(), 1u);
  ASSERT_EQ(r.batches().count(bid), 1u);
  // Departures still to come are compressed into 0.2 s; the completion
  // follows 0.06 s after the last.
  float latest = 0;
  for (const PileFly& fl : r.flights()) latest = std::max(latest, fl.t0 - r.effectClock());
  EXPECT_LE(latest, 0.2f + 1e-5f);
  const float tEnd = r.batches().at(bid).tEnd;
  EXPECT_NEAR(tEnd, r.effectClock() + latest + 0.06f, 1e-5);

  float firedAt = -1;
  for (int i = 0; i < 200; ++i) {
    s.frames.frame();
    if (calls == 1 && firedAt < 0) firedAt = r.effectClock();
  }
  EXPECT_EQ(calls, 1);
  EXPECT_GE(firedAt, tEnd);
  EXPECT_LT(firedAt - 1.f / 60, tEnd);  // on the first frame at or past tEnd
  EXPECT_TRUE(r.batches().empty());
  EXPECT_TRUE(r.flights().empty());
  EXPECT_FALSE(r.deletionBand());
  EXPECT_FALSE(r.trashStreamBusy());
}

TEST(SandDeletion, CancelledChargeSendsDepartedGrainsHome) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  r.delCharge(s.f.apps, 0);
  ASSERT_TRUE(r.armed());
  const size_t armedFlights = r.flights().size();
  s.frames.run(0.5f);
  size_t departed = 0;
  for (const PileFly& fl : r.flights()) departed += r.effectClock() > fl.t0;
  ASSERT_GT(departed, 0u);
  ASSERT_LT(departed, armedFlights);
  r.delCharge(s.f.apps, -1);
  EXPECT_FALSE(r.armed());
  EXPECT_FALSE(r.deletionBand());
  EXPECT_EQ(r.reservations(), 0);
  ASSERT_EQ(r.flights().size(), departed);
  for (const PileFly& fl : r.flights()) {
    EXPECT_EQ(fl.mode, PileFly::back);
    EXPECT_EQ(fl.t0, r.effectClock());
  }
  // A fresh hold on the same node arms again.
  r.delCharge(s.f.apps, 0);
  EXPECT_TRUE(r.armed());
}

TEST(SandDeletion, TheSameGestureThrowsTheSameGrains) {
  SandEffectRig a;
  SandEffectRig b(a.f);
  for (SandEffectRig* s : {&a, &b}) {
    s->r().hover(QPointF(260, 120));
    s->frames.frame();
    s->r().hover(QPointF(300, 160));  // a stroke across the sand: flings
    s->frames.frame();
    s->r().delCharge(s->f.apps, 0);
    s->frames.run(0.2f);
  }
  ASSERT_EQ(a.r().flights().size(), b.r().flights().size());
  ASSERT_GT(a.r().flights().size(), 100u);
  for (size_t i = 0; i < a.r().flights().size(); ++i) {
    const PileFly &x = a.r().flights()[i], &y = b.r().flights()[i];
    ASSERT_EQ(std::memcmp(&x.x0, &y.x0, offsetof(PileFly, idx) - offsetof(PileFly, x0)), 0) << i;
    ASSERT_EQ(x.t0, y.t0) << i;
    ASSERT_EQ(x.seed, y.seed) << i;
  }
  int live = 0;
  for (size_t i = 0; i < a.r().flingRing().size(); ++i) {
    const FlingGrain &x = a.r().flingRing()[i], &y = b.r().flingRing()[i];
    live += x.life > 0;
    ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << i;
  }
  EXPECT_GT(live, 0);

  // Flight i draws 1 to 5 of the node's stream: the hole target of the
  // first is the hole centre moved by (u1 - 0.5, u2 - 0.5) x 1.5 pixels.
  const uint32_t seed = sandHashSeed(a.f.apps->id, 0x3D1);
  const auto hole = a.r().blackHoleVertex();
  ASSERT_TRUE(hole);
  bool found = false;
  for (const PileFly& fl : a.r().flights()) {
    if (std::fabs(fl.seed - 6.283f * sandDraw(seed, 3)) > 1e-6f) continue;
    found = true;
    EXPECT_FLOAT_EQ(fl.p1x, hole->psa[0] + (sandDraw(seed, 1) - 0.5f) * 1.5f);
    EXPECT_FLOAT_EQ(fl.dur, (0.82f + 0.36f * sandDraw(seed, 4)) * 0.62f);
  }
  EXPECT_TRUE(found);
}

TEST(SandDeletion, ArmingThinsLargeSlicesAndKeepsAtMost3800ForTheUndo) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  const size_t n = grainsOf(r, {s.f.apps, s.f.big, s.f.small, s.f.appsLoose});
  ASSERT_GT(n, 49600u);  // the full budget puts most grains in Apps
  r.delCharge(s.f.apps, 0);
  const size_t o = (n + 49599) / 49600;
  const size_t J = (n + 3800 * o - 1) / (3800 * o) * o;
  EXPECT_EQ(r.flights().size(), (n + o - 1) / o);
  EXPECT_EQ(r.reservations(), int64_t((n + J - 1) / J));
  EXPECT_LE(r.reservations(), 3800);
  EXPECT_EQ(r.armed()->rec.jetG.size(), size_t(r.reservations()));
}

TEST(SandDeletion, UndoFliesTheKeptGrainsOutOfTheBinOnce) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  r.setTrashRect(QRectF(700, 500, 40, 40));
  r.delCharge(s.f.notes, 0);
  int calls = 0;
  r.delFire(s.f.notes, [&] { ++calls; });
  s.frames.run(1.5f);
  ASSERT_EQ(calls, 1);
  const size_t kept = r.deleteRecords().at(0).jetG.size();
  ASSERT_GT(kept, 0u);
  r.restoreFire(s.f.notes);
  EXPECT_TRUE(r.deleteRecords().empty());
  EXPECT_EQ(r.reservations(), 0);  // the latest deletion gave its slots back
  ASSERT_EQ(r.flights().size(), kept);
  const SandCan can = r.canDev();
  for (const PileFly& fl : r.flights()) {
    EXPECT_EQ(fl.mode, PileFly::restore);
    EXPECT_NEAR(fl.x0, can.mouthX, 0.8f * can.mouthHalf + 1e-3f);
  }
  r.restoreFire(s.f.notes);  // no record left: nothing more flies
  EXPECT_EQ(r.flights().size(), kept);
}

TEST(SandDeletion, HoleIsDrawnAsAQuadWithItsRecords) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  r.setTrashStyle(2);
  r.delCharge(s.f.music, 0);  // pointer away: the hole sits mid-cell
  s.frames.run(0.9f);
  auto commands = s.rig.device->makeCommandBuffer();
  GpuRenderPassDescriptor pass;
  pass.drawableWidth = 802;
  pass.drawableHeight = 602;
  s.rig.device->clearRecording();
  auto enc = commands->makeRenderEncoder(pass);
  r.encode(*enc, nullptr);
  enc->endEncoding();

  const auto& draws = s.rig.device->draws();
  const GpuRecordedDraw* hole = nullptr;
  for (const auto& d : draws)
    if (d.fragmentFunction == "sand_hole_fs") hole = &d;
  ASSERT_TRUE(hole);
  EXPECT_EQ(hole->primitive, GpuPrimitiveType::triangle);
  EXPECT_EQ(hole->vertexCount, 6);
  const auto want = r.blackHoleVertex();
  ASSERT_TRUE(want);
  const GpuRecordedBinding& v = hole->vertexBindings.at(0);
  ASSERT_EQ(v.size(), 32u);
  EXPECT_EQ(std::memcmp(v.data(), &*want, 32), 0);
  EXPECT_FLOAT_EQ(v.floatAt(16), 0.3f);  // implosion blue
  EXPECT_FLOAT_EQ(v.floatAt(20), 0.72f);
  EXPECT_FLOAT_EQ(hole->vertexBindings.at(3).floatAt(0), 1);
  const SandCell& music = s.cellOf(s.f.music);
  const float mid = (music.a0 + music.a1) / 2, rad = (music.ri + music.ro) / 2;
  EXPECT_NEAR(v.floatAt(0), r.metrics().Cx + std::cos(mid) * rad, 1e-3);
  const GpuRecordedBinding& feed = hole->fragmentBindings.at(0);
  ASSERT_EQ(feed.size(), 32u);
  EXPECT_GT(feed.floatAt(12), 0);  // grains have been arriving
  EXPECT_EQ(hole->fragmentBindings.at(1).size(), 560u);
  // Whatever is drawn after the hole is points again.
  const GpuRecordedCall* lastFlag = nullptr;
  for (const auto& c : s.rig.device->calls())
    if (c.kind == GpuRecordedCall::Kind::setVertexBytes && c.index == 3) lastFlag = &c;
  ASSERT_TRUE(lastFlag);
  EXPECT_EQ(lastFlag->binding.floatAt(0), 0);
  // The dynamic sections: seated grains carry a seat weight, flying ones none.
  const auto& counts = r.dynamicCounts();
  ASSERT_GT(counts.seated + counts.flight, 0);
  const auto* dyn = static_cast<const DynVertex*>(r.dynamicBuffers()[size_t(r.frameIndex())]->bytes());
  for (int i = 0; i < counts.seated; ++i) ASSERT_GT(dyn[kSandDynSeatedStart + i].col[3], 0) << i;
  for (int i = 0; i < counts.flight; ++i) ASSERT_EQ(dyn[kSandDynBloomStart - 1 - i].col[3], 0) << i;
}

}  // namespace
}  // namespace tw
