// Nodes the results review cleaned itself leave the map and come back
// without the Trash; an animated deletion finishes once.
#include <gtest/gtest.h>

#include "App/Stage/StageInputRig.hpp"
#include "App/Stage/VizDeleteGesture.hpp"

namespace tw::testing {
namespace {

// root/dir (drill root) holds files f0..f5 of 10, 60, 30, 50, 20, 40 bytes;
// "out" lies outside the drill root.
struct CleanedTree {
  // Kept in creation order, which is also the order of dir's children. The tests compare against
  // this list to see that restored nodes return to their old positions.
  VizNodes files;
  VizNodePtr dir, out, root;

  CleanedTree() {
    // The sizes add up to 210 for dir, and with the 500 of "out" the root holds 710. No two files
    // are equal in size, so the order by size is unambiguous.
    const int64_t sizes[] = {10, 60, 30, 50, 20, 40};
    for (int i = 0; i < 6; ++i) {
      files.push_back(VizNode::make({.name = "f" + std::to_string(i),
                                     .path = "/nonexistent/r/dir/f" + std::to_string(i),
                                     .bytes = sizes[i],
                                     .isFile = true,
                                     .depth = 2}));
    }
    dir = VizNode::make({.name = "dir", .path = "/nonexistent/r/dir", .bytes = 210, .depth = 1, .children = files});
    out = VizNode::make({.name = "out", .path = "/nonexistent/r/out", .bytes = 500, .isFile = true, .depth = 1});
    root = VizNode::make({.name = "r", .path = "/nonexistent/r", .bytes = 710, .children = {out, dir}});
  }
};

TEST(StageCleanedNodes, AnimatesTheFourLargestInTurnThenTakesTheRestAndPutsThemBack) {
  CleanedTree t;
  InputRig rig(t.root);
  VizStageCoordinator& stage = *rig.stage;
  stage.drill(t.dir);
  VizNodes nodes = t.files;
  nodes.push_back(t.out);

  std::optional<std::vector<VizUndoRecord>> records;
  stage.commitCleanedNodes(nodes, [&](std::vector<VizUndoRecord> r) { records = std::move(r); });
  EXPECT_TRUE(stage.holdFiring());
  // One animation at a time, largest first.
  std::vector<std::string> order;
  // Each pass finishes the pending animation, which lets the next one start, and the loop ends
  // when none is left. The last recorded call names the node being animated.
  while (!rig.record->fires.empty()) {
    order.push_back(rig.record->calls.back());
    rig.finishFires();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"delFire f1", "delFire f3", "delFire f5", "delFire f2"}));
  ASSERT_TRUE(records.has_value());
  EXPECT_FALSE(stage.holdFiring());
  // The four animated nodes come first: 60, 50, 40 and 30 bytes. The others follow in the order
  // they were passed in: f0, f4, then "out", which is the largest of all but lies outside the
  // drill root and gets no animation.
  ASSERT_EQ(records->size(), 7u);
  EXPECT_EQ((*records)[0].node, t.files[1]);
  EXPECT_EQ((*records)[4].node, t.files[0]);
  EXPECT_EQ((*records)[6].node, t.out);
  EXPECT_TRUE(t.dir->children().empty());
  // The removed sizes are taken off the ancestors too: 710 - 210 - 500 = 0.
  EXPECT_EQ(t.root->bytes, 0);

  stage.restoreCleanedNodes(*records);
  EXPECT_EQ(t.dir->children(), t.files) << "every node back at its old place";
  EXPECT_EQ(t.root->children(), (VizNodes{t.out, t.dir}));
  EXPECT_EQ(t.root->bytes, 710);
  EXPECT_EQ(rig.record->restoreFires, 7);
}

TEST(StageCleanedNodes, CommittingTheDrillRootMovesTheViewOutFirst) {
  CleanedTree t;
  InputRig rig(t.root);
  rig.stage->drill(t.dir);
  rig.stage->commitCleanedNodes({t.dir}, [](std::vector<VizUndoRecord>) {});
  // Checked before the animation is finished, because the view must already stand on the parent
  // while its old root is being removed.
  EXPECT_EQ(rig.stage->drillRoot(), t.root);
  EXPECT_EQ(rig.record->calls, std::vector<std::string>{"delFire dir"});
  rig.finishFires();
  EXPECT_FALSE(hasChild(t.root, t.dir));
}

TEST(StageCleanedNodes, AnAnimatedDeletionFinishesOnceAndTellsTheHint) {
  // Unlike the tests above, this one deletes a real file, so it needs a scratch home whose Trash
  // can take it.
  ScratchTrashHome home;
  const std::string rootPath = home.scratch() / "r";
  makeDirs(rootPath);
  writeFile(rootPath + "/x.bin", 10);
  VizNodePtr file =
      VizNode::make({.name = "x.bin", .path = rootPath + "/x.bin", .bytes = 10, .isFile = true, .depth = 1});
  VizNodePtr root = VizNode::make({.name = "r", .path = rootPath, .bytes = 10, .children = {file}});
  InputRig rig(root);

  rig.stage->deleteAnimated(file);
  ASSERT_EQ(rig.record->fires.size(), 1u);
  EXPECT_TRUE(hasChild(root, file));
  EXPECT_FALSE(rig.stage->deleteDirect(file)) << "refused while the animation runs";
  // Copied out of the list so that it can be called twice whatever the first call does to the
  // list. The second call must do nothing, and the undo count of exactly one confirms it.
  auto fire = rig.record->fires.front();
  fire();
  fire();
  EXPECT_FALSE(hasChild(root, file));
  EXPECT_FALSE(rig.stage->holdFiring());
  ASSERT_TRUE(waitUntil([] { return VizUndoCenter::shared().count() == 1; }));

  // The hint hears of a gesture until it was shown.
  int heard = 0;
  QObject::connect(&VizDeleteGestureNotifier::shared(), &VizDeleteGestureNotifier::deleteGestureUsed, [&] { ++heard; });
  VizDeleteGesture::used(*rig.preferences);
  rig.preferences->setBoolean(VizDeleteGesture::kHintShownKey, true);
  VizDeleteGesture::used(*rig.preferences);
  EXPECT_EQ(heard, 1);
  // The notifier is shared and outlives this test, while the connected lambda refers to a local
  // counter. Without the disconnect, a later gesture would write to a dead variable.
  QObject::disconnect(&VizDeleteGestureNotifier::shared(), nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace tw::testing
