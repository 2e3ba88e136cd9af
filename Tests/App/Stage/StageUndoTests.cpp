// The app's undo stack, the notes of a failed Trash or put-back, the real
// paths a node stands for, and the file manager request.
#include <gtest/gtest.h>

#include <QAction>
#include <QStringList>

#include "App/Platform/FinderGetInfo.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizTrashWorker.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Stage/VizUndoRecord.hpp"

namespace tw::testing {
namespace {

// Builds a step from its name, a check whether it can still be undone, and the undo itself, which
// appends the name to ran. The flag is shared, so a test can kill a step after registering it;
// without a flag the step stays alive. ran is held by reference and must exist whenever a step is
// undone.
VizUndoStep step(const std::string& name, std::vector<std::string>& ran, std::shared_ptr<bool> live = nullptr) {
  return VizUndoStep{name, [live] { return !live || *live; }, [&ran, name] { ran.push_back(name); }};
}

TEST(StageUndoCenter, UndoesEachStepOnceNewestFirstAndKeepsAtMost64) {
  VizUndoCenter center;
  std::vector<std::string> ran;
  int published = 0;
  QObject::connect(&center, &VizUndoCenter::topNameChanged, [&] { ++published; });

  // Of s0 to s69 the newest 64 stay, so s0 to s5 fall off the bottom. The top name changes with
  // each push, also once the stack is full, hence 70 signals.
  for (int i = 0; i < 70; ++i) center.registerStep(step("s" + std::to_string(i), ran));
  EXPECT_EQ(center.count(), VizUndoCenter::kMaxSteps);
  EXPECT_EQ(center.topName(), "s69");
  EXPECT_EQ(published, 70);

  ASSERT_TRUE(center.undo());
  ASSERT_TRUE(center.undo());
  EXPECT_EQ(ran, (std::vector<std::string>{"s69", "s68"}));
  EXPECT_EQ(center.count(), 62);
  EXPECT_FALSE(center.stack().canRedo()) << "steps have no redo";
  // undo() returns false on an empty stack, which ends the loop.
  while (center.undo()) {
  }
  EXPECT_EQ(ran.back(), "s6") << "the six oldest were forgotten";
  EXPECT_EQ(center.topName(), std::nullopt);
  EXPECT_FALSE(center.undo());
}

TEST(StageUndoCenter, PruneDropsDeadStepsAndKeepsTheOrderOfTheRest) {
  VizUndoCenter center;
  std::vector<std::string> ran;
  auto alive = std::make_shared<bool>(true);
  center.registerStep(step("old", ran));
  center.registerStep(step("dies", ran, alive));
  center.registerStep(step("new", ran));
  // With every step alive, pruning must remove nothing.
  center.prune();
  EXPECT_EQ(center.count(), 3);

  *alive = false;
  // The dead step lies between two live ones, so removing it has to reach below the top without
  // running or reordering the others.
  center.prune();
  EXPECT_EQ(center.count(), 2);
  while (center.undo()) {
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"new", "old"}));
}

TEST(StageUndoCenter, ClearForgetsEveryStepWithoutUndoingAnyAndAnnouncesOnlyWhenThereWasOne) {
  ensureQtApp();
  VizUndoCenter center;
  std::vector<std::string> ran;
  int published = 0;
  QObject::connect(&center, &VizUndoCenter::topNameChanged, [&] { ++published; });
  // The action belongs to the underlying Qt stack and is enabled only while that stack can undo.
  // It shows that clear() empties the stack itself and not just the centre's own count and name.
  QAction* undo = center.stack().createUndoAction(&center, QStringLiteral("Undo"));

  center.clear();
  EXPECT_EQ(published, 0) << "an empty stack is left alone";

  center.registerStep(step("first", ran));
  center.registerStep(step("second", ran));
  ASSERT_TRUE(undo->isEnabled());
  // Forgets the signals of the two registrations, so the count below belongs to clear() alone: two
  // steps go, one signal comes.
  published = 0;
  center.clear();
  EXPECT_EQ(center.count(), 0);
  EXPECT_EQ(center.topName(), std::nullopt);
  EXPECT_EQ(published, 1);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_FALSE(center.stack().canRedo());
  EXPECT_FALSE(center.undo());
  EXPECT_TRUE(ran.empty()) << "clearing undoes nothing";

  // A cleared stack must accept and undo new steps as before.
  center.registerStep(step("after", ran));
  EXPECT_EQ(center.topName(), "after");
  ASSERT_TRUE(center.undo());
  EXPECT_EQ(ran, std::vector<std::string>{"after"});
}

TEST(StageUndoCenter, FailureNoteAnnouncesOnlyChanges) {
  VizUndoCenter center;
  int announced = 0;
  QObject::connect(&center, &VizUndoCenter::failureNoteChanged, [&] { ++announced; });
  // The first call goes from no note to "x", the second changes nothing and the third removes the
  // note, which makes two signals.
  center.setFailureNote("x");
  center.setFailureNote("x");
  center.setFailureNote(std::nullopt);
  EXPECT_EQ(announced, 2);
}

TEST(StageTrashNotes, WordTheFirstFailure) {
  TrashBatchResult failed;
  failed.failed = {{"/r/Big.mov", "R"}, {"/r/other", "S"}};
  // Keeps the failed items beside the denied one, to show that the permission wording wins over
  // the first item's reason.
  TrashBatchResult denied = failed;
  denied.permissionDenied = {"/r/root-owned"};
  struct Case {
    TrashBatchResult result;
    // The number in the note comes from here and not from the length of the failed list: two
    // failures with 1 stuck read "1 item". With 0 there is no note even though failures are
    // listed, and with an empty result the note gives no reason.
    int stuck;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {failed, 0, std::nullopt},
      {failed, 2, "2 items couldn't be moved to the Trash: Big.mov \u2014 R"},
      {failed, 1, "1 item couldn't be moved to the Trash: Big.mov \u2014 R"},
      {denied, 1,
       "1 item couldn't be moved to the Trash \u2014 root-owned items need the cleanup plan, which can erase them "
       "with administrator rights."},
      {TrashBatchResult{}, 3, "3 items couldn't be moved to the Trash."},
  };
  for (const Case& c : cases) EXPECT_EQ(vizTrashFailureNote(c.result, c.stuck), c.note);

  // This note counts the failed list itself. With three entries it names the first and sums up the
  // rest as 3 - 1 = 2 more.
  TrashPutBackResult back;
  EXPECT_EQ(vizPutBackFailureNote(back), std::nullopt);
  back.failed = {{"/r/a.bin", "no longer in the Trash"}};
  EXPECT_EQ(vizPutBackFailureNote(back), "1 item couldn't be put back: a.bin \u2014 no longer in the Trash");
  back.failed.push_back({"/r/b.bin", "x"});
  back.failed.push_back({"/r/c.bin", "y"});
  EXPECT_EQ(vizPutBackFailureNote(back),
            "3 items couldn't be put back: a.bin \u2014 no longer in the Trash (and 2 more)");
}

TEST(StageUndoRecord, RealPathsAndWhatComesBack) {
  // Cuts off the three characters of "/r/" to get the name, so the path must start with that
  // prefix.
  const auto file = [](const std::string& path, int64_t bytes) {
    return VizNode::make({.name = path.substr(3), .path = path, .bytes = bytes, .isFile = true, .depth = 2});
  };
  VizNodePtr a = file("/r/a", 10), b = file("/r/b", 20);
  VizNodePtr unlisted = VizNode::make({.name = "unlisted space",
                                       .path = "/r",
                                       .bytes = 5,
                                       .isFile = true,
                                       .depth = 2,
                                       .syntheticKind = VizSyntheticKind::unlistedSpace});
  // The children's order matters below: the real paths come out in the same order, b before a. The
  // bytes are their sum, 20 + 10 + 5 = 35.
  VizNodePtr loose = VizNode::make({.name = "loose files",
                                    .path = "/r",
                                    .bytes = 35,
                                    .isFile = true,
                                    .depth = 1,
                                    .syntheticKind = VizSyntheticKind::looseFiles,
                                    .children = {b, a, unlisted}});
  VizNodePtr folder = VizNode::make({.name = "r", .path = "/r", .bytes = 35, .children = {loose}});

  EXPECT_EQ(vizBinRealPaths(*folder), std::vector<std::string>{"/r"});
  // The loose files node carries its folder's path, "/r", so returning that would stand for the
  // whole folder. It answers with its files' paths instead, and unlisted space has none to give.
  EXPECT_EQ(vizBinRealPaths(*loose), (std::vector<std::string>{"/r/b", "/r/a"}));
  EXPECT_TRUE(vizBinRealPaths(*unlisted).empty());

  // The folder stands for "/r" itself, so a single file inside it does not count as the folder
  // coming back.
  EXPECT_FALSE(vizKeepRestored(folder, {"/r/a"}));
  EXPECT_TRUE(vizKeepRestored(folder, {"/r"}));
  // Only a returned, so b is dropped from the children while the unlisted space stays. That leaves
  // 10 + 5 = 15 bytes, and the parent folder loses the same 20.
  EXPECT_TRUE(vizKeepRestored(loose, {"/r/a"}));
  EXPECT_EQ(loose->children(), (VizNodes{a, unlisted}));
  EXPECT_EQ(loose->bytes, 15);
  EXPECT_EQ(folder->bytes, 15);
  // b was removed by the call before, so its path no longer matches any child.
  EXPECT_FALSE(vizKeepRestored(loose, {"/r/b"})) << "nothing real came back";

  // The record keeps the parent and the index, which is what an undo needs to put the node back in
  // its old place. The second removal finds nothing to take out and gives no record.
  const std::optional<VizUndoRecord> record = vizRemoveNode(loose);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->parent, folder);
  EXPECT_EQ(record->index, 0);
  EXPECT_FALSE(vizRemoveNode(loose).has_value());
}

TEST(StageFileManager, AsksTheFreedesktopFileManagerForTheItemsProperties) {
  // request() only builds the message, so its parts can be checked without a bus.
  const QDBusMessage message = FinderGetInfo::request("ShowItemProperties", "/home/me/a b#.txt");
  EXPECT_EQ(message.service(), "org.freedesktop.FileManager1");
  EXPECT_EQ(message.path(), "/org/freedesktop/FileManager1");
  EXPECT_EQ(message.interface(), "org.freedesktop.FileManager1");
  EXPECT_EQ(message.member(), "ShowItemProperties");
  ASSERT_EQ(message.arguments().size(), 2);
  // The path goes out as a file URI, with the space as %20 and the hash sign as %23. An unescaped
  // hash sign would start a fragment and cut the file name short.
  EXPECT_EQ(message.arguments()[0].toStringList(), QStringList{"file:///home/me/a%20b%23.txt"});
  EXPECT_EQ(message.arguments()[1].toString(), "");
  // With or without a file manager on the bus, asking returns at once.
  ensureQtApp();
  // There is no result to check; the test passes if the call comes back without throwing or
  // crashing.
  FinderGetInfo::show("/nonexistent/item");
}

}  // namespace
}  // namespace tw::testing
