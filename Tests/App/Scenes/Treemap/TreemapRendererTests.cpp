// The treemap renderer over the recording device: construction, settings,
// trees before and after a layout, and the tile colours.
#include <gtest/gtest.h>

#include <algorithm>

#include "App/Scenes/Treemap/TreemapTestSupport.hpp"
#include "App/Tree/VizPalette.hpp"

namespace tw {
namespace {

using testing::cellRect;
using testing::TreemapRig;
using testing::treemapFixture;
using testing::treemapStage;

// Pipelines are matched by creation index, so moving one within the first six fails here even when
// its shaders are right.
TEST(TreemapRendererCore, BuildsSixBlendedPipelinesInOrder) {
  TreemapRig rig;
  const auto& pipes = rig.device->pipelinesMade();
  ASSERT_GE(pipes.size(), 6u);  // the spotlight effect makes its own after them
  const char* kinds[] = {"tile", "cover", "flake", "blit", "pane", "soft"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pipes[i]->vertexFunction(), std::string("treemap_") + kinds[i] + "_vs");
    EXPECT_EQ(pipes[i]->fragmentFunction(), std::string("treemap_") + kinds[i] + "_fs");
    // Colour and alpha share the same factors, so alpha is weighted by itself: a source alpha of
    // 0.5 over an opaque target leaves 0.5 * 0.5 + 1 * 0.5 = 0.75.
    const auto& d = pipes[i]->descriptor();
    EXPECT_TRUE(d.blendingEnabled);
    EXPECT_EQ(d.sourceRGBBlendFactor, GpuBlendFactor::sourceAlpha);
    EXPECT_EQ(d.destinationRGBBlendFactor, GpuBlendFactor::oneMinusSourceAlpha);
    EXPECT_EQ(d.sourceAlphaBlendFactor, GpuBlendFactor::sourceAlpha);
    EXPECT_EQ(d.destinationAlphaBlendFactor, GpuBlendFactor::oneMinusSourceAlpha);
  }
}

// Shaders are looked up while the renderer is being built, so a missing one surfaces as a
// TreemapPipelineError from the constructor and not at the first draw.
TEST(TreemapRendererCore, AMissingFunctionFailsConstructionEvenIfNoDrawUsesIt) {
  for (const char* missing : {"treemap_blit_fs", "treemap_tile_vs", "treemap_soft_fs"}) {
    // A fresh library for each pass, because remove() changes it and an earlier gap would
    // otherwise be reported first.
    auto library = makeSceneShaderLibrary();
    library.remove(missing);
    auto device = std::make_shared<RecordingGpuDevice>(library);
    try {
      TreemapRenderer r(device, nullptr, VizGPUTier::mac2);
      FAIL() << "built without " << missing;
    } catch (const TreemapPipelineError& e) {
      EXPECT_EQ(e.functionName(), missing);
    }
  }
}

// One renderer takes all the rows in turn, so each value must replace the one before. The default
// of 12 frames is what the hover tests count on when they step a sheet open by twelfths.
TEST(TreemapRendererCore, SettersClampAndRound) {
  TreemapRig rig;
  EXPECT_EQ(rig.renderer->revealFrames(), 12);
  EXPECT_FLOAT_EQ(rig.renderer->glassAmount(), 0.74f);
  EXPECT_TRUE(rig.renderer->liquidGlass());
  // Rounding goes to the nearest whole frame, halves up, within 1 to 30: 0.4 rounds to 0 and is
  // raised to 1, while 12.5 gives 13.
  const std::pair<float, float> reveal[] = {{0.4f, 1}, {12.5f, 13}, {100, 30}, {-3, 1}, {7.49f, 7}};
  for (auto [in, out] : reveal) {
    rig.renderer->setRevealFrames(in);
    EXPECT_EQ(rig.renderer->revealFrames(), out) << in;
  }
  // The glass amount is held between 0 and 0.95 and is not rounded.
  const std::pair<float, float> glass[] = {{1, 0.95f}, {-0.2f, 0}, {0.5f, 0.5f}};
  for (auto [in, out] : glass) {
    rig.renderer->setGlassAmount(in);
    EXPECT_FLOAT_EQ(rig.renderer->glassAmount(), out) << in;
  }
  rig.renderer->setLiquidGlass(false);
  EXPECT_FALSE(rig.renderer->liquidGlass());
}

// Without a plot setTree can only keep the tree; the first resize lays it out, and with nothing to
// move from, no transition starts.
TEST(TreemapRendererCore, TreeBeforeLayoutIsShownAtRestByTheFirstResize) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.renderer->setTree(f.root, f.root);
  EXPECT_TRUE(rig.renderer->cur().empty());
  rig.renderer->resize(treemapStage());
  EXPECT_FALSE(rig.renderer->transOn());
  EXPECT_EQ(rig.renderer->trans(), 1);
  const auto& cur = rig.renderer->cur();
  ASSERT_EQ(cur.size(), 3u);
  // Areas follow bytes: Apps takes 240 x 300 = 72000 of the plot's 120000 square points, and Music
  // (36000) and Notes (12000) share the 160-point column left over.
  EXPECT_EQ(cellRect(cur, f.apps), QRectF(1, 1, 240, 300));
  EXPECT_EQ(cellRect(cur, f.music), QRectF(241, 1, 160, 225));
  EXPECT_EQ(cellRect(cur, f.notes), QRectF(241, 226, 160, 75));
  ASSERT_EQ(rig.renderer->uni().size(), 3u);
  // At rest both ends of a union agree: the same rectangle and full opacity on each side.
  for (const TMUnion& u : rig.renderer->uni()) {
    EXPECT_EQ(u.f, u.t);
    EXPECT_EQ(u.fAl, 1);
    EXPECT_EQ(u.tAl, 1);
  }
  // A childless drill root fills the plot as one tile.
  rig.renderer->setTree(f.root, f.notes);
  rig.renderer->resize(treemapStage());
  ASSERT_EQ(rig.renderer->cur().size(), 1u);
  EXPECT_EQ(rig.renderer->cur()[0].rect, QRectF(1, 1, 400, 300));
}

// The lookup covers open sheets as well as base tiles. Song A lies inside Music, whose sheet is
// closed, so it has no rectangle on screen.
TEST(TreemapRendererCore, ScreenRectFindsSheetsTheirCellsAndBaseCells) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  rig.renderer->hover(QPointF(50, 50));
  // One frame is enough to put the sheet in the chain, and its rectangle is already the full
  // tile's although it has barely begun to open.
  rig.frame();
  ASSERT_EQ(rig.renderer->chain().size(), 1u);
  EXPECT_EQ(rig.renderer->screenRect(f.apps), QRectF(1, 1, 240, 300));
  EXPECT_EQ(rig.renderer->screenRect(f.big), cellRect(rig.renderer->chain()[0]->cells, f.big));
  EXPECT_EQ(rig.renderer->screenRect(f.notes), QRectF(241, 226, 160, 75));
  EXPECT_EQ(rig.renderer->screenRect(f.songA), std::nullopt);
}

// ---- Colours ---------------------------------------------------------------------

VizRGB graded(VizRGB c, uint8_t tier, float k, bool resultsMode) {
  // Tiers 1 and 2 have their own tint and any other value falls to the third, so callers pass 1 to
  // 3 only.
  const VizRGB T = tier == 1 ? VizRGB{0.30f, 0.75f, 0.45f} : tier == 2 ? VizRGB{0.85f, 0.72f, 0.30f}
                                                                       : VizRGB{0.85f, 0.38f, 0.36f};
  // The share of tint mixed in. In results mode a floor keeps weak tints visible: strength 0.3
  // gives 0.255, raised to 0.4, while 0.5 gives 0.425. Outside it full strength gives 0.55.
  const float m = resultsMode ? std::max(0.85f * k, 0.4f) : 0.55f * k;
  VizRGB out{c.r + (T.r - c.r) * m, c.g + (T.g - c.g) * m, c.b + (T.b - c.b) * m};
  // Results mode also brightens the mixed colour, capped per channel: 0.9 * 1.18 = 1.062 becomes
  // 1.
  if (resultsMode) out = {std::min(out.r * 1.18f, 1.f), std::min(out.g * 1.18f, 1.f), std::min(out.b * 1.18f, 1.f)};
  return out;
}

// Compares with a tolerance because the expected mix is worked out separately in floats; the text
// tells which case failed.
void expectNear(VizRGB a, VizRGB b, const std::string& what) {
  EXPECT_NEAR(a.r, b.r, 1e-5) << what;
  EXPECT_NEAR(a.g, b.g, 1e-5) << what;
  EXPECT_NEAR(a.b, b.b, 1e-5) << what;
}

TEST(TreemapColours, WithoutPaletteBaseColourAndCollectionGrey) {
  const auto f = treemapFixture();
  // Docs holds nothing but its loose files, which makes it the one node here that gets the
  // collection accent.
  const auto collapsed = testing::vizFolder(
      "/T/Docs", 50, 1, {testing::vizLooseFiles("/T/Docs", 50, 2, {testing::vizFile("/T/Docs/a", 50, 3)})});
  TreemapRig rig;
  for (const VizNodePtr& n : {f.apps, f.notes, collapsed}) {
    const VizColorStyle s = rig.renderer->tileStyle(*n);
    EXPECT_EQ(s.fill, vizBaseColor(*n)) << n->path;
    EXPECT_FALSE(s.ancestryAccent) << n->path;
    EXPECT_EQ(s.contentAccent.has_value(), n == collapsed) << n->path;
  }
  EXPECT_EQ(rig.renderer->tileStyle(*collapsed).contentAccent, vizFileCollectionGray);
}

TEST(TreemapColours, PaletteGivesAncestryBelowTheFocusOnly) {
  const auto f = treemapFixture();
  auto palette = std::make_shared<VizPaletteContext>(f.root, 1);
  TreemapRig rig;
  // Set before show(), so the cells laid out next capture their styles from this palette.
  rig.renderer->setPaletteContext(palette);
  rig.show(f.root, f.root);
  for (const TMCell& c : rig.renderer->cur()) {
    EXPECT_EQ(c.style.fill, palette->style(*c.node).fill);
    EXPECT_FALSE(c.style.ancestryAccent) << c.node->path;  // right below the focus
  }
  // Big is two levels below the focus and has no base tile, so its style is asked for directly;
  // its accent is the fill of its parent, Apps.
  const VizColorStyle big = rig.renderer->tileStyle(*f.big);
  ASSERT_TRUE(big.ancestryAccent);
  EXPECT_EQ(*big.ancestryAccent, palette->style(*f.apps).fill);
}

TEST(TreemapColours, TiersGradeEveryColourInAndOutOfResultsMode) {
  const struct {
    uint8_t tier;
    float strength;
    bool results;
  } cases[] = {{1, 1, false}, {2, 1, false}, {3, 1, false}, {1, 1, true},
               {2, 0.3f, true}, {3, 0.5f, true}, {2, 2.5f, false}};
  // Tints are written onto the nodes and styles are cached, so each case needs its own fixture and
  // renderer, with the tint set before the first tileStyle call.
  for (const auto& c : cases) {
    const auto f = treemapFixture();
    TreemapRig rig;
    rig.renderer->setResultsMode(c.results);
    f.music->tierTint = c.tier;
    f.music->tierTintStrength = c.strength;
    const std::string what = std::to_string(c.tier) + "/" + std::to_string(c.strength) + "/" + std::to_string(c.results);
    // graded() does not limit the strength, so it is clamped here: 2.5 counts as 1, where
    // unclamped it would mix in 1.375 and overshoot the tint.
    expectNear(rig.renderer->tileStyle(*f.music).fill,
               graded(vizBaseColor(*f.music), c.tier, std::clamp(c.strength, 0.f, 1.f), c.results), what);
    // Results mode alone must not brighten a tile: without a tint the base colour comes back
    // exactly.
    EXPECT_EQ(rig.renderer->tileStyle(*f.notes).fill, vizBaseColor(*f.notes)) << what;  // untinted
  }
}

// Nodes do not announce tint changes, so whoever edits them must call tintsDidChange(). That call
// has to reach the style cache and also the copies held by cells, sheets and transition unions.
TEST(TreemapColours, CachedUntilTintsChangeThenEveryCapturedStyleAtOnce) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.root);
  rig.renderer->hover(QPointF(50, 50));
  rig.frame();  // Apps' sheet opens
  ASSERT_EQ(rig.renderer->chain().size(), 1u);
  f.big->tierTint = 2;
  f.big->tierTintStrength = 1;
  rig.renderer->tintsDidChange();
  for (const TMCell& c : rig.renderer->chain()[0]->cells)
    if (c.node == f.big) expectNear(c.style.fill, graded(vizBaseColor(*f.big), 2, 1, false), "sheet cell");

  rig.renderer->setTree(f.root, f.root);  // a same-level transition runs
  ASSERT_TRUE(rig.renderer->transOn());
  // This call puts Music's style in the cache, so the edit below stays unseen until the renderer
  // is told.
  const VizColorStyle before = rig.renderer->tileStyle(*f.music);
  f.music->tierTint = 1;
  f.music->tierTintStrength = 1;
  EXPECT_EQ(rig.renderer->tileStyle(*f.music), before);  // the cache holds
  const int64_t stamp = rig.renderer->buildStamp();

  rig.renderer->tintsDidChange();
  const VizRGB want = graded(vizBaseColor(*f.music), 1, 1, false);
  // One call raises the build stamp by exactly one, however many captured styles it refreshes.
  EXPECT_EQ(rig.renderer->buildStamp(), stamp + 1);
  for (const TMCell& c : rig.renderer->cur())
    if (c.node == f.music) expectNear(c.style.fill, want, "cur");
  // A union carries a style for each end of the transition, and both must change or the old tint
  // would show while it runs.
  for (const TMUnion& u : rig.renderer->uni())
    if (u.node == f.music) {
      expectNear(u.fStyle.fill, want, "from");
      expectNear(u.tStyle.fill, want, "to");
    }

  // Results mode restyles all tiles in one step, mid-transition too.
  rig.renderer->setResultsMode(true);
  // Same tier and strength, but now mixed at 0.85 and brightened, so a style left over from before
  // the switch would not match.
  const VizRGB inResults = graded(vizBaseColor(*f.music), 1, 1, true);
  for (const TMUnion& u : rig.renderer->uni())
    if (u.node == f.music) expectNear(u.fStyle.fill, inResults, "results from");
  // Setting the mode to the value it already has must leave the number of cached styles alone.
  const size_t cached = rig.renderer->styleCacheSize();
  rig.renderer->setResultsMode(true);  // unchanged: nothing happens
  EXPECT_EQ(rig.renderer->styleCacheSize(), cached);
}

}  // namespace
}  // namespace tw
