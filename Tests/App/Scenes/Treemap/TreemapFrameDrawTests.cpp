// The frame's draws beyond the tiles, read back through the recording
// device: the results glow, the spotlight targets, the glass panes with
// their off-screen pass, the deletion covers and flakes, and the ghost.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "App/Scenes/Treemap/TreemapTestSupport.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"
#include "App/Stage/Services/VizDebug.hpp"

namespace tw {
namespace {

using testing::TreemapFixture;
using testing::TreemapRig;
using testing::treemapFixture;
using testing::treemapStage;

// The draws are copied out in the order they were recorded, so a result can still be read after
// clearRecording(). The vertex function's name is what tells tiles, glows, covers, flakes and
// panes apart in these tests.
std::vector<GpuRecordedDraw> drawsOf(const RecordingGpuDevice& device, const std::string& vertexFunction) {
  std::vector<GpuRecordedDraw> out;
  for (const auto& d : device.draws())
    if (d.vertexFunction == vertexFunction) out.push_back(d);
  return out;
}

// Reads a binding as consecutive 4-byte floats, so a block of 48 bytes gives 12 values and float i
// sits at byte 4 * i. Fewer than four bytes left over at the end would be dropped.
std::vector<float> floats(const GpuRecordedBinding& b) {
  std::vector<float> out(b.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) out[i] = b.floatAt(4 * i);
  return out;
}

// Writes into the node itself, so the tint is seen by whichever renderer shows that tree. Tint
// before calling setResultsHighlights, whose order by strength x bytes can already be read back
// right after the call.
void tint(const VizNodePtr& node, uint8_t tier, float strength = 1) {
  node->tierTint = tier;
  node->tierTintStrength = strength;
}

// A root of `n` files, the first the largest.
VizNodePtr flatRoot(int n) {
  // Sizes fall by 10 per file, so no two are equal and index order is also order of size: six
  // files run from 1000 to 950 and sum to 5850. The sizes stay above zero up to n = 100.
  VizNodes files;
  int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    files.push_back(testing::vizFile("/F/f" + std::to_string(i), 1000 - 10 * i, 1));
    total += 1000 - 10 * i;
  }
  return testing::vizFolder("/F", total, 0, std::move(files));
}

// ---- Results glow -----------------------------------------------------------------------

using Pick = VizNodePtr TreemapFixture::*;

// What one glow draw should carry, in the drawable's pixels: the rectangle is x, y, width, height.
// The test places these values among the 12 floats of the draw's uniform block.
struct Glow {
  std::array<float, 4> rect;
  float softness;
  VizRGB color;
  float alpha;
};

// The glow colours expected for tiers 1, 2 and 3, in that order.
constexpr VizRGB kSafe{0.30f, 0.75f, 0.45f}, kRegen{0.85f, 0.72f, 0.30f}, kCheck{0.85f, 0.38f, 0.36f};

// Nodes are named by pointers to fixture members rather than held directly, because each case
// builds a fresh fixture and tints it. The expected glows are listed in draw order.
struct GlowCase {
  const char* name;
  Pick drill;
  bool resultsMode;
  std::vector<std::tuple<Pick, uint8_t>> tints;
  std::vector<Pick> highlights;
  std::vector<Glow> want;
};

// At scale 2 in the plot (1, 1, 400, 300): Apps (2, 2, 480, 600), Music
// (482, 2, 320, 450), Notes (482, 452, 320, 150) in pixels.
TEST(TreemapResultsGlow, MarksPerVisibleTileInTierColours) {
  // Two kinds of glow appear here. A highlighted tile's own glow is its rectangle grown by 4 px on
  // each side, (482, 2, 320, 450) to (478, -2, 328, 458), with softness 10 and alpha 0.3.
  // Highlights inside a tile share one glow on its exact rectangle, with softness 12 and alpha 0.1
  // + 0.15 x the share of bytes covered: songA alone is 200 of 300, which gives 0.2, and both
  // songs together give 0.25.
  const GlowCase cases[] = {
      {"a planned tile glows around itself", &TreemapFixture::root, true, {{&TreemapFixture::music, 2}},
       {&TreemapFixture::music}, {{{478, -2, 328, 458}, 10, kRegen, 0.3f}}},
      {"hidden items glow on their tile, the highest tier, by the bytes they cover", &TreemapFixture::root, true,
       {{&TreemapFixture::songA, 1}, {&TreemapFixture::songB, 3}},
       {&TreemapFixture::songB, &TreemapFixture::songA}, {{{482, 2, 320, 450}, 12, kCheck, 0.25f}}},
      {"a part of a tile glows fainter", &TreemapFixture::root, true, {{&TreemapFixture::songA, 1}},
       {&TreemapFixture::songA}, {{{482, 2, 320, 450}, 12, kSafe, 0.1f + 0.15f * 200 / 300}}},
      {"a tile of its own stays an own glow with a hidden item merged", &TreemapFixture::root, true,
       {{&TreemapFixture::big, 1}, {&TreemapFixture::apps, 2}}, {&TreemapFixture::big, &TreemapFixture::apps},
       {{{-2, -2, 488, 608}, 10, kRegen, 0.3f}}},
      {"two tiles, the heavier first", &TreemapFixture::root, true,
       {{&TreemapFixture::notes, 1}, {&TreemapFixture::music, 2}},
       {&TreemapFixture::notes, &TreemapFixture::music},
       {{{478, -2, 328, 458}, 10, kRegen, 0.3f}, {{478, 448, 328, 158}, 10, kSafe, 0.3f}}},
      {"an untinted highlight does not glow", &TreemapFixture::root, true, {}, {&TreemapFixture::notes}, {}},
      {"outside results mode nothing glows", &TreemapFixture::root, false, {{&TreemapFixture::music, 2}},
       {&TreemapFixture::music}, {}},
      {"the drill root and what lies outside it do not glow", &TreemapFixture::apps, true,
       {{&TreemapFixture::apps, 1}, {&TreemapFixture::music, 1}},
       {&TreemapFixture::apps, &TreemapFixture::music}, {}},
  };
  for (const GlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew per case, since tint() changes the nodes and a tint left behind would reach the
    // next case.
    const TreemapFixture f = treemapFixture();
    for (const auto& [node, tier] : c.tints) tint(f.*node, tier);
    VizNodes highlights;
    for (Pick p : c.highlights) highlights.push_back(f.*p);
    TreemapRig rig;
    rig.show(f.root, f.*c.drill, treemapStage(400, 300, 2));
    rig.renderer->setResultsMode(c.resultsMode);
    rig.renderer->setResultsHighlights(highlights);
    rig.frame();
    // Drops what was recorded before, so the glows counted below come from this one encode.
    rig.device->clearRecording();
    rig.encode();
    const auto glows = drawsOf(*rig.device, "treemap_soft_vs");
    ASSERT_EQ(glows.size(), c.want.size());
    for (size_t i = 0; i < glows.size(); ++i) {
      const Glow& w = c.want[i];
      const GpuRecordedBinding& b = glows[i].vertexBindings.at(0);
      // Both stages must receive the same block, so checking the vertex side's floats covers the
      // fragment side too.
      EXPECT_EQ(b.bytes, glows[i].fragmentBindings.at(0).bytes);
      // The block starts with the size of the whole drawable, 818 x 604, which is larger than the
      // 800 x 600 px plot; the rectangle, colour and alpha fill floats 4 to 11.
      const std::vector<float> want = {818, 604, w.softness, 8, w.rect[0], w.rect[1], w.rect[2], w.rect[3],
                                       w.color.r, w.color.g, w.color.b, w.alpha};
      const std::vector<float> got = floats(b);
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-4) << "glow " << i << " float " << k;
      EXPECT_EQ(glows[i].fragmentFunction, "treemap_soft_fs");
      // Each glow is a draw of its own with one instance, which is why counting draws counts
      // glows.
      EXPECT_EQ(glows[i].vertexCount, 6);
      EXPECT_EQ(glows[i].instanceCount, 1);
    }
  }
}

TEST(TreemapResultsGlow, HighlightsGlowHeaviestFirstAndAtMostTwentyFour) {
  // Ordered by strength x bytes, largest first; equal keys keep their order.
  const TreemapFixture f = treemapFixture();
  tint(f.music, 1, 0.5f);  // 150
  tint(f.notes, 1, 1);     // 100
  tint(f.songB, 1, 1);     // 100
  tint(f.songA, 1, 0.5f);  // 100
  TreemapRig rig;
  // The null entry has to be dropped. Music leads with 0.5 x 300 = 150, and the three highlights
  // tied at 100 stay in the order given here: Notes, songB, songA.
  rig.renderer->setResultsHighlights({f.notes, nullptr, f.songB, f.music, f.songA});
  EXPECT_EQ(rig.renderer->resultsHighlights(), (VizNodes{f.music, f.notes, f.songB, f.songA}));

  // Thirty planned tiles of their own: the first 24 glow.
  const VizNodePtr root = flatRoot(30);
  // With the same strength on each file, the weight order is the size order: f23 (770 bytes) is
  // the last to glow and f24 (760) the first left out.
  for (const VizNodePtr& n : root->children()) tint(n, 1);
  TreemapRig flat;
  flat.show(root, root);
  flat.renderer->setResultsMode(true);
  flat.renderer->setResultsHighlights(root->children());
  flat.frame();
  flat.encode();
  const auto glows = drawsOf(*flat.device, "treemap_soft_vs");
  ASSERT_EQ(glows.size(), 24u);
  for (size_t i = 0; i < 30; ++i) {
    const QRectF r = testing::cellRect(flat.renderer->cur(), root->children()[i]);
    // Finds a file's glow by its corner instead of its place in the list. Bytes 16 and 20 hold the
    // glow's x and y, and at this stage's scale the growth is 2 px on each side, where scale 2
    // gave 4.
    const auto at = [&](const GpuRecordedDraw& g) {
      return std::abs(g.vertexBindings.at(0).floatAt(16) - (r.x() - 2)) < 1e-3 &&
             std::abs(g.vertexBindings.at(0).floatAt(20) - (r.y() - 2)) < 1e-3;
    };
    EXPECT_EQ(std::count_if(glows.begin(), glows.end(), at), i < 24 ? 1 : 0) << i;
  }
}

// Music planned (amber) and results mode on, below `drill`.
void planMusic(TreemapRig& rig, const TreemapFixture& f, const VizNodePtr& drill) {
  // The tint comes first because the highlights are weighed when they are handed over.
  tint(f.music, 2);
  rig.show(f.root, drill);
  rig.renderer->setResultsMode(true);
  rig.renderer->setResultsHighlights({f.music});
}

TEST(TreemapResultsGlow, DuringALevelChangeTheGlowFollowsTheMovingTiles) {
  const TreemapFixture f = treemapFixture();
  TreemapRig rig;
  // Starting inside Apps keeps Music out of the layout, so drilling out has to bring it in with a
  // transition.
  planMusic(rig, f, f.apps);
  rig.renderer->setTree(f.root, f.root);  // drill out: Music slides in
  rig.frame(0.2f);
  rig.device->clearRecording();
  rig.encode();
  // These three checks keep the comparison meaningful: the transition must still run, Music must
  // be partly in view, and its moving rectangle must differ from its final one. Otherwise a glow
  // placed at the final tile would pass as well.
  ASSERT_TRUE(rig.renderer->transOn());
  const QRectF live = testing::cellRect(rig.renderer->liveCells(), f.music);
  ASSERT_FALSE(live.isEmpty());
  ASSERT_NE(live, testing::cellRect(rig.renderer->cur(), f.music));
  const auto glows = drawsOf(*rig.device, "treemap_soft_vs");
  ASSERT_EQ(glows.size(), 1u);
  // Float 4 is the glow's x and float 6 its width: 2 px more on each side makes the width grow by
  // 4.
  EXPECT_NEAR(glows[0].vertexBindings.at(0).floatAt(16), float(live.x()) - 2, 1e-3);
  EXPECT_NEAR(glows[0].vertexBindings.at(0).floatAt(24), float(live.width()) + 4, 1e-3);
}

TEST(TreemapResultsGlow, AFrameWithoutItsInstanceBufferDrawsNothingAndTheNextTriesAgain) {
  const TreemapFixture f = treemapFixture();
  TreemapRig rig;
  planMusic(rig, f, f.root);
  // The charge is begun while buffers can still be made, so its flakes exist and have to appear
  // once frames draw again.
  rig.renderer->delCharge(f.notes, 0.5f);
  // Failing from the count made so far lets existing buffers live on and refuses each new one.
  rig.device->failBuffersFrom(rig.device->buffersMade());
  for (int i = 0; i < 3; ++i) {  // every slot of the ring fails once
    rig.frame();
    rig.encode();
  }
  EXPECT_TRUE(rig.device->draws().empty());
  // A frame that could not get its buffer leaves no uniforms behind either, so nothing can read
  // those of a frame that was not drawn.
  EXPECT_FALSE(rig.renderer->frameUniforms());

  // A start of -1 lifts the failure. Nothing was recorded until now, so the list below needs no
  // clearing and holds this one frame.
  rig.device->failBuffersFrom(-1);
  rig.frame();
  rig.encode();
  std::vector<std::string> drawn;
  for (const auto& d : rig.device->draws()) drawn.push_back(d.vertexFunction);
  // The order is part of the check: the cover and flakes go over the tiles, and the results glow
  // comes after the deletion effects.
  EXPECT_EQ(drawn, (std::vector<std::string>{"treemap_tile_vs", "treemap_cover_vs", "treemap_flake_vs",
                                             "treemap_soft_vs"}));
}

// ---- The goo look ----------------------------------------------------------------------------

TEST(TreemapGooEnvelope, TheSlideAfterABurstSendsTheGooAmountOffsetAndPad) {
  const TreemapFixture f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root, treemapStage(400, 300, 2));
  rig.frame();
  bool completed = false;
  rig.renderer->delFire(f.notes, [&] { completed = true; });
  rig.frames(80);
  // The node may leave the tree only once the burst has completed. The setTree that follows then
  // starts the goo slide instead of an ordinary transition.
  ASSERT_TRUE(completed);
  f.root->removeChild(f.notes);
  rig.renderer->setTree(f.root, f.root);
  ASSERT_TRUE(rig.renderer->gooOn());

  // At transition progress t (of 0.975 s), scale 2: amount, offset, pad.
  const struct {
    float t, amount, offset, pad;
  } steps[] = {
      {0.05f, 0.5f, -3.39919f, 10.0f},        // swelling in, pulled back
      {0.5f, 0.58299f, 3.85673f, 14.85261f},  // ebbing, overshooting
      {0.9f, 0.03429f, 0, 4.41152f},          // nearly settled
  };
  float t = 0;
  for (const auto& step : steps) {
    // Each step advances only by the difference from the last one: 0.05 x 0.975 = 0.04875 s first,
    // then 0.45 x 0.975 = 0.43875 s.
    rig.frame((step.t - t) * 0.975f);
    t = step.t;
    rig.encode();
    const TMUniforms& u = *rig.renderer->frameUniforms();
    // The first lane is not part of the envelope and stays at 0.35 through all three steps; the
    // other three follow the slide.
    EXPECT_NEAR(u.tintGooOfPad[0], 0.35f, 1e-6) << t;
    EXPECT_NEAR(u.tintGooOfPad[1], step.amount, 1e-3) << t;
    EXPECT_NEAR(u.tintGooOfPad[2], step.offset, 1e-3) << t;
    EXPECT_NEAR(u.tintGooOfPad[3], step.pad, 1e-3) << t;
  }
  // The slide stands at 0.9 x 0.975 = 0.8775 s here, so 0.2 s more carries it past its end at
  // 0.975 s.
  rig.frame(0.2f);  // settled: no goo
  rig.encode();
  EXPECT_FALSE(rig.renderer->gooOn());
  const TMUniforms& u = *rig.renderer->frameUniforms();
  EXPECT_EQ(u.tintGooOfPad[1], 0);
  EXPECT_EQ(u.tintGooOfPad[2], 0);
  EXPECT_EQ(u.tintGooOfPad[3], 0);
}

// ---- Spotlights --------------------------------------------------------------------------

TEST(TreemapSpotlights, OneLightPerVisibleTileAtMostFourClearedByALevelChange) {
  const TreemapFixture f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root, treemapStage(400, 300, 2));
  // Both songs are inside Music's tile, Big inside Apps'; the drill root
  // itself is never lit.
  rig.renderer->setSpotlights({f.root, f.songA, f.songB, f.big, f.notes});
  rig.frame();
  std::map<int64_t, SpotShape> lit;
  // A light can be in the list without being wanted, so only those with want set are counted as
  // lit.
  for (const auto& l : rig.renderer->spotlight().lights())
    if (l.want) lit[l.targetId] = l.shape;
  // Five requests become three lights: the two songs merge into Music's, Big lights Apps, Notes
  // lights itself and the drill root is dropped.
  ASSERT_EQ(lit.size(), 3u);
  // Lights are keyed by the visible tile's id, not by the requested node's. Music's shape below is
  // given by centre and half size: 482 + 320 / 2 = 642 and 2 + 450 / 2 = 227, then 160 - 1 = 159
  // and 225 - 1 = 224.
  ASSERT_TRUE(lit.count(f.music->id) && lit.count(f.apps->id) && lit.count(f.notes->id));
  // Music (241, 1, 160, 225) points at scale 2, a pixel inside its edge.
  EXPECT_EQ(lit[f.music->id], SpotShape::rrect(642, 227, 159, 224, 10));
  EXPECT_FLOAT_EQ(rig.renderer->spotlight().dpr(), 2);

  // Five lit tiles: the first four in the caller's order.
  const VizNodePtr root = flatRoot(6);
  TreemapRig flat;
  flat.show(root, root);
  const VizNodes& files = root->children();
  // Asked for from the smallest upwards, so the one over the limit is files[1], the largest of the
  // five. A limit that ranked by size would keep it and fail the test.
  flat.renderer->setSpotlights({files[5], files[4], files[3], files[2], files[1]});
  flat.frame();
  std::set<int64_t> ids;
  for (const auto& l : flat.renderer->spotlight().lights())
    if (l.want) ids.insert(l.targetId);
  EXPECT_EQ(ids, (std::set<int64_t>{files[5]->id, files[4]->id, files[3]->id, files[2]->id}));

  flat.renderer->setTree(root, files[0]);  // a level change
  flat.frame();
  // The requests are dropped, not merely hidden: neither the whole nor a single light may still
  // want to shine.
  EXPECT_FALSE(flat.renderer->spotlight().wants());
  for (const auto& l : flat.renderer->spotlight().lights()) EXPECT_FALSE(l.want);
}

// ---- Glass panes ------------------------------------------------------------------------

TEST(TreemapGlassPanes, AnOpenSheetIsDrawnOffScreenThenSeenThroughItsPane) {
  const TreemapFixture f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root, treemapStage(400, 300, 2));
  rig.renderer->hover(QPointF(50, 50));
  rig.frames(6);  // Apps' sheet half open
  rig.device->clearRecording();
  // Passing true runs the renderer's off-screen pass before the on-screen one.
  rig.encode(true);

  ASSERT_EQ(rig.renderer->panes().size(), 1u);
  const TMPane& pane = rig.renderer->panes()[0];
  // The pane fades in by smoothstep over the opening k: at k = 0.5 this is 0.25 x 2 = 0.5.
  const float k = 0.5f, alpha = k * k * (3 - 2 * k);
  EXPECT_EQ(pane.rect, (std::array<float, 4>{2, 2, 480, 600}));
  EXPECT_NEAR(pane.alpha, alpha, 1e-5);

  const auto& draws = rig.device->draws();
  // At least the tiles off screen, the tiles on screen and the pane.
  ASSERT_GE(draws.size(), 3u);
  // Off screen: the scene into a texture of the drawable's size, cleared
  // to the stage colour and cut to the pane plus its margin (0.04 x 600 +
  // 80 = 104 px around it, within the target).
  const GpuRecordedDraw& off = draws[0];
  ASSERT_TRUE(off.pass.texture);
  EXPECT_EQ(off.pass.texture->width(), 818);
  EXPECT_EQ(off.pass.texture->height(), 604);
  EXPECT_EQ(off.pass.loadAction, GpuLoadAction::clear);
  EXPECT_FLOAT_EQ(off.pass.clearColor[0], 11 / 255.f);
  EXPECT_FLOAT_EQ(off.pass.clearColor[3], 1);
  EXPECT_EQ(off.vertexFunction, "treemap_tile_vs");
  ASSERT_TRUE(off.scissor);
  // Apps ends at x = 2 + 480 = 482, and 104 more makes 586. On the left and top the margin would
  // start at -102 and is cut to 0; at the bottom 2 + 600 + 104 = 706 is cut to the target's 604.
  EXPECT_EQ(*off.scissor, (GpuScissorRect{0, 0, 586, 604}));
  // On screen: the same records, then the pane sampling that texture.
  const GpuRecordedDraw& tiles = draws[1];
  EXPECT_EQ(tiles.passIndex, off.passIndex + 1);
  // Both passes must read one instance buffer, so the scene seen through the pane cannot differ
  // from the tiles drawn around it.
  EXPECT_EQ(tiles.vertexBindings.at(1).buffer, off.vertexBindings.at(1).buffer);
  const auto paneDraws = drawsOf(*rig.device, "treemap_pane_vs");
  ASSERT_EQ(paneDraws.size(), 1u);
  const GpuRecordedDraw& p = paneDraws[0];
  EXPECT_EQ(p.passIndex, tiles.passIndex);
  EXPECT_EQ(p.fragmentTextures.at(0), off.pass.texture);
  EXPECT_EQ(p.vertexBindings.at(0).bytes, p.fragmentBindings.at(0).bytes);
  const std::vector<float> got = floats(p.vertexBindings.at(0));
  // The wipe values are taken from the renderer's own pane, so these four check only that they
  // reach the shader unchanged.
  const std::vector<float> want = {818, 604, 2, rig.clock, 2, 2, 480, 600, alpha, 0.74f, 0, 0,
                                   pane.wipe[0], pane.wipe[1], pane.wipe[2], pane.wipe[3]};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << i;

  // A second on-screen pass without a prePass draws no pane.
  rig.device->clearRecording();
  rig.encode();
  EXPECT_TRUE(drawsOf(*rig.device, "treemap_pane_vs").empty());
  // Only the pane depends on the off-screen pass; the tiles are drawn either way.
  EXPECT_FALSE(drawsOf(*rig.device, "treemap_tile_vs").empty());
}

TEST(TreemapGlassPanes, NoGlassNoSheetOrNoTextureMeansNoOffScreenPass) {
  const TreemapFixture f = treemapFixture();
  // Glass off, with a sheet open: one pass, no pane.
  TreemapRig off;
  off.show(f.root, f.root);
  off.renderer->setLiquidGlass(false);
  off.renderer->hover(QPointF(50, 50));
  off.frames(12);
  off.device->clearRecording();
  off.encode(true);
  // An empty recording would let the loop below pass without checking a draw.
  ASSERT_FALSE(off.device->draws().empty());
  for (const auto& d : off.device->draws()) {
    EXPECT_FALSE(d.pass.texture);
    EXPECT_NE(d.vertexFunction, "treemap_pane_vs");
  }
  // Glass on without a sheet: the same.
  TreemapRig bare;
  bare.show(f.root, f.root);
  bare.frame();
  bare.encode(true);
  for (const auto& d : bare.device->draws()) EXPECT_FALSE(d.pass.texture);
  EXPECT_TRUE(bare.renderer->panes().empty());
}

// Once a sheet has opened, the scene under its pane stays in the texture:
// later frames draw only the pane over it, until something under the
// pane changes.
TEST(TreemapGlassPanes, TheSceneUnderAnOpenSheetIsDrawnAgainOnlyWhenItChanges) {
  const TreemapFixture f = treemapFixture();
  // A pass that draws into a texture is the off-screen one; the rig's on-screen pass has no
  // texture set.
  const auto offScreen = [](const RecordingGpuDevice& device) {
    for (const auto& d : device.draws())
      if (d.pass.texture) return true;
    return false;
  };
  // One change made while Apps' sheet is open, and whether the next frame must draw the scene into
  // the texture again.
  struct Case {
    const char* name;
    std::function<void(TreemapRig&)> change;
    bool redrawn;
    bool reopensTheSheet = false;  // the change closed it; open it again before looking
  };
  // Apps covers (1, 1, 240, 300) in points, so (60, 200) is still inside its sheet while (300,
  // 100) lies on Music. Music and Notes both start at 482 px, within the pane's margin that
  // reaches to 586, so changes to them show in the texture too.
  const std::vector<Case> cases = {
      {"frames go by", [](TreemapRig& rig) { rig.frames(5); }, false},
      {"the pointer moves inside the sheet", [](TreemapRig& rig) { rig.renderer->hover(QPointF(60, 200)); },
       false},
      {"another sheet opens", [](TreemapRig& rig) { rig.renderer->hover(QPointF(300, 100)); }, true},
      {"the ledger hovers a file",
       [&f](TreemapRig& rig) { rig.renderer->setLedgerHover(f.notes); }, true},
      {"a tile charges", [&f](TreemapRig& rig) { rig.renderer->delCharge(f.music, 0.3f); }, true},
      {"a spotlight comes up", [&f](TreemapRig& rig) { rig.renderer->setSpotlights({f.music}); }, true},
      {"the stage resizes", [](TreemapRig& rig) { rig.renderer->resize(treemapStage(420, 300, 2)); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreemapRig rig;
    rig.show(f.root, f.root, treemapStage(400, 300, 2));
    rig.renderer->hover(QPointF(50, 50));
    rig.frames(12);  // Apps' sheet open
    rig.encode(true);
    // The texture must have been filled once before the change, or a frame that draws no
    // off-screen pass would say nothing about reuse.
    ASSERT_TRUE(offScreen(*rig.device));
    const GpuRecordedDraw paneBefore = drawsOf(*rig.device, "treemap_pane_vs").at(0);

    c.change(rig);
    // One step lets the renderer take in the change before the frame under test is encoded.
    rig.frame();
    if (c.reopensTheSheet) {
      rig.renderer->hover(QPointF(50, 50));
      rig.frames(12);
    }
    // Removes the first off-screen pass from the recording, which would otherwise count as a
    // redraw.
    rig.device->clearRecording();
    rig.encode(true);
    EXPECT_EQ(offScreen(*rig.device), c.redrawn);
    // Either way the pane shows the scene texture.
    const auto panes = drawsOf(*rig.device, "treemap_pane_vs");
    ASSERT_FALSE(panes.empty());
    // A kept scene has to be the very same texture object. After a redraw the object may be
    // another one, so it is not compared.
    if (!c.redrawn) {
      EXPECT_EQ(panes.back().fragmentTextures.at(0), paneBefore.fragmentTextures.at(0));
    }
    EXPECT_FALSE(drawsOf(*rig.device, "treemap_tile_vs").empty()) << "the frame itself is drawn whole";
  }
}

// ---- Deletion effects and the ghost ------------------------------------------------------

TEST(TreemapEffectDraws, ChargeRevealFireAndPoofDrawTheirCoversAndFlakes) {
  const TreemapFixture f = treemapFixture();
  // The expected clocks are derived from the hold time in the debug settings, so the test holds
  // for other values of it.
  const float H = float(VizDebug::shared().holdSeconds());
  TreemapRig rig;
  rig.show(f.root, f.root, treemapStage(400, 300, 2));
  rig.frame();
  // Music at scale 2: (482, 2, 320, 450).
  const auto expectCover = [&](float progress) {
    const auto covers = drawsOf(*rig.device, "treemap_cover_vs");
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_EQ(covers[0].fragmentFunction, "treemap_cover_fs");
    const std::vector<float> got = floats(covers[0].vertexBindings.at(0));
    const VizRGB fill = rig.renderer->tileStyle(*f.music).fill;
    // After the fill colour comes the x of the dissolving front, then the progress itself. For
    // Music at 0.4 the front is at 482 + 320 x 0.4 = 610; at 1 it reaches the right edge, 802.
    const std::vector<float> want = {818, 604, 2,      rig.clock, 482, 2, 320, 450, fill.r, fill.g, fill.b,
                                     482 + 320 * progress, progress, 0, 0, 0};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << "cover float " << i;
    EXPECT_EQ(covers[0].vertexBindings.at(0).bytes, covers[0].fragmentBindings.at(0).bytes);
  };
  // One instance per flake, read from the buffer the effect already owns. The parameters are the
  // effect's clock, the reference time sent beside it and the opacity factor; the colour comes
  // from the effect's context.
  const auto expectFlakes = [&](const TMFxCtx& fx, float clock, float ref, float fade) {
    const auto flakes = drawsOf(*rig.device, "treemap_flake_vs");
    ASSERT_EQ(flakes.size(), 1u);
    EXPECT_EQ(flakes[0].instanceCount, int(fx.flakeCount));
    EXPECT_EQ(flakes[0].vertexBindings.at(1).buffer, fx.flakeBuf);
    const std::vector<float> got = floats(flakes[0].vertexBindings.at(0));
    const std::vector<float> want = {818, 604, 2, clock, 1.15f, fx.col[0], fx.col[1], fx.col[2], ref, fade, 0, 0};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << "flake float " << i;
  };
  const auto frame = [&](float dt) {
    rig.frame(dt);
    // Cleared between update and encode, so each expectation sees exactly one frame's draws.
    rig.device->clearRecording();
    rig.encode();
  };

  rig.renderer->delCharge(f.music, 0.4f);
  frame(1.f / 60);
  ASSERT_TRUE(rig.renderer->charge() && rig.renderer->charge()->flakeCount > 0);
  expectCover(0.4f);
  // While charging, the clock and the reference are both the time held so far, so they move
  // together.
  expectFlakes(*rig.renderer->charge(), H * 0.4f, H * 0.4f, 1);

  rig.renderer->delCharge(f.music, -1);  // let go: the charge runs back
  // The charge runs back in a sixth of the time it was held, but in no less than 0.05 s.
  const float d = std::max(0.4f * H / 6, 0.05f);
  frame(d / 4);
  ASSERT_TRUE(rig.renderer->rev());
  const float revT = rig.renderer->revT();
  // The share of the charge still left. A quarter of the way through it is 0.75, so the cover
  // falls from 0.4 to 0.3 and the flakes fade with its square, to 0.5625. Their clock runs on past
  // the hold time while the reference stays where the hold ended.
  const float r = 1 - std::min(revT / d, 1.f);
  expectCover(0.4f * r);
  expectFlakes(*rig.renderer->rev(), H * 0.4f + revT, 0.4f * H, r * r);

  rig.renderer->delFire(f.music, [] {});
  frame(1.f / 60);  // the burst's first frame: its clock starts at 0
  // The frame before started the burst at 0, so its time is now 0.25 s, counted on top of the full
  // hold H.
  frame(0.25f);
  ASSERT_TRUE(rig.renderer->fire());
  expectCover(1);
  expectFlakes(*rig.renderer->fire(), H + 0.25f, H + 1.07f, 1);
  // Order: tiles, cover, flakes.
  ASSERT_GE(rig.device->draws().size(), 3u);
  EXPECT_EQ(rig.device->draws()[0].vertexFunction, "treemap_tile_vs");
  EXPECT_EQ(rig.device->draws()[1].vertexFunction, "treemap_cover_vs");
  EXPECT_EQ(rig.device->draws()[2].vertexFunction, "treemap_flake_vs");
}

TEST(TreemapEffectDraws, ADraggedTileCastsAShadowAndAHaloAndIsDrawnOverAll) {
  const TreemapFixture f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root, treemapStage(400, 300, 2));
  rig.frame();
  rig.renderer->dragBegan(f.notes, QPointF(300, 250));
  rig.renderer->dragMoved(f.notes, QPointF(100, 100));
  rig.frames(30);  // fully lifted
  rig.device->clearRecording();
  rig.encode();
  const std::optional<TreemapRenderer::Ghost> ghost = rig.renderer->ghostState();
  ASSERT_TRUE(ghost);
  ASSERT_FLOAT_EQ(ghost->lift, 1);
  // Notes is grabbed 59 points right of and 24 below its corner at (241, 226), so with the pointer
  // at (100, 100) the ghost is at (41, 76), which makes (82, 152, 320, 150) in pixels.
  const QRectF R(ghost->rect.x() * 2, ghost->rect.y() * 2, ghost->rect.width() * 2, ghost->rect.height() * 2);

  const auto& draws = rig.device->draws();
  ASSERT_GE(draws.size(), 3u);
  // Counted from the end, since the point is that nothing is drawn after the dragged tile and that
  // its shadow and halo lie directly beneath it.
  const GpuRecordedDraw& shadow = draws[draws.size() - 3];
  const GpuRecordedDraw& halo = draws[draws.size() - 2];
  const GpuRecordedDraw& tile = draws.back();
  ASSERT_EQ(shadow.vertexFunction, "treemap_soft_vs");
  ASSERT_EQ(halo.vertexFunction, "treemap_soft_vs");
  ASSERT_EQ(tile.vertexFunction, "treemap_tile_vs");
  // The shadow is the ghost grown by 4 px on each side and moved down by 18, hence y + 14: (78,
  // 166, 328, 158), in black at half strength.
  const std::vector<float> wantShadow = {818,           604,
                                         52,            12,
                                         float(R.x()) - 4,  float(R.y()) + 14,
                                         float(R.width()) + 8, float(R.height()) + 8,
                                         0,             0,
                                         0,             0.5f};
  // The halo is grown by 6 px on each side and not moved, which gives (76, 146, 332, 162).
  const std::vector<float> wantHalo = {818,           604,
                                       18,            10,
                                       float(R.x()) - 6,  float(R.y()) - 6,
                                       float(R.width()) + 12, float(R.height()) + 12,
                                       0.62f,         0.68f,
                                       0.84f,         0.34f};
  for (const auto& [draw, want] : {std::pair{&shadow, wantShadow}, std::pair{&halo, wantHalo}}) {
    const std::vector<float> got = floats(draw->vertexBindings.at(0));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << draw->vertexFunction << " " << i;
  }
  // The tile: the frame's uniforms with the clip opened past the target,
  // one instance by value with the drag's colour at rest.
  const GpuRecordedBinding& u = tile.vertexBindings.at(0);
  ASSERT_EQ(u.size(), sizeof(TMUniforms));
  // The clip starts 100 px before the target's corner, and 1018 and 804 are its 818 and 604 plus
  // 200, so a ghost dragged over the edge of the plot is not cut off.
  const float bar[] = {-100, -100, 1018, 804};
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(u.floatAt(48 + 4 * i), bar[i]);
  EXPECT_FLOAT_EQ(u.floatAt(0), 818);
  const GpuRecordedBinding& inst = tile.vertexBindings.at(1);
  // Passed by value, so the ghost takes no place in the instance buffer that the frame's tiles
  // share.
  ASSERT_TRUE(inst.isBytes());
  ASSERT_EQ(inst.size(), sizeof(TMTileInstance));
  EXPECT_EQ(tile.instanceCount, 1);
  TMTileInstance i;
  std::memcpy(&i, inst.data(), sizeof i);
  // Both rectangles of the instance hold the ghost's place, so a transition running in the layout
  // cannot move it away from the pointer.
  for (const float* lane : {i.fR, i.tR}) {
    EXPECT_FLOAT_EQ(lane[0], float(R.x()));
    EXPECT_FLOAT_EQ(lane[3], float(R.height()));
  }
  EXPECT_FLOAT_EQ(i.fFillId[0], ghost->col[0]);
  EXPECT_FLOAT_EQ(i.tFillPad[2], ghost->col[2]);
  EXPECT_FLOAT_EQ(i.tFillPad[3], 0);
  EXPECT_FLOAT_EQ(i.misc[0], 1);
  EXPECT_FLOAT_EQ(i.misc[1], 1);
  EXPECT_FLOAT_EQ(i.misc[2], 0);
  // Its key names no tile of the frame.
  EXPECT_EQ(i.fFillId[3], float(rig.renderer->frameCount()));
}

}  // namespace
}  // namespace tw
