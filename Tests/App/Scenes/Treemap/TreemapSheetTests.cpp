// The sheet state machine, driven by the pointer and frames of a stage
// clock the tests step by hand.
#include <gtest/gtest.h>

#include "App/Scenes/Treemap/TreemapTestSupport.hpp"

namespace tw {
namespace {

using testing::cellRect;
using testing::TreemapRig;
using testing::treemapFixture;
using testing::treemapStage;

using testing::kOnApps;
using testing::kOnMusic;
using testing::kOnNotes;

struct SheetRig : TreemapRig {
  testing::TreemapFixture f = treemapFixture();
  SheetRig() { show(f.root, f.root); }
  // Borrows the sheet from the renderer's chain, or gives null past its end. The pointer stays
  // usable only while the renderer still holds that sheet, in the chain or among the ghosts.
  const TMSheet* sheet(size_t i = 0) const {
    return i < renderer->chain().size() ? renderer->chain()[i].get() : nullptr;
  }
};

// Opening is counted in frames, not seconds, so a step of 1/120 s and one of 0.2 s must give the
// same openness after the same number of frames.
TEST(TreemapSheets, OpensOverTheHoveredFolderInRevealFramesWhateverTheRate) {
  for (const float dt : {1.f / 120, 1.f / 60, 0.2f}) {
    SheetRig rig;
    rig.renderer->hover(kOnApps);
    rig.frame(dt);
    ASSERT_NE(rig.sheet(), nullptr);
    EXPECT_EQ(rig.sheet()->node, rig.f.apps);
    EXPECT_EQ(rig.sheet()->rect, QRectF(1, 1, 240, 300));
    EXPECT_EQ(rig.sheet()->origin, kOnApps);
    EXPECT_EQ(rig.sheet()->cells.size(), 3u);
    // One step of the twelve a sheet takes by default: 1/12 after this frame, 11/12 after the ten
    // below, 1 after the twelfth.
    EXPECT_FLOAT_EQ(rig.sheet()->op, 1.f / 12);
    rig.frames(10, dt);
    EXPECT_LT(rig.sheet()->op, 1);
    rig.frame(dt);
    EXPECT_FLOAT_EQ(rig.sheet()->op, 1);
  }
  SheetRig rig;
  // With four reveal frames each frame adds 1/4, so the sheet is fully open after the fourth.
  rig.renderer->setRevealFrames(4);
  rig.renderer->hover(kOnMusic);
  rig.frames(4);
  EXPECT_FLOAT_EQ(rig.sheet()->op, 1);
}

// Unlike opening, fading runs on seconds: 0.3 s from fully open to gone. The new sheet takes the
// chain in the same frame in which the old one moves to the ghosts and makes its first fading
// step.
TEST(TreemapSheets, SwitchingCellsIsImmediateAndTheOldSheetFadesAsAGhost) {
  SheetRig rig;
  rig.renderer->hover(kOnApps);
  rig.frames(12);
  // Kept to show that the ghost is this very sheet and not a copy. It is not read again after the
  // last frame, when the ghost has been dropped.
  const TMSheet* apps = rig.sheet();
  rig.renderer->hover(kOnMusic);
  rig.frame(0.1f);
  ASSERT_EQ(rig.renderer->chain().size(), 1u);
  EXPECT_EQ(rig.sheet()->node, rig.f.music);
  ASSERT_EQ(rig.renderer->ghost().size(), 1u);
  EXPECT_EQ(rig.renderer->ghost()[0].get(), apps);
  EXPECT_EQ(apps->tgt, 0);
  EXPECT_NEAR(apps->op, 1 - 0.1f / 0.3f, 1e-5);
  rig.frame(0.1f);
  EXPECT_EQ(rig.renderer->ghost().size(), 1u);
  // Brings the fade to 0.31 s, just past its 0.3 s, so rounding in the summed steps cannot leave a
  // sliver of the ghost behind.
  rig.frame(0.11f);
  EXPECT_TRUE(rig.renderer->ghost().empty());
}

TEST(TreemapSheets, TheLatchHoldsOverAFileThenOffTheMapLonger) {
  const struct {
    const char* what;
    std::optional<QPointF> away;
    float holds;  // the latch is still there after this long
    float lets;   // and gone after this long
  } cases[] = {{"onto a file", kOnNotes, 0.25f, 0.35f}, {"off the map", std::nullopt, 0.5f, 0.6f}};
  for (const auto& c : cases) {
    SheetRig rig;
    rig.renderer->hover(kOnApps);
    // Twelve frames open the sheet fully whatever their length. At 0.01 s each they take only 0.12
    // s, short enough that the leave below is not deferred.
    rig.frames(12, 0.01f);
    rig.renderer->hover(c.away);  // within the exit window: the pointer is gone at once
    // Adding 0.5 before the cast rounds to the nearest whole frame: 0.25 / 0.05 gives 5 frames
    // even if the float quotient falls slightly under 5.
    rig.frames(int(c.holds / 0.05f + 0.5f), 0.05f);
    ASSERT_TRUE(rig.renderer->latch()) << c.what;
    EXPECT_EQ(rig.sheet()->tgt, 1) << c.what;
    rig.frames(int((c.lets - c.holds) / 0.05f + 0.5f), 0.05f);
    EXPECT_FALSE(rig.renderer->latch()) << c.what;
    // Closing in place: 0.3 s from fully open.
    ASSERT_NE(rig.sheet(), nullptr) << c.what;
    // The sheet is still in the chain with its target at 0, so a sheet that nothing replaces fades
    // there instead of becoming a ghost.
    EXPECT_EQ(rig.sheet()->tgt, 0) << c.what;
    // 7 × 0.05 = 0.35 s, enough for the whole 0.3 s fade.
    rig.frames(7, 0.05f);
    EXPECT_TRUE(rig.renderer->chain().empty()) << c.what;
    EXPECT_TRUE(rig.renderer->ghost().empty()) << c.what;
  }
}

// After a longer rest, leaving the map does not clear the pointer at once: the last position is
// kept and the exit stays pending while the latch holds.
TEST(TreemapSheets, ALateLeaveIsDeferredUntilTheLatchLets) {
  SheetRig rig;
  rig.renderer->hover(kOnApps);
  rig.frames(60);  // rests a second
  rig.renderer->hover(std::nullopt);
  EXPECT_TRUE(rig.renderer->exitPending());
  EXPECT_EQ(rig.renderer->cursor(), kOnApps);
  rig.frames(12, 0.05f);  // 0.6 s: no hit, the latch lets go after 0.55 s
  EXPECT_FALSE(rig.renderer->latch());
  // The kept pointer is checked only after one more frame, which runs with the latch already gone.
  rig.frame();
  EXPECT_FALSE(rig.renderer->cursor());
  EXPECT_FALSE(rig.renderer->exitPending());
  EXPECT_EQ(rig.renderer->hoverNode(), nullptr);
}

TEST(TreemapSheets, ReturningToAClosingSheetReopensItFromWhereItWas) {
  SheetRig rig;
  rig.renderer->hover(kOnApps);
  rig.frames(12);
  const TMSheet* apps = rig.sheet();
  rig.renderer->hover(kOnNotes);
  rig.frames(8, 0.05f);  // latch gone at 0.3 s, then 0.1 s of closing
  ASSERT_EQ(rig.sheet(), apps);
  const float op = apps->op;
  EXPECT_LT(op, 1);
  EXPECT_GT(op, 0);
  // Another point of the same Apps tile, away from the first, so that the origin check below can
  // tell which of the two the sheet kept.
  rig.renderer->hover(QPointF(200, 280));
  rig.frame();
  ASSERT_EQ(rig.sheet(), apps);
  EXPECT_EQ(apps->tgt, 1);
  // Reopening adds one reveal step to the openness reached while closing: from 0.6 it would go to
  // about 0.683, not back to 1/12.
  EXPECT_FLOAT_EQ(apps->op, std::min(op + 1.f / 12, 1.f));
  EXPECT_EQ(apps->origin, kOnApps);
}

// The loose files node has a child and Small has none, yet neither may open. Big, a folder with
// files in the same level, shows that hovering there does work.
TEST(TreemapSheets, CollectionsAndChildlessCellsNeverOpen) {
  const auto f = treemapFixture();
  TreemapRig rig;
  rig.show(f.root, f.apps);
  for (const VizNodePtr& n : {f.appsLoose, f.small}) {
    rig.renderer->hover(cellRect(rig.renderer->cur(), n).center());
    rig.frames(3);
    EXPECT_TRUE(rig.renderer->chain().empty()) << n->path;
    EXPECT_FALSE(rig.renderer->latch()) << n->path;
  }
  rig.renderer->hover(cellRect(rig.renderer->cur(), f.big).center());
  rig.frame();
  EXPECT_EQ(rig.renderer->chain().size(), 1u);
}

TEST(TreemapSheets, AFolderWithoutCellsTurnsBarrenUntilEverythingCloses) {
  // The only child has no bytes, so the folder has a child but yields no cell to show.
  const auto hollow = testing::vizFolder("/H/hollow", 10, 1, {testing::vizFile("/H/hollow/empty", 0, 2)});
  const auto root = testing::vizFolder("/H", 10, 0, {hollow});
  TreemapRig rig;
  rig.show(root, root);
  rig.renderer->hover(QPointF(100, 100));
  rig.frame();
  EXPECT_TRUE(rig.renderer->isBarren(*hollow));
  EXPECT_TRUE(rig.renderer->chain().empty());  // made without cells, closed at once
  rig.frames(5);
  EXPECT_TRUE(rig.renderer->chain().empty());
  EXPECT_FALSE(rig.renderer->latch());
  // The stage has the same size as before: the resize call itself clears the mark, not a change of
  // layout.
  rig.renderer->resize(treemapStage());
  EXPECT_FALSE(rig.renderer->isBarren(*hollow));
}

TEST(TreemapSheets, ALevelChangeDropsEverySheetUntilItEnds) {
  SheetRig rig;
  rig.renderer->hover(kOnApps);
  rig.frames(12);
  rig.renderer->setTree(rig.f.root, rig.f.apps);
  // Checked before any frame runs, because setTree itself drops the sheets and the latch.
  EXPECT_TRUE(rig.renderer->chain().empty());
  EXPECT_FALSE(rig.renderer->latch());
  // The pointer now rests on Big's new tile, which can open.
  const QRectF big = cellRect(rig.renderer->cur(), rig.f.big);
  ASSERT_TRUE(treemapContains(big, kOnApps));
  rig.frames(50);  // 0.83 s
  EXPECT_TRUE(rig.renderer->chain().empty());
  // 52 frames make 0.867 s, past the 0.85 s transition. Big then opens under the resting pointer
  // without another hover call.
  rig.frames(2);
  EXPECT_FALSE(rig.renderer->transOn());
  ASSERT_EQ(rig.renderer->chain().size(), 1u);
  EXPECT_EQ(rig.sheet()->node, rig.f.big);
}

// The row's node lies below the level on the map, so the sheet that opens belongs to the tile
// containing it. With no pointer on the map, it opens from the tile's centre.
TEST(TreemapSheets, ALedgerRowOpensTheSheetOfItsTile) {
  SheetRig rig;
  rig.renderer->setLedgerHover(rig.f.songA);  // inside Music
  rig.frame();
  ASSERT_EQ(rig.renderer->chain().size(), 1u);
  EXPECT_EQ(rig.sheet()->node, rig.f.music);
  EXPECT_EQ(rig.sheet()->origin, QRectF(241, 1, 160, 225).center());
  rig.renderer->setLedgerHover(nullptr);
  // 0.6 s outlasts both latch times, 0.3 s over a file and 0.55 s with nothing hit.
  rig.frames(12, 0.05f);
  EXPECT_FALSE(rig.renderer->latch());
}

}  // namespace
}  // namespace tw
