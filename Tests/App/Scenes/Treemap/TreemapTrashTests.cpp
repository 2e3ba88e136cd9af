// The treemap on a real stage over real files and a Trash in a scratch
// folder: a tile held until it bursts, or dragged onto the Trash chip,
// leaves the map and its files go to the Trash; undo puts them back and
// the tile returns.
#include <gtest/gtest.h>

#include <algorithm>

#include "App/Scenes/SceneRegistry.hpp"
#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "App/Stage/StageInputRig.hpp"
#include "App/Stage/StageRig.hpp"
#include "Support/Scratch.hpp"

namespace tw::testing {
namespace {

// This centre is shared and not owned by a stage, so waiting for a count of 1 presumes that no
// entry is left from an earlier round.
VizUndoCenter& center() { return VizUndoCenter::shared(); }

// scratch/root: keep/ (x.bin, 300 bytes), a.bin (200), b.bin (100). In the
// plot (1, 1, 400, 300) keep's tile is the left half.
struct TrashStage {
  // Must stay the first member: rootPath is initialised from it, and being destroyed last it
  // outlives the stage that works on its files.
  ScratchTrashHome home;
  std::string rootPath = home.scratch() / "root";
  VizNodePtr keep, root;
  // The stage reads this through a lambda that captures `this`, so time passes only in frame() and
  // the struct must not be copied or moved once built.
  double now = 100;
  std::shared_ptr<VizStageBridge> bridge = std::make_shared<VizStageBridge>();
  std::shared_ptr<platform::Preferences> preferences = std::make_shared<platform::Preferences>("");
  std::unique_ptr<VizDebug> debug;
  FakeStageSurface surface;
  // Declared last so that it is destroyed first, while the surface and the debug object it was
  // given as raw pointers still exist.
  std::unique_ptr<VizStageCoordinator> stage;

  TrashStage() {
    ensureQtApp();
    makeDirs(rootPath + "/keep");
    writeFile(rootPath + "/keep/x.bin", 300);
    writeFile(rootPath + "/a.bin", 200);
    writeFile(rootPath + "/b.bin", 100);
    const auto file = [&](const std::string& relative, int64_t bytes, int depth) {
      // For a path without a slash rfind gives npos, and npos + 1 wraps to 0, so "a.bin" is kept
      // whole while "keep/x.bin" becomes "x.bin".
      return VizNode::make({.name = relative.substr(relative.rfind('/') + 1),
                            .path = rootPath + "/" + relative,
                            .bytes = bytes,
                            .isFile = true,
                            .depth = depth});
    };
    keep = VizNode::make(
        {.name = "keep", .path = rootPath + "/keep", .bytes = 300, .depth = 1, .children = {file("keep/x.bin", 300, 2)}});
    root = VizNode::make(
        {.name = "root", .path = rootPath, .bytes = 600, .children = {keep, file("a.bin", 200, 1), file("b.bin", 100, 1)}});

    debug = std::make_unique<VizDebug>(preferences);
    VizRendererFactories factories;
    registerScenes(factories);
    // Has to come before the factories are moved into the coordinator below.
    auto library = std::make_shared<GpuShaderLibrary>(factories.makeShaderLibrary());
    VizMetalContext metal{std::make_shared<RecordingGpuDevice>(*library), library, VizGPUTier::mac2};
    stage = std::make_unique<VizStageCoordinator>(root, metal, bridge, std::move(factories), [this] { return now; });
    stage->setInputSettings(preferences, debug.get());
    stage->setScene(VizSceneID::treemap);
    // 409 × 302 leaves a plot of 400 × 300, in which keep, with 300 of the 600 bytes, takes the
    // left half.
    surface.setSize(409, 302);
    stage->setSurface(&surface);
    stage->drawableSizeWillChange(surface.drawable);
    // Gives the tests a map already laid out, with its pills on the bridge, before their first
    // step.
    frame();
  }

  // The clock moves first, so the hold and the drawing both see the new time.
  void frame(double seconds = 1.0 / 60) {
    now += seconds;
    stage->tickHold();  // as the stage view does before each frame
    stage->draw();
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  // The cast is to a reference, so a renderer of another type throws instead of giving null.
  TreemapRenderer& map() { return dynamic_cast<TreemapRenderer&>(*stage->existingRenderer(VizSceneID::treemap)); }
  // Compares node pointers, so another node with the same path would not count.
  bool shows(const VizNodePtr& node) {
    const std::vector<TMCell>& cells = map().cur();
    return std::any_of(cells.begin(), cells.end(), [&](const TMCell& c) { return c.node == node; });
  }
};

TEST(TreemapTrash, TheTilesPillsAndTheOpenSheetsTitleReachTheMapScreen) {
  TrashStage s;
  const std::vector<VizLabel>& pills = s.bridge->frame().labels();
  ASSERT_EQ(pills.size(), 3u);
  EXPECT_EQ(pills[0].text, "keep");
  EXPECT_EQ(pills[0].node.lock(), s.keep);
  // Copied out before more frames run, since `pills` is only a reference into the bridge's frame.
  const int64_t keepPill = pills[0].id;
  EXPECT_FALSE(s.bridge->frame().glassEtch());

  // Its row hovered in the ledger, keep's sheet opens and is etched with
  // its name; the tile's own pill gives way to the sheet's.
  s.stage->setLedgerHover(s.keep);
  // Enough frames for the sheet to open fully, which the etch's `open` of 1 confirms.
  s.frames(14);
  const std::optional<VizGlassEtch>& etch = s.bridge->frame().glassEtch();
  ASSERT_TRUE(etch);
  EXPECT_EQ(etch->text, "keep");
  EXPECT_EQ(etch->ownerID, keepPill);
  EXPECT_FLOAT_EQ(etch->open, 1);
  for (const VizLabel& l : s.bridge->frame().labels()) EXPECT_NE(l.id, keepPill);
}

// Both gestures differ only in how the tile leaves the map; from the wait on the undo count
// onwards they share the same checks.
TEST(TreemapTrash, AHeldOrDraggedTileGoesToTheTrashAndUndoBringsItBack) {
  enum class Gesture { hold, drag };
  for (const Gesture gesture : {Gesture::hold, Gesture::drag}) {
    SCOPED_TRACE(gesture == Gesture::hold ? "hold" : "drag");
    TrashStage s;
    ASSERT_TRUE(s.shows(s.keep));
    // The centre of keep's tile (1, 1, 200, 300).
    const QPointF onKeep(101, 151);
    s.bridge->trashFrame = QRectF(330, 250, 40, 40);

    if (gesture == Gesture::hold) {
      s.preferences->setBoolean("tw.gesture.longClickDelete", true);
      s.stage->pointerDown(onKeep);
      s.frame(0.5);
      s.frame(0.5);  // 1 s into the hold: charged, its front on the way
      ASSERT_TRUE(s.map().charge());
      EXPECT_EQ(s.map().charge()->node, s.keep);
      EXPECT_GT(s.map().charge()->k, 0.2f);
      EXPECT_LT(s.map().charge()->k, 0.5f);
      // At most 2 s more of holding. The bound turns a hold that never fires into a failed
      // assertion rather than an endless loop.
      for (int i = 0; i < 20 && !s.map().fire(); ++i) s.frame(0.1);
      ASSERT_TRUE(s.map().fire());
      EXPECT_EQ(s.map().fire()->node, s.keep);
      EXPECT_TRUE(s.shows(s.keep)) << "the node leaves once the burst has run";
      for (int i = 0; i < 40 && s.map().fire(); ++i) s.frame(1.0 / 15);
      EXPECT_FALSE(s.map().fire());
      // The button is released only after the burst, so the hold completes with the pointer still
      // down.
      s.stage->pointerUp(onKeep);
    } else {
      s.stage->pointerDown(onKeep);
      // 19 points of travel turn the press into a drag. Unlike a held tile, a dragged one leaves
      // the cells at once, before anything reaches the Trash.
      s.stage->pointerDragged(QPointF(120, 151));
      ASSERT_TRUE(s.map().drag());
      EXPECT_FALSE(s.shows(s.keep)) << "the others close the gap";
      // The centre of the Trash chip's frame set above.
      s.stage->pointerDragged(QPointF(350, 270));
      EXPECT_TRUE(s.bridge->dragOverTrash());
      s.frames(10);
      s.stage->pointerUp(QPointF(350, 270));
      ASSERT_TRUE(s.map().poof());
      EXPECT_FALSE(s.map().drag());
    }

    // The move to the Trash is awaited, not assumed done when the gesture ends.
    ASSERT_TRUE(waitUntil([] { return center().count() == 1; }));
    EXPECT_FALSE(hasChild(s.root, s.keep));
    // The map needs a frame to take up the changed tree, here and again after the undo.
    s.frame();
    EXPECT_FALSE(s.shows(s.keep));
    // The fixture holds its own reference to keep, so its path can still be read after the tree
    // has dropped the node.
    EXPECT_FALSE(exists(s.keep->path));
    EXPECT_TRUE(exists(s.home.trashed("keep/x.bin")));

    ASSERT_TRUE(center().undo());
    ASSERT_TRUE(waitUntil([&] { return hasChild(s.root, s.keep); }));
    EXPECT_TRUE(exists(s.rootPath + "/keep/x.bin"));
    EXPECT_FALSE(exists(s.home.trashed("keep")));
    s.frame();
    // The tile returns with the same node object, not one rebuilt from the restored files.
    EXPECT_TRUE(s.shows(s.keep));
  }
}

}  // namespace
}  // namespace tw::testing
