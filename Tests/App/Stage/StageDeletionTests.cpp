// Deletion on the stage with real files and a real Trash in a scratch
// folder: what leaves the map, what reaches the Trash, what is counted,
// reported and undone, also after the stage is gone.
#include <gtest/gtest.h>

#include <QTimer>

#include "App/Stage/StageInputRig.hpp"
#include "App/Tree/VizNode.hpp"
#include "Support/Scratch.hpp"

namespace tw::testing {
namespace {

// Checks deletion against real files: a test deletes nodes through the stage or its bridge, looks
// at the map straight away, then turns the event loop until the background move shows up in the
// undo center as a step or a failure note. DeletionStage builds the files and a matching node
// tree, so a test can compare disk, map and byte counter. The undo center is shared by the whole
// process, so the scratch Trash home empties it before and after a test; without that, the waits
// on its step count would see leftovers.
VizUndoCenter& center() { return VizUndoCenter::shared(); }

// scratch/root: keep/ (x.bin, 300 bytes) and the loose files a.bin (100)
// and b.bin (200), plus the listed loose files the test names that are not
// on disk (any more).
struct DeletionStage {
  // Must stay the first member: rootPath is built from it, and members go in reverse order, so the
  // stage is gone before the environment variable is put back.
  ScratchTrashHome home;
  std::string rootPath = home.scratch() / "root";
  VizNodePtr keepFile, keep, a, b, loose, root;
  std::unique_ptr<InputRig> rig;

  explicit DeletionStage(const std::vector<std::string>& vanished = {}) {
    ensureQtApp();
    makeDirs(rootPath + "/keep");
    writeFile(rootPath + "/keep/x.bin", 300);
    writeFile(rootPath + "/a.bin", 100);
    writeFile(rootPath + "/b.bin", 200);
    keepFile = fileNode("keep/x.bin", 300, 2);
    keep =
        VizNode::make({.name = "keep", .path = rootPath + "/keep", .bytes = 300, .depth = 1, .children = {keepFile}});
    a = fileNode("a.bin", 100, 2);
    b = fileNode("b.bin", 200, 2);
    VizNodes files{b, a};
    // These names get a node of 50 bytes but no file, so moving them to the Trash has to fail.
    for (const std::string& name : vanished) files.push_back(fileNode(name, 50, 2));
    // Keeps the totals in step with the children: with one vanished name the collection holds 300
    // + 50 = 350 bytes and the root 650.
    const auto looseBytes = static_cast<int64_t>(300 + 50 * vanished.size());
    loose = VizNode::make({.name = "loose files",
                           .path = rootPath,
                           .bytes = looseBytes,
                           .isFile = true,
                           .depth = 1,
                           .syntheticKind = VizSyntheticKind::looseFiles,
                           .children = files});
    root = VizNode::make({.name = "root", .path = rootPath, .bytes = 300 + looseBytes, .children = {keep, loose}});
    rig = std::make_unique<InputRig>(root);
  }

  VizNodePtr fileNode(const std::string& relative, int64_t bytes, int depth) const {
    // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so "a.bin" stays whole while
    // "keep/x.bin" becomes "x.bin".
    return VizNode::make({.name = relative.substr(relative.rfind('/') + 1),
                          .path = rootPath + "/" + relative,
                          .bytes = bytes,
                          .isFile = true,
                          .depth = depth});
  }

  VizStageBridge& bridge() { return *rig->bridge; }

  // Puts space that no listed file accounts for among the loose files.
  VizNodePtr addUnlistedSpace() {
    // The path is the root folder itself, so a deletion that went by path alone would take the
    // whole folder with it.
    VizNodePtr unlisted = VizNode::make({.name = "unlisted space",
                                         .path = rootPath,
                                         .bytes = 30,
                                         .isFile = true,
                                         .depth = 2,
                                         .syntheticKind = VizSyntheticKind::unlistedSpace});
    loose->insertChild(unlisted, 2);
    return unlisted;
  }
};

// Exactly one step: a batch that registered two would let the wait run into its time limit.
bool stepRegistered() { return center().count() == 1; }

TEST(StageDeletion, MovesTheItemsToTheTrashCountsThemAndUndoPutsThemBack) {
  DeletionStage s;
  const int64_t treeVersion = s.bridge().treeVersion();

  ASSERT_TRUE(s.rig->stage->deleteDirect(s.keep));
  // The map loses the node at once; the Trash has not reported yet.
  EXPECT_FALSE(hasChild(s.root, s.keep));
  // The ancestors' totals shrink along with the node: 600 - 300 = 300.
  EXPECT_EQ(s.root->bytes, 300);
  EXPECT_GT(s.bridge().treeVersion(), treeVersion);
  EXPECT_EQ(s.bridge().trashedBytes(), 0);

  ASSERT_TRUE(waitUntil(stepRegistered));
  EXPECT_FALSE(exists(s.keep->path));
  // The folder moves as one item, so its file keeps its place below it in the Trash.
  EXPECT_TRUE(exists(s.home.trashed("keep/x.bin")));
  EXPECT_EQ(s.bridge().trashedBytes(), 300);
  EXPECT_EQ(center().topName(), "Move to Trash");
  EXPECT_EQ(center().failureNote(), std::nullopt);

  ASSERT_TRUE(center().undo());
  // Waits for the node, not the file, so the checks that follow also require the disk to be
  // restored by the time the map shows the node again.
  ASSERT_TRUE(waitUntil([&] { return hasChild(s.root, s.keep); }));
  EXPECT_TRUE(exists(s.rootPath + "/keep/x.bin"));
  EXPECT_FALSE(exists(s.home.trashed("keep")));
  EXPECT_EQ(s.root->bytes, 600);
  EXPECT_EQ(s.bridge().trashedBytes(), 0);
  EXPECT_EQ(center().count(), 0) << "a step is undone once";
}

TEST(StageDeletion, AnItemTheTrashRefusesBringsItsNodeBackAndIsReported) {
  DeletionStage s({"gone.bin"});
  // Two children, keep and the loose files; compared again after the undo.
  const size_t rootChildren = s.root->children().size();

  ASSERT_TRUE(s.rig->stage->deleteDirect(s.loose));
  EXPECT_FALSE(hasChild(s.root, s.loose));
  // Waits for the note, not the step. The step count is asserted further down without another
  // wait, so the step has to be there once the note is.
  ASSERT_TRUE(waitUntil([] { return center().failureNote().has_value(); }));

  // The collection returns whole, counted nowhere; what did move can be undone.
  EXPECT_TRUE(hasChild(s.root, s.loose));
  // The nodes of a.bin and b.bin are back as well, although their files now lie in the Trash.
  EXPECT_EQ(s.loose->children().size(), 3u);
  EXPECT_EQ(s.bridge().trashedBytes(), 0);
  const std::string note = *center().failureNote();
  // rfind() with position 0 tests for a prefix; the reason after the dash is left open.
  EXPECT_EQ(note.rfind("1 item couldn't be moved to the Trash: gone.bin \u2014 ", 0), 0u) << note;
  // The alert says what failed: the move, not an undo.
  EXPECT_EQ(center().failureTitle(), "Couldn't move everything to the Trash");
  EXPECT_TRUE(exists(s.home.trashed("a.bin")));
  EXPECT_TRUE(exists(s.home.trashed("b.bin")));
  ASSERT_EQ(center().count(), 1);

  ASSERT_TRUE(center().undo());
  // The collection is already back in the map, so only the disk can show that this undo has
  // finished.
  ASSERT_TRUE(waitUntil([&] { return exists(s.a->path) && exists(s.b->path); }));
  // One more turn lets a late callback reach the map before the children are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(s.root->children().size(), rootChildren) << "the collection is not added a second time";
  // The partial move added nothing to the counter, so its undo must not take 300 off it either.
  EXPECT_EQ(s.bridge().trashedBytes(), 0);
}

TEST(StageDeletion, UndoBringsBackOnlyTheItemsThatCameOutOfTheTrash) {
  DeletionStage s;
  ASSERT_TRUE(s.rig->stage->deleteDirect(s.loose));
  ASSERT_TRUE(waitUntil(stepRegistered));
  EXPECT_EQ(s.bridge().trashedBytes(), 300);

  writeFile(s.a->path, 7);  // something new now lies where a.bin was
  ASSERT_TRUE(center().undo());
  ASSERT_TRUE(waitUntil([&] { return hasChild(s.root, s.loose); }));

  // The returning collection is cut down to what came back: a.bin loses its node, and the sizes
  // follow with 200 here and 300 + 200 = 500 at the root.
  EXPECT_EQ(s.loose->children(), VizNodes{s.b});
  EXPECT_EQ(s.loose->bytes, 200);
  EXPECT_EQ(s.root->bytes, 500);
  // Of the 300 bytes moved, 200 came back; a.bin's 100 still count because the file is still in
  // the Trash.
  EXPECT_EQ(s.bridge().trashedBytes(), 100);
  EXPECT_EQ(center().failureNote(), "1 item couldn't be put back: a.bin \u2014 something else is already at that path");
  EXPECT_EQ(center().failureTitle(), "Couldn't undo everything");
  EXPECT_TRUE(exists(s.home.trashed("a.bin")));
}

TEST(StageDeletion, NodesThatStandForNoFilesAreNeverCountedAsTrashed) {
  DeletionStage s;
  VizStageCoordinator& stage = *s.rig->stage;

  // Unlisted space is refused outright.
  const VizNodePtr unlisted = s.addUnlistedSpace();
  EXPECT_FALSE(stage.deleteDirect(unlisted));
  EXPECT_TRUE(hasChild(s.loose, unlisted));

  // A collection whose files were never read reads them, then moves them.
  const auto lazyLoose = [&](bool loads) {
    VizNodePtr node = VizNode::make({.name = "loose files",
                                     .path = s.rootPath + "/keep",
                                     .bytes = 300,
                                     .isFile = true,
                                     .depth = 2,
                                     .syntheticKind = VizSyntheticKind::looseFiles});
    node->installLazyChildren(1,
                              [&s, loads](VizNode::LoadCompletion done) {
                                // Answers from the event loop, so the load is still pending when
                                // deleteDirect returns.
                                QTimer::singleShot(0, [&s, loads, done] {
                                  if (loads) {
                                    done(VizNodes{s.fileNode("keep/x.bin", 300, 3)});
                                  } else {
                                    // No list at all stands for a failed read, unlike an empty
                                    // list.
                                    done(std::nullopt);
                                  }
                                });
                              },
                              {});
    // The collection takes the place of the x.bin node, so the same 300 bytes are not in the tree
    // twice.
    s.keep->removeChild(s.keepFile);
    s.keep->insertChild(node, 0);
    return node;
  };

  const VizNodePtr failing = lazyLoose(false);
  // True means only that the deletion was accepted; the read fails afterwards.
  ASSERT_TRUE(stage.deleteDirect(failing));
  ASSERT_TRUE(waitUntil([] { return center().failureNote().has_value(); }));
  // No file was ever read, so the note has no name to give.
  EXPECT_EQ(center().failureNote(), "1 item couldn't be moved to the Trash.");
  EXPECT_TRUE(hasChild(s.keep, failing));
  EXPECT_EQ(s.bridge().trashedBytes(), 0);
  EXPECT_EQ(center().count(), 0);
  EXPECT_TRUE(exists(s.keepFile->path));

  // Puts x.bin back first, because lazyLoose() starts by removing it from keep.
  s.keep->removeChild(failing);
  s.keep->insertChild(s.keepFile, 0);
  const VizNodePtr reading = lazyLoose(true);
  ASSERT_TRUE(stage.deleteDirect(reading));
  ASSERT_TRUE(waitUntil(stepRegistered));
  EXPECT_FALSE(exists(s.keepFile->path));
  // The file lies directly in the Trash: the collection stands for its files, not for the keep
  // folder whose path it carries.
  EXPECT_TRUE(exists(s.home.trashed("x.bin")));
  EXPECT_EQ(s.bridge().trashedBytes(), 300);
}

TEST(StageDeletion, TheCheckedNodesGoToTheTrashTogetherThroughTheBridge) {
  DeletionStage s;
  // Unlisted space is never deleted; it stays checked, as the bridge leaves
  // the set to the stage, whose tree bump forgets only what left the map.
  const VizNodePtr unlisted = s.addUnlistedSpace();
  s.bridge().checkAll({unlisted, s.keep, s.b});
  s.bridge().deleteChecked();
  EXPECT_FALSE(hasChild(s.root, s.keep));
  EXPECT_FALSE(hasChild(s.loose, s.b));
  EXPECT_TRUE(hasChild(s.loose, s.a));
  EXPECT_TRUE(hasChild(s.loose, unlisted));
  ASSERT_EQ(s.bridge().checkedNodes().size(), 1u);
  EXPECT_EQ(s.bridge().checkedNodes().count(unlisted.get()), 1u);

  ASSERT_TRUE(waitUntil(stepRegistered));
  EXPECT_TRUE(exists(s.home.trashed("keep/x.bin")));
  EXPECT_TRUE(exists(s.home.trashed("b.bin")));
  EXPECT_TRUE(exists(s.a->path));
  // keep and b.bin together: 300 + 200.
  EXPECT_EQ(s.bridge().trashedBytes(), 500);
  EXPECT_EQ(center().count(), 1) << "one batch, one step";

  // Without a stage nothing moves and the set stays as it is.
  s.rig->stage.reset();
  s.bridge().checkAll({s.a});
  s.bridge().deleteChecked();
  EXPECT_TRUE(exists(s.a->path));
  // The unlisted space from before is still checked, and a.bin joins it.
  EXPECT_EQ(s.bridge().checkedNodes().size(), 2u);
}

TEST(StageDeletion, UndoWorksAndReportsAfterTheStageIsGone) {
  DeletionStage s;
  // x.bin lies inside keep, which is in the same batch. It must not count twice: the total below
  // is 300 + 300 = 600, not 900.
  s.rig->stage->deleteBatch({s.keep, s.loose, s.keepFile});
  EXPECT_EQ(s.root->children().size(), 0u);
  ASSERT_TRUE(waitUntil(stepRegistered));
  EXPECT_TRUE(exists(s.home.trashed("keep/x.bin")));
  EXPECT_EQ(s.bridge().trashedBytes(), 600);

  s.rig->stage.reset();  // the map closed
  writeFile(s.a->path, 7);
  ASSERT_TRUE(center().undo());
  // With the stage gone the map cannot show the end of the undo, so the note has to.
  ASSERT_TRUE(waitUntil([] { return center().failureNote().has_value(); }));

  EXPECT_TRUE(exists(s.rootPath + "/keep/x.bin"));
  EXPECT_TRUE(exists(s.b->path));
  EXPECT_EQ(center().failureNote(), "1 item couldn't be put back: a.bin \u2014 something else is already at that path");
  EXPECT_EQ(s.root->children().size(), 0u) << "no stage, no tree to change";
}

}  // namespace
}  // namespace tw::testing
