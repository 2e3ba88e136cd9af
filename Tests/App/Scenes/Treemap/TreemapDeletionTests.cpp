// Hold to delete and drag to the Trash on the treemap, stepped frame by
// frame on the rig's clocks: the flakes an effect is made of, the charge,
// its reveal and the burst, the completion every burst owes the stage (also
// when frames stop or a second burst follows at once), and the lifted tile
// with its return flight or its burst on the Trash.
#include <gtest/gtest.h>

#include <cstring>

#include "App/GPU/GpuResources.hpp"
#include "App/Scenes/Treemap/TreemapTestSupport.hpp"
#include "App/Stage/Services/VizDebug.hpp"

namespace tw {
namespace {

using namespace testing;  // the treemap fixture and rig

std::vector<TMFlake> flakesOf(const TMFxCtx& fx) {
  std::vector<TMFlake> out(size_t(fx.flakeCount));
  if (fx.flakeBuf) std::memcpy(out.data(), fx.flakeBuf->bytes(), out.size() * sizeof(TMFlake));
  return out;
}

std::array<float, 4> px(const QRectF& r, float s) {
  return {float(r.x()) * s, float(r.y()) * s, float(r.width()) * s, float(r.height()) * s};
}

// A rig whose delayed tasks wait in a list for the test to run.
struct DeletionRig : TreemapRig {
  TreemapFixture f = treemapFixture();
  std::vector<std::pair<double, std::function<void()>>> tasks;

  explicit DeletionRig(double scale = 1) {
    renderer->setDelayedTask([this](double seconds, std::function<void()> task) {
      tasks.emplace_back(seconds, std::move(task));
    });
    show(f.root, f.root, treemapStage(400, 300, scale));
  }
  void runTasks() {
    auto due = std::move(tasks);
    tasks.clear();
    for (auto& [seconds, task] : due) task();
  }
};

TEST(TreemapFlakes, OneFlakeInEachCellOfAGridOfAboutOneAndThreeQuarterPixels) {
  const struct {
    QRectF rect;  // points, at scale 2
    int64_t cols, rows;
  } cases[] = {{{10, 10, 100, 40}, 57, 23}, {{10, 10, 4, 4}, 8, 6}, {{0, 0, 1000, 1000}, 300, 220}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cols);
    DeletionRig rig(2);
    TMFxCtx fx;
    fx.rectDev = px(c.rect, 2);
    fx.seed = 42;
    rig.renderer->buildFlakes(fx, 1.f);
    ASSERT_EQ(fx.flakeCount, c.cols * c.rows);
    ASSERT_TRUE(fx.flakeBuf);
    EXPECT_EQ(fx.flakeBuf->length(), size_t(fx.flakeCount) * 32);
    const auto [x, y, w, h] = fx.rectDev;
    const float cw = w / float(c.cols), ch = h / float(c.rows);
    const std::vector<TMFlake> flakes = flakesOf(fx);
    for (int64_t i = 0; i < c.rows; ++i) {
      for (int64_t j = 0; j < c.cols; ++j) {
        const TMFlake& fl = flakes[size_t(i * c.cols + j)];
        const float u = (fl.pds[0] - x) / cw - float(j), v = (fl.pds[1] - y) / ch - float(i);
        ASSERT_TRUE(u >= 0.2f - 1e-3f && u <= 0.8f + 1e-3f && v >= 0.2f - 1e-3f && v <= 0.8f + 1e-3f)
            << "flake " << i << "," << j;
        // Near the left edge only the jitter delays a flake; further right
        // the delay grows by the spread (1 s) per tile width.
        const float fromLeft = fl.pds[0] - x;
        if (fromLeft <= 18 * 2) {
          EXPECT_LE(fl.pds[2], 0.04f + 1e-5f);
        }
        const float base = fromLeft / std::max(w, 1.f) - (18 * 2 / std::max(w, 1.f) + 0.03f);
        EXPECT_GE(fl.pds[2], std::max(0.f, base) - 1e-5f);
        EXPECT_LE(fl.pds[2], std::max(0.f, base + 0.07f) + 1e-5f);
        EXPECT_GE(fl.pds[3], 0.6f * std::max(cw, ch) * 1.2f - 1e-4f);
        EXPECT_LE(fl.pds[3], 1.1f * std::max(cw, ch) * 1.2f + 1e-4f);
        EXPECT_EQ(fl.ms[3], 0);
      }
    }
  }
}

TEST(TreemapFlakes, TheSameNodeGivesTheSameFlakesAndEachIsMadeOnce) {
  DeletionRig rig(2);
  const auto make = [&](int64_t seed) {
    TMFxCtx fx;
    fx.rectDev = {20, 20, 200, 80};
    fx.seed = seed;
    rig.renderer->buildFlakes(fx, 2.f);
    return fx;
  };
  TMFxCtx a = make(7), b = make(7), other = make(8);
  const std::vector<TMFlake> fa = flakesOf(a), fb = flakesOf(b), fo = flakesOf(other);
  ASSERT_EQ(fa.size(), fo.size());
  EXPECT_EQ(std::memcmp(fa.data(), fb.data(), fa.size() * sizeof(TMFlake)), 0);
  EXPECT_NE(std::memcmp(fa.data(), fo.data(), fa.size() * sizeof(TMFlake)), 0);
  const std::shared_ptr<GpuBuffer> kept = a.flakeBuf;
  rig.renderer->buildFlakes(a, 0.5f);
  EXPECT_EQ(a.flakeBuf, kept);

  // Without a buffer the effect runs as a cover alone.
  rig.device->failBuffersFrom(rig.device->buffersMade());
  rig.renderer->delCharge(rig.f.music, 0.5f);
  ASSERT_TRUE(rig.renderer->charge());
  EXPECT_FALSE(rig.renderer->charge()->flakeBuf);
}

TEST(TreemapHold, TheChargeFollowsTheHoldAndDrainsBackWhenLetGo) {
  DeletionRig rig(2);
  TreemapRenderer& r = *rig.renderer;
  const TreemapFixture& f = rig.f;
  r.delCharge(f.music, -1);  // nothing to cancel
  EXPECT_FALSE(r.rev());

  r.delCharge(f.music, 0.3f);
  ASSERT_TRUE(r.charge());
  EXPECT_EQ(r.charge()->node, f.music);
  EXPECT_EQ(r.charge()->rectDev, px(cellRect(r.cur(), f.music), 2));
  const VizRGB fill = r.tileStyle(*f.music).fill;
  EXPECT_EQ(r.charge()->col, (std::array<float, 3>{fill.r, fill.g, fill.b}));
  EXPECT_EQ(r.charge()->seed, f.music->id);
  EXPECT_GT(r.charge()->flakeCount, 0);
  const std::shared_ptr<GpuBuffer> flakes = r.charge()->flakeBuf;
  r.delCharge(f.music, 1.5f);
  EXPECT_EQ(r.charge()->k, 1);
  EXPECT_EQ(r.charge()->flakeBuf, flakes) << "one set of flakes per charge";
  r.delCharge(f.songA, 0.5f);  // not on screen: nothing changes
  EXPECT_EQ(r.charge()->node, f.music);

  r.delCharge(f.music, 0.6f);
  r.delCharge(f.music, -1);
  EXPECT_FALSE(r.charge());
  ASSERT_TRUE(r.rev());
  EXPECT_FLOAT_EQ(r.revK0(), 0.6f);
  EXPECT_EQ(r.revT(), 0);
  const float drain = std::max(float(VizDebug::shared().holdSeconds()) * 0.6f / 6, 0.05f);
  rig.frame(drain * 0.9f);
  EXPECT_TRUE(r.rev());
  rig.frame(drain * 0.2f);
  EXPECT_FALSE(r.rev());

  // A charge on another tile takes over without a reveal.
  r.delCharge(f.music, 0.4f);
  r.delCharge(f.notes, 0.1f);
  EXPECT_EQ(r.charge()->node, f.notes);
  EXPECT_FALSE(r.rev());
}

TEST(TreemapHold, TheBurstKeepsTheChargesFlakesAndCompletesOnceWhateverStopsTheFrames) {
  enum class Ending { frames, timer, nextTree, nextBurst };
  for (const Ending ending : {Ending::frames, Ending::timer, Ending::nextTree, Ending::nextBurst}) {
    SCOPED_TRACE(int(ending));
    DeletionRig rig;
    TreemapRenderer& r = *rig.renderer;
    const TreemapFixture& f = rig.f;
    r.delCharge(f.music, 0.8f);
    const std::shared_ptr<GpuBuffer> flakes = r.charge()->flakeBuf;
    int done = 0;
    r.delCharge(f.music, 1);
    r.delFire(f.music, [&] { ++done; });
    EXPECT_FALSE(r.charge());
    ASSERT_TRUE(r.fire());
    EXPECT_EQ(r.fire()->flakeBuf, flakes);
    EXPECT_EQ(r.fire()->k, 1);
    EXPECT_EQ(r.fire()->wall, rig.wall);
    ASSERT_EQ(rig.tasks.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.tasks[0].first, 1.45);

    switch (ending) {
      case Ending::frames:
        rig.frame();  // the burst's clock starts at 0
        rig.frames(2, 0.6f);
        EXPECT_EQ(done, 0);
        rig.frame(0.06f);
        break;
      case Ending::timer:
        rig.wall += 1.2;  // not overdue yet
        EXPECT_FALSE(r.flushStrandedFire());
        EXPECT_EQ(done, 0);
        rig.wall += 0.25;
        rig.runTasks();
        break;
      case Ending::nextTree:
        rig.wall += 1.3;
        r.setTree(f.root, f.root);  // completes the stranded burst and stops there
        EXPECT_FALSE(r.transOn());
        break;
      case Ending::nextBurst: {
        rig.wall += 1.3;
        int later = 0;
        r.delFire(f.songA, [&] { ++later; });  // not on screen: completes at once
        EXPECT_EQ(later, 1);
        break;
      }
    }
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(r.fire());
    EXPECT_EQ(r.lastFired(), f.music);
    EXPECT_TRUE(r.gooPending());
    rig.runTasks();
    rig.frames(100);
    EXPECT_EQ(done, 1);
  }
}

TEST(TreemapHold, ABurstOfANodeNotOnScreenCompletesAtOnceAndLeavesTheChargeAlone) {
  DeletionRig rig;
  TreemapRenderer& r = *rig.renderer;
  r.delCharge(rig.f.music, 0.5f);
  int done = 0;
  r.delFire(rig.f.songA, [&] { ++done; });
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(r.fire());
  ASSERT_TRUE(r.charge());
  EXPECT_EQ(r.charge()->node, rig.f.music);
  EXPECT_TRUE(rig.tasks.empty());
}

TEST(TreemapHold, TwoQuickBurstsBothCompleteTheFirstBeforeTheSecondStarts) {
  // The stage's completion takes the node out of the tree and hands the
  // renderer the new tree from inside the call.
  DeletionRig rig;
  TreemapRenderer& r = *rig.renderer;
  const TreemapFixture& f = rig.f;
  std::vector<std::string> log;
  const auto completion = [&](const VizNodePtr& node) {
    return [&, node] {
      log.push_back(node->name + (r.fire() ? " while a burst shows" : ""));
      f.root->removeChild(node);
      r.setTree(f.root, f.root);
    };
  };
  r.delFire(f.music, completion(f.music));
  rig.frames(10);
  r.delFire(f.notes, completion(f.notes));
  EXPECT_EQ(log, std::vector<std::string>{"Music"});
  // The first node's tile left the layout with the burst's own slide; the
  // second burst runs over Notes' tile in the layout that followed.
  EXPECT_TRUE(r.gooOn());
  EXPECT_EQ(cellRect(r.cur(), f.music), QRectF());
  ASSERT_TRUE(r.fire());
  EXPECT_EQ(r.fire()->node, f.notes);
  EXPECT_EQ(r.fire()->rectDev, px(cellRect(r.cur(), f.notes), 1));

  rig.frames(80);
  EXPECT_EQ(log, (std::vector<std::string>{"Music", "Notes"}));
  EXPECT_FALSE(r.fire());
  // Both recovery timers come too late to call anything again.
  rig.wall += 5;
  ASSERT_EQ(rig.tasks.size(), 2u);
  rig.runTasks();
  EXPECT_EQ(log.size(), 2u);
}

TEST(TreemapHold, ATimerOutlivingItsRendererDoesNothing) {
  std::function<void()> pending;
  {
    DeletionRig rig;
    int done = 0;
    rig.renderer->delFire(rig.f.music, [&] { ++done; });
    ASSERT_EQ(rig.tasks.size(), 1u);
    pending = rig.tasks[0].second;
    rig.renderer.reset();
    EXPECT_EQ(done, 0);
  }
  pending();  // would reach a freed renderer
}

TEST(TreemapDrag, TheGrabbedTileLeavesTheLayoutAndFollowsThePointerAsAGhost) {
  const struct {
    QPointF grab;
    QPointF anchor;
  } cases[] = {{{242, 2}, {0.08, 0.08}}, {{321, 113.5}, {0.5, 0.5}}, {{400.5, 225.5}, {0.92, 0.92}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grab.x());
    DeletionRig rig;
    TreemapRenderer& r = *rig.renderer;
    const TreemapFixture& f = rig.f;
    r.hover(c.grab);
    rig.frame();
    // The stage cancels a hold in progress before the drag begins.
    r.delCharge(f.music, 0.3f);
    r.delCharge(f.music, -1);
    ASSERT_TRUE(r.rev());
    const int64_t stamp = r.buildStamp();
    r.dragBegan(f.music, c.grab);
    EXPECT_FALSE(r.rev());
    ASSERT_TRUE(r.drag());
    EXPECT_EQ(r.drag()->anchor, c.anchor);
    EXPECT_EQ(r.drag()->srcSize, QSizeF(160, 225));
    EXPECT_EQ(r.dragExclude(), f.music);
    EXPECT_EQ(cellRect(r.cur(), f.music), QRectF());
    EXPECT_EQ(r.cur().size(), 2u);
    EXPECT_EQ(r.buildStamp(), stamp + 1);
    EXPECT_TRUE(r.transOn());
    EXPECT_TRUE(r.transFast());
    EXPECT_FALSE(r.cursor());
    EXPECT_EQ(r.hoverNode(), nullptr);
    EXPECT_FALSE(r.pick(c.grab) && r.pick(c.grab)->node == f.music);

    r.dragMoved(f.music, QPointF(100, 100));
    const auto ghost = r.ghostState();
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->rect, QRectF(100 - c.anchor.x() * 160, 100 - c.anchor.y() * 225, 160, 225));
    EXPECT_EQ(ghost->lift, 0);
    EXPECT_EQ(ghost->node, f.music);
    rig.frame(0.07f);
    EXPECT_NEAR(r.ghostState()->lift, 0.5f, 1e-5);
    rig.frames(3, 0.1f);
    EXPECT_EQ(r.ghostState()->lift, 1);
    EXPECT_FALSE(r.transOn()) << "the fast reflow takes 0.3 s";
  }
}

TEST(TreemapDrag, LetGoAwayFromTheTrashTheTileFliesHome) {
  DeletionRig rig;
  TreemapRenderer& r = *rig.renderer;
  const TreemapFixture& f = rig.f;
  r.dragBegan(f.music, QPointF(321, 113.5));
  r.dragMoved(f.music, QPointF(100, 100));
  rig.frames(30);
  r.dragCancelled(f.music, QPointF(100, 100));
  EXPECT_FALSE(r.drag());
  EXPECT_FALSE(r.dragExclude());
  const QRectF home(241, 1, 160, 225);
  EXPECT_EQ(cellRect(r.cur(), f.music), home);
  EXPECT_TRUE(r.transFast());
  ASSERT_TRUE(r.ret());
  EXPECT_EQ(r.ret()->from, QRectF(20, -12.5, 160, 225));
  EXPECT_EQ(r.ret()->to, home);
  EXPECT_EQ(r.ret()->lift0, 1);
  // Its pill waits for the landing.
  for (const VizLabel& l : r.labels()) EXPECT_NE(l.node.lock(), f.music);

  rig.frame(0.15f);  // half way in time, seven eighths of the way in space
  const auto ghost = r.ghostState();
  ASSERT_TRUE(ghost);
  EXPECT_NEAR(ghost->rect.x(), 20 + 221 * 0.875, 1e-3);
  EXPECT_NEAR(ghost->rect.y(), -12.5 + 13.5 * 0.875, 1e-3);
  EXPECT_NEAR(ghost->lift, 0.125f, 1e-5);
  rig.frame(0.16f);
  EXPECT_FALSE(r.ret());
  EXPECT_FALSE(r.ghostState());

  // A tile that is gone meanwhile reflows without a flight.
  r.dragBegan(f.notes, QPointF(300, 250));
  f.root->removeChild(f.notes);
  r.dragCancelled(f.notes, QPointF(300, 250));
  EXPECT_FALSE(r.ret());
  EXPECT_EQ(r.cur().size(), 2u);
}

TEST(TreemapDrag, DroppedOnTheTrashTheTileBurstsWhereItWasLetGo) {
  DeletionRig rig(2);
  TreemapRenderer& r = *rig.renderer;
  const TreemapFixture& f = rig.f;
  r.dragBegan(f.music, QPointF(321, 113.5));
  r.dragMoved(f.music, QPointF(350, 280));
  const std::array<float, 3> col = r.drag()->col;
  const std::vector<TMCell> reflowed = r.cur();
  r.dragCommitted(f.music, QPointF(350, 280));
  EXPECT_FALSE(r.drag());
  EXPECT_FALSE(r.dragExclude());
  EXPECT_FALSE(r.ghostState());
  EXPECT_EQ(r.cur().size(), reflowed.size()) << "the new tree comes from the stage";
  ASSERT_TRUE(r.poof());
  EXPECT_EQ(r.poof()->rectDev, px(QRectF(270, 167.5, 160, 225), 2));
  EXPECT_EQ(r.poof()->col, col);
  EXPECT_EQ(r.poof()->k, 1);
  EXPECT_FALSE(r.poof()->completion);
  float latest = 0;
  for (const TMFlake& fl : flakesOf(*r.poof())) latest = std::max(latest, fl.pds[2]);
  EXPECT_LE(latest, 0.16f + 0.07f);
  EXPECT_GT(latest, 0.1f);
  rig.frame(1.4f);
  EXPECT_TRUE(r.poof());
  rig.frame(0.04f);
  EXPECT_FALSE(r.poof());

  // Without a drag a drop only forgets the excluded tile.
  r.dragCommitted(f.music, QPointF(0, 0));
  EXPECT_FALSE(r.poof());
}

}  // namespace
}  // namespace tw
