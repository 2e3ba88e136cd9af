// The radial renderer over the recording device: construction, the seeded
// sky, the records and draws of a frame, the overlay flush, settings,
// spotlights, effect completion, and the drill transition sampled frame by
// frame on the rig's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "App/Scenes/Mulberry32.hpp"
#include "App/Scenes/Radial/RadialTestSupport.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"

namespace tw {
namespace {

using radial::Laid;
using testing::radFixture;
using testing::RadRig;
using testing::radStage;

// The key form of ordinary orbs, used in the id map and the dying map. Bucket orbs have keys of
// another form, so this must not be used for them.
std::string nodeKey(const VizNodePtr& n) { return "n" + std::to_string(n->id); }

TEST(RadialRendererCore, BuildsSevenPipelinesAndItsBuffers) {
  RadRig rig;
  const auto& pipes = rig.device->pipelinesMade();
  ASSERT_GE(pipes.size(), 7u);  // the spotlight effect makes its own after them
  const struct {
    const char *vs, *fs;
    // The rows are in creation order, which the index loop relies on. The sprite shaders appear
    // twice, since additive and alpha blending need separate pipelines.
    bool additive;
  } rows[] = {{"radial_orb_vs", "radial_orb_fs", false},       {"radial_link_vs", "radial_link_fs", false},
              {"radial_star_vs", "radial_star_fs", true},      {"radial_dust_vs", "radial_dust_fs", true},
              {"radial_sprite_vs", "radial_sprite_fs", true},  {"radial_sprite_vs", "radial_sprite_fs", false},
              {"radial_point_vs", "radial_point_fs", true}};
  for (size_t i = 0; i < 7; ++i) {
    const auto& d = pipes[i]->descriptor();
    EXPECT_EQ(d.vertexFunction, rows[i].vs) << i;
    EXPECT_EQ(d.fragmentFunction, rows[i].fs) << i;
    EXPECT_TRUE(d.blendingEnabled);
    EXPECT_EQ(d.sourceRGBBlendFactor, GpuBlendFactor::sourceAlpha);
    EXPECT_EQ(d.sourceAlphaBlendFactor, GpuBlendFactor::sourceAlpha);
    // Additive pipelines keep the full destination and add to it; the others fade it by the source
    // alpha. Colour and alpha use the same factors.
    const auto dst = rows[i].additive ? GpuBlendFactor::one : GpuBlendFactor::oneMinusSourceAlpha;
    EXPECT_EQ(d.destinationRGBBlendFactor, dst) << i;
    EXPECT_EQ(d.destinationAlphaBlendFactor, dst) << i;
  }
  const RadialRenderer& r = *rig.renderer;
  // 215 stars of 32 bytes make 6880, and 140 motes of 12 bytes make 1680. A sprite buffer holds
  // 512 records of 52 bytes, which is the limit of sprites drawn in a frame.
  EXPECT_EQ(r.starBuffer()->length(), 6880u);
  EXPECT_EQ(r.dustBuffer()->length(), 1680u);
  ASSERT_EQ(r.spriteBuffers().size(), 3u);
  ASSERT_EQ(r.pointBuffers().size(), 3u);
  for (const auto& b : r.spriteBuffers()) EXPECT_EQ(b->length(), 26624u);
  for (const auto& b : r.pointBuffers()) EXPECT_EQ(b->length(), 7340032u);
  // The orb and link buffers depend on the tree, so they are null until there is a layout; the
  // rings are still zero for the same reason.
  EXPECT_FALSE(r.orbBuffer());
  EXPECT_FALSE(r.linkBuffer());
  EXPECT_EQ(r.rings(), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(RadialRendererCore, MissingFunctionOrBufferFailsConstruction) {
  auto library = makeSceneShaderLibrary();
  // With one fragment function gone, the pipeline that uses it can't be built. The error names the
  // vertex and fragment pair, so a broken shader library can be traced.
  library.remove("radial_dust_fs");
  try {
    RadRig rig(library);
    FAIL() << "built without radial_dust_fs";
  } catch (const RadialError& e) {
    EXPECT_EQ(e.kind(), RadialError::Kind::pipeline);
    EXPECT_EQ(e.names(), "radial_dust_vs/radial_dust_fs");
  }
  // Stars, dust, then sprite and point buffers of the three slots.
  for (int failAt : {0, 1, 2, 7}) {
    auto device = std::make_shared<RecordingGpuDevice>(makeSceneShaderLibrary());
    // The device has to be set to fail before the renderer exists, so the renderer is built
    // directly here and not through the rig.
    device->failBuffersFrom(failAt);
    try {
      RadialRenderer r(device, nullptr, VizGPUTier::mac2);
      FAIL() << failAt;
    } catch (const RadialError& e) {
      EXPECT_EQ(e.kind(), RadialError::Kind::buffer) << failAt;
    }
  }
}

TEST(RadialRendererCore, TheSkyIsSeeded) {
  RadRig a, b;
  const auto same = [](const std::shared_ptr<GpuBuffer>& x, const std::shared_ptr<GpuBuffer>& y) {
    // The lengths are compared first, so memcmp doesn't read past the shorter buffer.
    return x->length() == y->length() && std::memcmp(x->bytes(), y->bytes(), x->length()) == 0;
  };
  EXPECT_TRUE(same(a.renderer->starBuffer(), b.renderer->starBuffer()));
  EXPECT_TRUE(same(a.renderer->dustBuffer(), b.renderer->dustBuffer()));

  const auto* stars = static_cast<const RadStar*>(a.renderer->starBuffer()->bytes());
  for (int i = 0; i < kRadStarCount; ++i) {
    const RadStar& s = stars[i];
    EXPECT_EQ(s.one, 1.f);
    EXPECT_TRUE(s.x >= 0 && s.x < 1 && s.y >= 0 && s.y < 1) << i;
    EXPECT_TRUE(s.phase >= 0 && s.phase < 6.2832f) << i;
    // The first six stars are the bright ones: larger, with a fixed at 0.35 and b in a narrow
    // band. The rest only have their size range checked.
    if (i < 6) {
      EXPECT_TRUE(s.size >= 1.5f && s.size <= 2.0f) << i;
      EXPECT_EQ(s.a, 0.35f) << i;
      EXPECT_TRUE(s.b >= 0.26f && s.b <= 0.34f) << i;
    } else {
      EXPECT_TRUE(s.size >= 0.7f && s.size <= 1.8f) << i;
    }
  }
  // The first star and mote, draw by draw.
  Mulberry32 rng(1151);
  EXPECT_EQ(stars[0].x, rng.next());
  EXPECT_EQ(stars[0].y, rng.next());
  // The dust has its own generator, so changing how stars are drawn leaves the motes as they are.
  Mulberry32 dustRng(99);
  const auto* dust = static_cast<const RadDust*>(a.renderer->dustBuffer()->bytes());
  for (float v : dust[0].v) EXPECT_EQ(v, dustRng.next());
}

TEST(RadialRendererCore, AFrameDrawsSkyLinksOrbsDust) {
  RadRig rig;
  const auto f = radFixture();
  rig.renderer->setTree(f.root, f.root);
  auto commands = rig.device->makeCommandBuffer();
  {
    auto enc = commands->makeRenderEncoder({});
    // A tree is set but no size is known, so there is no layout and encode must return without
    // drawing even the sky.
    rig.renderer->encode(*enc, nullptr);  // no layout yet: nothing
    enc->endEncoding();
  }
  EXPECT_TRUE(rig.device->draws().empty());
  EXPECT_TRUE(rig.renderer->layoutNow().empty());

  rig.renderer->resize(radStage());
  rig.step();
  // Cleared after the step, so the recording holds only the draws of the frame encoded next.
  rig.device->clearRecording();
  auto enc = commands->makeRenderEncoder({});
  rig.renderer->encode(*enc, nullptr);
  enc->endEncoding();
  const auto& draws = rig.device->draws();
  // Nothing lit; the only overlays are the hub's disc (alpha) and its glow
  // (additive), one sprite draw each.
  ASSERT_EQ(draws.size(), 6u);
  for (size_t i = 4; i < 6; ++i) {
    EXPECT_EQ(draws[i].vertexFunction, "radial_sprite_vs");
    EXPECT_EQ(draws[i].instanceCount, 1);
  }
  // Stars, orbs and dust are quads of two triangles, one instance per record. Links are one plain
  // triangle list, so the size is in the vertex count and there is a single instance.
  const struct {
    const char* vs;
    int vertices, instances;
  } rows[] = {{"radial_star_vs", 6, 215},
              {"radial_link_vs", int(rig.renderer->linkVertCount()), 1},
              {"radial_orb_vs", 6, int(rig.renderer->orbCount())},
              {"radial_dust_vs", 6, 140}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(draws[i].vertexFunction, rows[i].vs);
    EXPECT_EQ(draws[i].primitive, GpuPrimitiveType::triangle);
    EXPECT_EQ(draws[i].vertexCount, rows[i].vertices) << rows[i].vs;
    EXPECT_EQ(draws[i].instanceCount, rows[i].instances) << rows[i].vs;
  }
  EXPECT_EQ(rig.renderer->orbCount(), 7);
  EXPECT_EQ(draws[2].vertexBindings.at(0).buffer, rig.renderer->orbBuffer());

  // The scene uniform of the orbs: view, centre, progress, outer ring, and
  // no hover.
  const GpuRecordedBinding& u = draws[2].vertexBindings.at(1);
  // The block is 14 floats, and the pairs below are byte offsets into it. Changing the order of
  // its fields would break the shader and this table together. The outer ring is the third one,
  // 0.86 x 341.5 = 293.69.
  ASSERT_EQ(u.size(), 56u);
  const std::pair<size_t, float> fields[] = {{0, 1000},   {4, 700},     {8, 346.5f},  {12, 350},
                                             {16, 1},     {20, 1},      {24, 0.86f * 341.5f},
                                             {28, 0.16f}, {32, 1},      {36, -100000}, {40, -100000},
                                             {44, -100000}, {52, 0}};
  for (const auto& [offset, value] : fields) EXPECT_FLOAT_EQ(u.floatAt(offset), value) << offset;
  EXPECT_EQ(draws[1].fragmentBindings.at(0).size(), 56u);
  EXPECT_EQ(draws[0].vertexBindings.at(1).size(), 32u);
  EXPECT_FLOAT_EQ(draws[0].vertexBindings.at(1).floatAt(8), 0.0016f);
  EXPECT_EQ(draws[3].vertexBindings.at(1).size(), 16u);
}

TEST(RadialRendererCore, HoverIdsNameTheOrbItsParentAndGrandparent) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  const Laid* vm = rig.orb(f.vm);
  ASSERT_NE(vm, nullptr);
  // The pointer is put on a third-ring orb, because only there both a parent and a grandparent orb
  // exist.
  rig.renderer->hover(QPointF(vm->x, vm->y));
  const RadSceneU u = rig.renderer->sceneUniforms();
  const auto& idOf = rig.renderer->idOf();
  EXPECT_EQ(u.hovId, idOf.at(nodeKey(f.vm)));
  EXPECT_EQ(u.hovParentId, idOf.at(nodeKey(f.big)));
  EXPECT_EQ(u.hovGrandId, idOf.at(nodeKey(f.apps)));
  // A ledger row wins over the pointer; a child of the drill root has no
  // parent orb.
  rig.renderer->setLedgerHover(f.music);
  const RadSceneU l = rig.renderer->sceneUniforms();
  EXPECT_EQ(l.hovId, idOf.at(nodeKey(f.music)));
  EXPECT_EQ(l.hovParentId, -100000.f);
  EXPECT_EQ(l.hovGrandId, -100000.f);
}

TEST(RadialRendererCore, OverlaysFlushInRunsAndSlotsRotate) {
  RadRig rig;
  rig.show(radFixture().root, radFixture().root);
  auto commands = rig.device->makeCommandBuffer();
  const RadFrameU frame{1000, 700, 0, 0};

  // Nothing queued: no draw, the slot still advances.
  std::vector<int> seen;
  // Four empty flushes walk through the three slots and back to the first. Using the buffers in
  // turn keeps a new frame from overwriting the one just filled.
  for (int i = 0; i < 4; ++i) {
    seen.push_back(rig.renderer->frameIndex());
    auto enc = commands->makeRenderEncoder({});
    rig.renderer->flushOverlays(*enc, frame);
    enc->endEncoding();
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0}));
  rig.device->clearRecording();

  // 600 sprites, additive in runs of 100 (add, alpha, add, ...): the first
  // 512 are drawn, one draw per run, in queue order.
  auto& sprites = rig.renderer->sprites();
  for (int i = 0; i < 600; ++i) {
    radial::Sprite s;
    s.x = float(i);
    s.kind = 2;
    s.col = {0.1f, 0.2f, 0.3f};
    // Sprites 0 to 99 are additive, 100 to 199 alpha, and so on, which forces a pipeline change at
    // each hundred.
    s.add = (i / 100) % 2 == 0;
    sprites.push_back(s);
  }
  rig.renderer->points().resize(3, radial::Pt{5, 6, 2, {1, 1, 1}, 0.5f});
  // The slot is read before the flush, since the flush advances it and the records have to be
  // looked up in the buffer that was filled.
  const int slot = rig.renderer->frameIndex();
  auto enc = commands->makeRenderEncoder({});
  rig.renderer->flushOverlays(*enc, frame);
  enc->endEncoding();
  const auto& draws = rig.device->draws();
  // The runs share one buffer, and the base instance tells where each begins. The sixth run starts
  // at 500 and is cut at 512, leaving 12; sprites 512 to 599 are dropped. Points lie in their own
  // buffer, so their base is 0, and they come last.
  const struct {
    const char* fs;
    bool additive;
    int base, count;
  } runs[] = {{"radial_sprite_fs", true, 0, 100},   {"radial_sprite_fs", false, 100, 100},
              {"radial_sprite_fs", true, 200, 100}, {"radial_sprite_fs", false, 300, 100},
              {"radial_sprite_fs", true, 400, 100}, {"radial_sprite_fs", false, 500, 12},
              {"radial_point_fs", true, 0, 3}};
  ASSERT_EQ(draws.size(), std::size(runs));
  for (size_t i = 0; i < std::size(runs); ++i) {
    EXPECT_EQ(draws[i].fragmentFunction, runs[i].fs) << i;
    EXPECT_EQ(draws[i].pipeline->descriptor().destinationRGBBlendFactor,
              runs[i].additive ? GpuBlendFactor::one : GpuBlendFactor::oneMinusSourceAlpha)
        << i;
    EXPECT_EQ(draws[i].baseInstance, runs[i].base) << i;
    EXPECT_EQ(draws[i].instanceCount, runs[i].count) << i;
    EXPECT_EQ(draws[i].vertexCount, 6);
  }
  const auto* recs = static_cast<const RadSpriteRec*>(rig.renderer->spriteBuffers()[size_t(slot)]->bytes());
  // The last record that fits; its x equals its queue position, which shows that the queue was
  // copied in order.
  EXPECT_EQ(recs[511].x, 511.f);
  EXPECT_EQ(recs[7].kind, 2.f);
  EXPECT_EQ(recs[7].g, 0.2f);
  const auto* pts = static_cast<const RadPointRec*>(rig.renderer->pointBuffers()[size_t(slot)]->bytes());
  EXPECT_EQ(pts[2].x, 5.f);
  EXPECT_EQ(pts[2].a, 0.5f);
}

TEST(RadialRendererCore, SettingsAreClampedAndRelayoutOnlyOnChange) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  RadialRenderer& r = *rig.renderer;
  // The orb scale is held between 1 and 2.5, so orbs can be enlarged but never shrunk below their
  // normal size.
  const struct {
    float in, stored;
  } scales[] = {{3, 2.5f}, {0.5f, 1}, {1.7f, 1.7f}};
  for (const auto& c : scales) {
    r.setOrbScale(c.in);
    EXPECT_EQ(r.orbScale(), c.stored) << c.in;
  }
  // Taken after the loop, when the scale is already 1.7, so setting 1.7 again must not build.
  // Setting 2 builds once, and a progress of 1 shows that it takes effect without a transition.
  const int64_t stamp = r.buildStamp();
  r.setOrbScale(1.7f);
  EXPECT_EQ(r.buildStamp(), stamp);
  r.setOrbScale(2);
  EXPECT_EQ(r.buildStamp(), stamp + 1);
  EXPECT_EQ(r.progress(), 1.f);

  // The speed is held between 0.25 and 3, so an input of 0 can't stop the effect.
  const struct {
    float in, stored;
  } booms[] = {{10, 3}, {0, 0.25f}, {1.5f, 1.5f}};
  for (const auto& c : booms) {
    r.setBoomSpeed(c.in);
    EXPECT_EQ(r.boomSpeed(), c.stored) << c.in;
  }
  // The value is a set of bits. Turning the shrink ring off clears the lowest one, 15 to 14, and
  // leaves the others alone.
  EXPECT_EQ(r.chargeFx(), 15);
  r.setShrinkRing(false);
  EXPECT_EQ(r.chargeFx(), 14);
  r.setShrinkRing(true);
  EXPECT_EQ(r.chargeFx(), 15);

  // A tint change relayouts at the next frame, at once.
  r.tintsDidChange();
  EXPECT_TRUE(r.tintsDirty());
  rig.step();
  EXPECT_FALSE(r.tintsDirty());
  EXPECT_EQ(r.buildStamp(), stamp + 2);
}

TEST(RadialRendererCore, SpotlightsTargetUpToFourDistinctOrbs) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  // Spotlights get no targets during a transition, so the opening animation has to finish first.
  rig.settle();
  RadialRenderer& r = *rig.renderer;
  // Only lights with a current target count; one that has lost its target doesn't, even if its
  // entry is still in the list.
  const auto wanted = [&] {
    int n = 0;
    for (const auto& light : r.spotlight().lights()) n += light.want ? 1 : 0;
    return n;
  };
  struct Case {
    const char* what;
    VizNodes nodes;
    int lights;
  };
  // The cases run on one renderer, so each also checks that the targets of the one before are
  // replaced. The root has no orb of its own and therefore lights nothing.
  const Case cases[] = {
      {"six shown nodes", {f.apps, f.big, f.vm, f.small, f.music, f.notes}, 4},
      // part is not drawn: it lights its nearest ancestor's orb, vm's.
      {"same orb twice", {f.vm, f.part}, 1},
      {"the hub", {f.root}, 0},
  };
  for (const Case& c : cases) {
    r.setSpotlights(c.nodes);
    rig.step();
    EXPECT_EQ(wanted(), c.lights) << c.what;
  }
  // The pair is the orb and the strength of its light: 1 for the node's own orb, 0.4 when an
  // ancestor stands in.
  const auto own = r.spotLaid(f.vm), ancestor = r.spotLaid(f.part);
  ASSERT_TRUE(own && ancestor);
  EXPECT_EQ(own->first, ancestor->first);
  EXPECT_EQ(own->second, 1.f);
  EXPECT_EQ(ancestor->second, 0.4f);

  // A transition clears every target.
  r.setSpotlights({f.music});
  rig.step();
  EXPECT_EQ(wanted(), 1);
  // The wanted node isn't cleared by the caller; the running transition alone leaves the lights
  // without targets, since the orbs are moving.
  r.setTree(f.root, f.apps);
  rig.step();
  EXPECT_EQ(wanted(), 0);
}

// Small files folded into one bucket orb light that orb, as the ledger
// and the results halos resolve them, and two of them light it once.
TEST(RadialRendererCore, SpotlightsOnItemsInABucketLightTheBucket) {
  testing::RadBucketRig rig;
  RadialRenderer& r = *rig.renderer;
  const Laid* bucket = rig.bucket;
  ASSERT_TRUE(bucket);
  const VizNodes& members = bucket->node->children();
  ASSERT_GE(members.size(), 2u);
  // An item in a bucket lights it at full strength, unlike the 0.4 of an ancestor, because the
  // bucket orb is what shows the item.
  const auto lit = r.spotLaid(members.front());
  ASSERT_TRUE(lit);
  EXPECT_EQ(lit->first->key, bucket->key);
  EXPECT_EQ(lit->second, 1.f);

  r.setSpotlights({members[0], members[1]});
  rig.step();
  int wanted = 0;
  for (const auto& light : r.spotlight().lights()) wanted += light.want ? 1 : 0;
  EXPECT_EQ(wanted, 1);
}

TEST(RadialRendererCore, AnEffectCompletesOnceEvenWhenItEndsInOneFrame) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  RadialRenderer& r = *rig.renderer;
  int calls = 0;
  // Both times fall within one step, the case where an effect could skip its end or report it
  // twice. The callback counts through a reference, so calls must outlive the effect.
  r.fx() = radial::FxCtx{.T = 0, .tRel = 0.01f, .tEnd = 0.02f, .completion = [&] { ++calls; }};
  r.fxDie()[nodeKey(f.music)] = 0;
  // At T = 0 music's time to die has come but not passed, so it is still fully visible; notes
  // isn't listed and isn't affected.
  EXPECT_EQ(r.fxVisible(nodeKey(f.music)), 1.f);
  EXPECT_EQ(r.fxVisible(nodeKey(f.notes)), 1.f);
  rig.step(0.2f);  // clamped to 0.05: past both times
  EXPECT_EQ(calls, 1);
  // Finishing removes both the effect and its dying entries. An entry left behind would keep the
  // orb hidden, as a listed orb without an effect isn't shown.
  EXPECT_FALSE(r.fx());
  EXPECT_TRUE(r.fxDie().empty());
  rig.step();
  EXPECT_EQ(calls, 1);

  // A node without an orb (part lies below the third ring) has nothing to
  // animate: its fire completes at once.
  r.delFire(f.part, [&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(RadialRendererCore, DyingOrbsLeaveTheBuffersAndFadeOut) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  RadialRenderer& r = *rig.renderer;
  // The test sets T by hand and never steps, so the end times 5 and 6 are just far enough away not
  // to matter.
  r.fx() = radial::FxCtx{.T = 1.0f, .bs = 1, .tRel = 5, .tEnd = 6};
  r.fxDie()[nodeKey(f.music)] = 0.94f;
  const struct {
    float T;
    // Music dies at 0.94 and fades over 0.15: at 1.015 half of that has passed, giving 0.5, and
    // from 1.09 on there is no value, meaning hidden.
    std::optional<float> visible;
  } fades[] = {{0.9f, 1.f}, {0.94f, 1.f}, {1.015f, 0.5f}, {1.2f, std::nullopt}};
  for (const auto& c : fades) {
    r.fx()->T = c.T;
    const auto v = r.fxVisible(nodeKey(f.music));
    ASSERT_EQ(v.has_value(), c.visible.has_value()) << c.T;
    if (v) {
      EXPECT_NEAR(*v, *c.visible, 1e-4) << c.T;
    }
  }
  // A copy, because rebuild replaces the renderer's own list while reading its arguments. T is
  // still 1.2 from the last row, so music is past its fade.
  const std::vector<Laid> now = r.laid();
  r.rebuild(now, now, nullptr, nullptr);
  EXPECT_EQ(r.idOf().count(nodeKey(f.music)), 0u);
  // The dead orb is left out of the buffers although the list passed in still contains it.
  EXPECT_EQ(r.orbCount(), int64_t(now.size()) - 1);
  const auto* links = static_cast<const RadLinkVert*>(r.linkBuffer()->bytes());
  // Ids run from 0 to the orb count less one, so a link vertex at or above the count would refer
  // to an orb that isn't in the buffer.
  for (int64_t i = 0; i < r.linkVertCount(); ++i) EXPECT_LT(links[i].id, float(r.orbCount()));
  // With no effect running, a listed orb is hidden.
  r.fx().reset();
  EXPECT_FALSE(r.fxVisible(nodeKey(f.music)));
}

}  // namespace
}  // namespace tw
