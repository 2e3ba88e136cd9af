// What a click selects, what the pointer rests on and which tile stands for
// the ledger's hovered row, on the fixture's tiles in the plot
// (1, 1, 400, 300): Apps (1, 1, 240, 300), Music (241, 1, 160, 225),
// Notes (241, 226, 160, 75); the 8-point strip right of the plot is beside
// the map.
#include <gtest/gtest.h>

#include "App/Scenes/Treemap/TreemapTestSupport.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {
namespace {

using namespace testing;  // the treemap fixture and rig

TEST(TreemapPicking, AClickSelectsABaseTileAndBesideThePlotGoesUp) {
  const TreemapFixture f = treemapFixture();
  const struct {
    const char* what;
    VizNodePtr drill;
    QPointF at;
    VizNodePtr node;  // null: no pick
    bool up;
  } cases[] = {
      {"inside Apps", f.root, {50, 50}, f.apps, false},
      {"Music's top left corner is Music's", f.root, {241, 1}, f.music, false},
      {"just left of Music is Apps", f.root, {240.99, 224}, f.apps, false},
      {"Music's bottom edge is Notes'", f.root, {300, 226}, f.notes, false},
      {"below the plot at the top of the tree", f.root, {100, 301}, nullptr, false},
      {"beside the plot at the top of the tree", f.root, {405, 100}, nullptr, false},
      {"beside the plot inside Apps", f.apps, {405, 100}, f.root, true},
      {"above the plot inside Music", f.music, {100, 0.5}, f.root, true},
      {"a tile inside Apps", f.apps, {10, 10}, f.big, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TreemapRig rig;
    rig.show(f.root, c.drill);
    const std::optional<VizPick> pick = rig.renderer->pick(c.at);
    if (!c.node) {
      EXPECT_FALSE(pick);
      continue;
    }
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->node, c.node);
    EXPECT_EQ(pick->up, c.up);
  }

  // A spot of the plot no tile covers picks nothing; with no tree, nothing
  // anywhere.
  const VizNodePtr empty = testing::vizFolder("/E", 0, 0, {testing::vizFile("/E/zero", 0, 1)});
  TreemapRig rig;
  rig.show(empty, empty);
  EXPECT_TRUE(rig.renderer->cur().empty());
  EXPECT_FALSE(rig.renderer->pick(QPointF(50, 50)));
  TreemapRig bare;
  EXPECT_FALSE(bare.renderer->pick(QPointF(405, 100)));
}

TEST(TreemapPicking, AnOpenSheetIsWhatThePointerRestsOnButAClickStillSelectsItsTile) {
  const TreemapFixture f = treemapFixture();
  // The sheet opens a twelfth per frame; past smoothstep 0.35 (five frames)
  // its cells are what the pointer rests on.
  const struct {
    int frames;
    bool sheetCounts;
  } cases[] = {{4, false}, {5, true}, {12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    TreemapRig rig;
    rig.show(f.root, f.root);
    rig.renderer->hover(QPointF(50, 50));
    rig.frames(c.frames);
    ASSERT_EQ(rig.renderer->chain().size(), 1u);
    const TMSheet& sheet = *rig.renderer->chain()[0];
    const QPointF onBig = cellRect(sheet.cells, f.big).center();
    const QPointF onSmall = cellRect(sheet.cells, f.small).center();
    ASSERT_FALSE(onBig.isNull());
    for (const auto& [at, cell] : {std::pair{onBig, f.big}, std::pair{onSmall, f.small}}) {
      rig.renderer->hover(at);
      EXPECT_EQ(rig.renderer->hoverNode(), c.sheetCounts ? cell : f.apps);
      const std::optional<VizPick> pick = rig.renderer->pick(at);
      ASSERT_TRUE(pick);
      EXPECT_EQ(pick->node, f.apps);
      EXPECT_FALSE(pick->up);
    }
  }
}

TEST(TreemapPicking, LeavingClearsTheHoverAtOnceOnlyWhileThePointerWasMoving) {
  const TreemapFixture f = treemapFixture();
  const struct {
    const char* what;
    float restBeforeLeaving;
    QPointF nudge;  // the last move before the rest
    bool clearedAtOnce;
  } cases[] = {
      {"left while moving", 0.2f, {60, 60}, true},
      {"left after resting", 0.3f, {60, 60}, false},
      {"a nudge under 0.02 points is no move", 0.3f, {50.01, 50.01}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TreemapRig rig;
    rig.show(f.root, f.music);  // Music's files cannot open sheets
    rig.renderer->hover(QPointF(50, 50));
    rig.frame(0.5f);
    rig.renderer->hover(c.nudge);
    rig.frame(c.restBeforeLeaving);
    EXPECT_EQ(rig.renderer->hoverNode(), f.songA);
    rig.renderer->hover(std::nullopt);
    EXPECT_EQ(rig.renderer->hoverNode() == nullptr, c.clearedAtOnce);
    EXPECT_EQ(rig.renderer->exitPending(), !c.clearedAtOnce);
    rig.frame();
    EXPECT_EQ(rig.renderer->hoverNode(), nullptr);
    EXPECT_FALSE(rig.renderer->exitPending());
  }
}

TEST(TreemapPicking, TheLedgerRowFindsTheTileThatStandsForItAndOpensItsSheet) {
  const TreemapFixture f = treemapFixture();
  // A bucket tile standing for Music and Notes, under a holder folder.
  const VizNodePtr bucket = VizNode::makeVirtualBucket(VizSyntheticKind::remainingFiles, f.root, {f.music, f.notes});
  const VizNodePtr holder = VizNode::make({.name = "H", .path = "/H", .bytes = 400, .children = {bucket}});
  const struct {
    const char* what;
    VizNodePtr shown, row, tile;
  } cases[] = {
      {"a tile's own node", f.root, f.music, f.music},
      {"a deeper node finds its nearest shown ancestor", f.root, f.big->children()[0], f.apps},
      {"the drill root finds nothing", f.root, f.root, nullptr},
      {"no row", f.root, nullptr, nullptr},
      {"a member of a bucket finds the bucket", holder, f.notes, bucket},
      {"below a member of a bucket", holder, f.songB, bucket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TreemapRig rig;
    rig.show(c.shown, c.shown);
    const std::optional<TMCell> cell = rig.renderer->ledgerTopCell(c.row);
    EXPECT_EQ(cell ? cell->node : nullptr, c.tile);
  }

  // Hovering Big's row opens Apps' sheet over Apps' tile, etched with its
  // name and size; leaving the row closes it once the latch lets go.
  TreemapRig rig;
  rig.show(f.root, f.root);
  rig.renderer->setLedgerHover(f.big);
  EXPECT_FALSE(rig.renderer->glassEtch());
  rig.frames(12);
  ASSERT_EQ(rig.renderer->chain().size(), 1u);
  EXPECT_EQ(rig.renderer->chain()[0]->node, f.apps);
  const std::optional<VizGlassEtch> etch = rig.renderer->glassEtch();
  ASSERT_TRUE(etch);
  EXPECT_EQ(etch->rect, cellRect(rig.renderer->cur(), f.apps));
  EXPECT_EQ(etch->text, "Apps");
  EXPECT_EQ(etch->sub, RankedRows::formatBytes(600));
  EXPECT_FLOAT_EQ(etch->open, 1);
  EXPECT_EQ(etch->ownerID, TreemapRenderer::labelId(*f.apps, 0));
  // Nothing under the pointer: the ledger's row is no pointer.
  EXPECT_EQ(rig.renderer->hoverNode(), nullptr);

  rig.renderer->setLedgerHover(nullptr);
  rig.frames(30);  // the latch holds for 0.55 s
  ASSERT_EQ(rig.renderer->chain().size(), 1u);
  EXPECT_FLOAT_EQ(rig.renderer->chain()[0]->op, 1);
  rig.frames(30);  // then the sheet closes in 0.3 s
  EXPECT_TRUE(rig.renderer->chain().empty());
  EXPECT_FALSE(rig.renderer->glassEtch());
}

}  // namespace
}  // namespace tw
