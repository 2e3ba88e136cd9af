// Grain builds run by an executor: the shown grains stay until the newest
// build asked for is handed over, older results are dropped, and a result
// that arrives after its renderer is gone does nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "App/Scenes/Sandburst/SandEffectTestSupport.hpp"
#include "App/Scenes/SceneBuildExecutor.hpp"
#include "App/Support/MainExecutor.hpp"

namespace tw {
namespace {

using testing::sandFile;
using testing::sandFolder;
using testing::sandStage;
using testing::SandRig;

// Work and hand-overs wait until the test runs them, in the order given.
class ManualBuildExecutor final : public SceneBuildExecutor {
 public:
  void run(std::function<void()> work) override { work_.post(std::move(work)); }
  void post(std::function<void()> work) override { posted_.post(std::move(work)); }

  int runWork() { return work_.drain(); }
  int deliver() { return posted_.drain(); }
  void runAll() {
    while (runWork() + deliver() > 0) {
    }
  }
  size_t posted() const { return posted_.pending(); }

 private:
  ManualExecutor work_;
  ManualExecutor posted_;
};

// /R (1000): A (600: a1 400, a2 200), B (400: b1 300, b2 100).
struct TwoFolders {
  VizNodePtr root, a, b;
};

TwoFolders twoFolders() {
  TwoFolders t;
  t.a = sandFolder("/R/A", 600, 1, {sandFile("/R/A/a1", 400, 2), sandFile("/R/A/a2", 200, 2)});
  t.b = sandFolder("/R/B", 400, 1, {sandFile("/R/B/b1", 300, 2), sandFile("/R/B/b2", 100, 2)});
  t.root = sandFolder("/R", 1000, 0, {t.a, t.b});
  return t;
}

// The nodes of the first ring of what is shown.
std::set<const VizNode*> firstRing(const SandburstRenderer& r) {
  std::set<const VizNode*> ring;
  if (!r.layout()) return ring;
  for (const SandCell& c : r.layout()->cells)
    if (c.d == 1) ring.insert(c.node.get());
  return ring;
}

std::set<const VizNode*> childrenOf(const VizNodePtr& node) {
  std::set<const VizNode*> out;
  for (const VizNodePtr& child : node->children()) out.insert(child.get());
  return out;
}

struct HandOffRig {
  TwoFolders t = twoFolders();
  std::shared_ptr<ManualBuildExecutor> executor = std::make_shared<ManualBuildExecutor>();
  SandRig rig;

  HandOffRig() {
    rig.renderer->setBuildExecutor(executor);
    rig.show(t.root, t.root, sandStage(600));
    executor->runAll();
  }
  SandburstRenderer& r() { return *rig.renderer; }
};

TEST(SandBuildHandOff, ShowsTheOldGrainsUntilTheBuildIsHandedOverThenMorphs) {
  HandOffRig h;
  SandburstRenderer& r = h.r();
  ASSERT_EQ(firstRing(r), childrenOf(h.t.root));
  const int64_t stamp = r.buildStamp();
  const int64_t grains = r.ngrains();

  r.setTree(h.t.root, h.t.a);
  // Asked for, computed elsewhere, not yet back: the picture is the old one.
  for (const bool computed : {false, true}) {
    if (computed) {
      EXPECT_EQ(h.executor->runWork(), 1);
    }
    EXPECT_TRUE(r.buildInFlight()) << computed;
    EXPECT_EQ(r.buildStamp(), stamp) << computed;
    EXPECT_EQ(r.ngrains(), grains) << computed;
    EXPECT_EQ(firstRing(r), childrenOf(h.t.root)) << computed;
    EXPECT_FALSE(r.transitionRunning()) << computed;
  }
  // The drill's transition plays from the finished grains.
  EXPECT_EQ(h.executor->deliver(), 1);
  EXPECT_FALSE(r.buildInFlight());
  EXPECT_EQ(r.buildStamp(), stamp + 1);
  EXPECT_EQ(firstRing(r), childrenOf(h.t.a));
  EXPECT_TRUE(r.transitionRunning());
  EXPECT_FLOAT_EQ(r.transition(), 0);
  EXPECT_GT(r.ngrains(), r.ngrainsLive());  // the root's grains leave while A's arrive
  EXPECT_FALSE(r.isQuiet());
}

// The build packs the grains where it runs: the hand-over gives the draw
// buffer the packed bytes whole, the same grains an inline build packs, so
// the next frame draws them as they are; the buffer the last frame drew
// keeps its bytes, and the block nothing reads any more goes back to the
// worker to be let go there.
TEST(SandBuildHandOff, HandsTheGrainsOverPackedAndLetsTheOldBlocksGoOffTheMainThread) {
  HandOffRig h;
  SandburstRenderer& r = h.r();
  r.update(1.f / 60, 0.1f);
  testing::encodeSandFrame(h.rig);
  const std::shared_ptr<GpuBuffer> drawn = r.grainUploadBuffer();
  ASSERT_TRUE(drawn);
  const std::vector<uint8_t> drawnBytes(static_cast<const uint8_t*>(drawn->bytes()),
                                        static_cast<const uint8_t*>(drawn->bytes()) + drawn->length());

  r.setTree(h.t.root, h.t.a);
  EXPECT_EQ(h.executor->runWork(), 1);
  EXPECT_EQ(h.executor->deliver(), 1);
  ASSERT_GT(r.ngrains(), r.ngrainsLive());  // a morph: leaving grains are drawn too

  // Before any frame: the draw buffers already hold every grain, packed as
  // the same drill built inline packs them.
  const std::shared_ptr<GpuBuffer> packed = r.grainUploadBuffer();
  const std::shared_ptr<GpuBuffer> leaving = r.leavingGrainBuffer();
  ASSERT_TRUE(packed);
  ASSERT_TRUE(leaving);
  EXPECT_NE(packed, drawn);
  ASSERT_EQ(packed->length(), size_t(r.ngrainsLive()) * sizeof(SandGrainPacked));
  ASSERT_EQ(leaving->length(), size_t(r.ngrains() - r.ngrainsLive()) * sizeof(SandGrainPacked));
  SandRig inlineRig;
  inlineRig.show(h.t.root, h.t.root, sandStage(600));
  inlineRig.renderer->update(1.f / 60, 0.1f);
  inlineRig.renderer->setTree(h.t.root, h.t.a);
  for (const auto& [got, want] : {std::pair{packed, inlineRig.renderer->grainUploadBuffer()},
                                  std::pair{leaving, inlineRig.renderer->leavingGrainBuffer()}}) {
    ASSERT_TRUE(want);
    ASSERT_EQ(want->length(), got->length());
    EXPECT_EQ(std::memcmp(got->bytes(), want->bytes(), got->length()), 0);
  }
  EXPECT_EQ(std::memcmp(drawn->bytes(), drawnBytes.data(), drawnBytes.size()), 0);
  EXPECT_EQ(r.spareGrainBuffer(), drawn);
  // The shown grains go to the worker.
  EXPECT_EQ(h.executor->runWork(), 1);

  // The frame draws that buffer as it is.
  const auto* first = static_cast<const uint8_t*>(packed->bytes());
  h.rig.device->clearRecording();
  testing::encodeSandFrame(h.rig);
  EXPECT_EQ(r.grainUploadBuffer(), packed);
  EXPECT_EQ(packed->bytes(), first);
  ASSERT_FALSE(h.rig.device->draws().empty());
  EXPECT_EQ(h.rig.device->draws()[0].vertexBindings.at(0).buffer, packed);
  EXPECT_EQ(h.rig.device->draws()[0].vertexCount, r.ngrainsLive());
  EXPECT_EQ(h.rig.device->draws()[1].vertexBindings.at(0).buffer, leaving);

  // Once the morph is over, the leaving grains and the bytes of the build
  // before go, let go on the worker too.
  float t1 = 0.2f;
  while (r.transitionRunning()) r.update(0.05f, t1 += 0.05f);
  EXPECT_FALSE(r.leavingGrainBuffer());
  EXPECT_EQ(drawn->length(), 0u);
  EXPECT_EQ(h.executor->runWork(), 2);
}

TEST(SandBuildHandOff, TheTreeShownIsTheLastOneAskedFor) {
  struct Case {
    const char* name;
    bool runFirstBeforeSecond;  // the first result is already on its way back
  };
  for (const Case c : {Case{"first not started", false}, Case{"first finished", true}}) {
    HandOffRig h;
    SandburstRenderer& r = h.r();
    const int64_t stamp = r.buildStamp();
    r.setTree(h.t.root, h.t.a);
    if (c.runFirstBeforeSecond) {
      EXPECT_EQ(h.executor->runWork(), 1) << c.name;
    }
    r.setTree(h.t.root, h.t.b);
    h.executor->runWork();
    // Only the newest result comes back; an older one that was already
    // on its way is dropped when it arrives.
    EXPECT_EQ(h.executor->posted(), c.runFirstBeforeSecond ? 2u : 1u) << c.name;
    h.executor->deliver();
    EXPECT_FALSE(r.buildInFlight()) << c.name;
    EXPECT_EQ(r.buildStamp(), stamp + 1) << c.name;
    EXPECT_EQ(firstRing(r), childrenOf(h.t.b)) << c.name;
  }
}

TEST(SandBuildHandOff, ABuildDoneOnTheSpotSupersedesOneOnItsWay) {
  HandOffRig h;
  SandburstRenderer& r = h.r();
  r.setTree(h.t.root, h.t.a);
  EXPECT_EQ(h.executor->runWork(), 1);
  // A slice drag builds at once (from the tree asked for last).
  r.dragBegan(h.t.b, QPointF(300, 300));
  EXPECT_FALSE(r.buildInFlight());
  const int64_t stamp = r.buildStamp();
  const auto shown = firstRing(r);
  EXPECT_EQ(h.executor->deliver(), 1);
  EXPECT_EQ(r.buildStamp(), stamp);
  EXPECT_EQ(firstRing(r), shown);
}

TEST(SandBuildHandOff, DestroyingTheRendererMidBuildIsSafe) {
  struct Case {
    const char* name;
    bool computedBeforeDestruction;
  };
  for (const Case c : {Case{"destroyed before the work ran", false}, Case{"destroyed with the result on its way", true}}) {
    auto executor = std::make_shared<ManualBuildExecutor>();
    auto t = twoFolders();
    std::weak_ptr<VizNode> weakRoot;
    {
      SandRig rig;
      rig.renderer->setBuildExecutor(executor);
      rig.show(t.root, t.root, sandStage(600));
      executor->runAll();
      rig.renderer->setTree(t.root, t.a);
      if (c.computedBeforeDestruction) {
        EXPECT_EQ(executor->runWork(), 1) << c.name;
      }
      rig.renderer.reset();
    }
    // What is left runs against nothing: no access to the renderer (the
    // sanitizers would tell), and the work held no node of the tree.
    weakRoot = t.root;
    t = TwoFolders{};
    executor->runAll();
    EXPECT_TRUE(weakRoot.expired()) << c.name;
  }
}

TEST(SandBuildHandOff, ADeletedSliceStaysHiddenUntilTheBuildWithoutItIsShown) {
  auto executor = std::make_shared<ManualBuildExecutor>();
  testing::SandEffectRig s;
  SandburstRenderer& r = s.r();
  r.setBuildExecutor(executor);
  bool removed = false;
  r.delCharge(s.f.music, 0);
  ASSERT_TRUE(r.armed());
  r.delFire(s.f.music, [&] {
    // What the stage does once the effect has run: the node leaves the
    // tree, and the tree is shown again.
    removed = s.f.root->removeChild(s.f.music).has_value();
    r.setTree(s.f.root, s.f.root);
  });
  for (int i = 0; i < 600 && !removed; ++i) s.frames.frame();
  ASSERT_TRUE(removed);
  ASSERT_TRUE(r.buildInFlight());
  // The old grains are still drawn: their band stays hidden meanwhile.
  ASSERT_TRUE(r.deletionBand());
  s.frames.frame();
  EXPECT_TRUE(r.deletionBand());
  executor->runAll();
  EXPECT_FALSE(r.buildInFlight());
  EXPECT_FALSE(r.deletionBand());
  for (const SandCell& c : r.layout()->cells) EXPECT_NE(c.node, s.f.music);
}

}  // namespace
}  // namespace tw
