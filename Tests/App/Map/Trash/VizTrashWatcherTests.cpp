// The Trash watcher over a scratch data home: full and empty as entries come
// and go, and still watching after the Trash folder is removed, moved away
// or made for the first time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "App/Map/Trash/VizTrashWatcher.hpp"
#include "App/QtTestApp.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = tw::testing::kWaitLimitMs;

// Waits for the watcher to reach `empty`; a change already made counts.
bool settlesAt(VizTrashWatcher& watcher, bool empty) {
  return testing::pumpUntil([&] { return watcher.isEmpty() == empty; }, kWaitMs);
}

TEST(VizTrashWatcher, FollowsTheFolderAndSurvivesItsRemovalAndReplacement) {
  testing::ensureQtApp();
  testing::ScratchDir home;
  const std::string trash = home / "Trash";
  const std::string files = trash + "/files";

  // No Trash yet: empty, with the data home watched for its creation.
  VizTrashWatcher watcher(files);
  EXPECT_TRUE(watcher.isEmpty());
  EXPECT_EQ(watcher.watchedFolders(), std::vector<std::string>{home.path()});

  fs::create_directories(files);
  testing::writeFile(files + "/report.pdf", 10);
  EXPECT_TRUE(settlesAt(watcher, false)) << "first trashed item";

  fs::remove(files + "/report.pdf");
  EXPECT_TRUE(settlesAt(watcher, true)) << "emptied";

  // A hidden entry counts.
  testing::writeFile(files + "/.hidden", 1);
  EXPECT_TRUE(settlesAt(watcher, false)) << "hidden entry";

  // The folder removed whole, then made again.
  fs::remove_all(files);
  EXPECT_TRUE(settlesAt(watcher, true)) << "folder removed";
  fs::create_directories(files);
  testing::writeFile(files + "/again.txt", 3);
  EXPECT_TRUE(settlesAt(watcher, false)) << "folder made again";

  // Replaced in one step: the old folder moved away, an empty one moved in.
  fs::create_directories(trash + "/fresh");
  fs::rename(files, trash + "/old");
  fs::rename(trash + "/fresh", files);
  EXPECT_TRUE(settlesAt(watcher, true)) << "replaced by an empty folder";
  testing::writeFile(trash + "/old/ignored.txt", 3);  // the old folder is no longer ours
  testing::writeFile(files + "/new.txt", 3);
  EXPECT_TRUE(settlesAt(watcher, false)) << "the new folder is watched";
  fs::remove(files + "/new.txt");
  EXPECT_TRUE(settlesAt(watcher, true));
}

// Each change in and around the Trash wakes the watcher once and lists the
// folder at most once, and then the watcher rests: re-arming a lost watch
// drops the old one, whose IN_IGNORED must not wake it again. After each
// change the event loop is turned over many times without waiting, so a
// watcher that keeps waking itself is caught on every turn.
TEST(VizTrashWatcher, WakesOncePerChangeAndThenRests) {
  testing::ensureQtApp();
  testing::ScratchDir home;
  const std::string trash = home / "Trash";
  const std::string files = trash + "/files";
  VizTrashWatcher watcher(files);
  ASSERT_EQ(watcher.listings(), 1);

  struct Change {
    const char* what;
    std::function<void()> make;
    int64_t listings;  // 1: the folder is read again; 0: an unrelated name
    bool empty;
    std::vector<std::string> watched;
  };
  const std::vector<std::string> atFiles{files, trash};
  const std::vector<std::string> atTrash{trash};
  const std::vector<std::string> atHome{home.path()};
  const Change changes[] = {
      {"a file beside the missing Trash", [&] { testing::writeFile(home / "recently-used.xbel", 5); }, 0, true,
       atHome},
      {"the Trash made with its first item",
       [&] {
         fs::create_directories(files);
         testing::writeFile(files + "/report.pdf", 10);
       },
       1, false, atFiles},
      {"the info folder beside it", [&] { fs::create_directories(trash + "/info"); }, 0, false, atFiles},
      {"an item moved in", [&] {
         testing::writeFile(trash + "/info/photo.jpg", 4);
         fs::rename(trash + "/info/photo.jpg", files + "/photo.jpg");
       },
       1, false, atFiles},
      {"both items taken out",
       [&] {
         fs::remove(files + "/report.pdf");
         fs::remove(files + "/photo.jpg");
       },
       1, true, atFiles},
      {"the folder removed", [&] { fs::remove(files); }, 1, true, atTrash},
      {"the folder made again", [&] { fs::create_directories(files); }, 1, true, atFiles},
      {"an item in the new folder", [&] { testing::writeFile(files + "/again.txt", 3); }, 1, false, atFiles},
      {"the folder replaced by an empty one",
       [&] {
         fs::create_directories(trash + "/fresh");
         fs::rename(files, trash + "/old");
         fs::rename(trash + "/fresh", files);
       },
       1, true, atFiles},
      {"the old folder changed and moved on",
       [&] {
         testing::writeFile(trash + "/old/ignored.txt", 3);
         fs::rename(trash + "/old", trash + "/older");
       },
       0, true, atFiles},
      {"the whole Trash removed", [&] { fs::remove_all(trash); }, 1, true, atHome},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const int64_t wakeups = watcher.wakeups();
    const int64_t listings = watcher.listings();
    change.make();
    ASSERT_TRUE(testing::pumpUntil([&] { return watcher.wakeups() > wakeups; }, kWaitMs));
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(watcher.wakeups(), wakeups + 1);
    EXPECT_EQ(watcher.listings(), listings + change.listings);
    EXPECT_EQ(watcher.isEmpty(), change.empty);
    EXPECT_EQ(watcher.watchedFolders(), change.watched);
  }
}

TEST(VizTrashWatcher, UnreadableOrMissingTrashLooksEmpty) {
  testing::ensureQtApp();
  testing::ScratchDir home;
  EXPECT_TRUE(VizTrashWatcher::folderIsEmpty(home / "missing"));
  testing::writeFile(home / "plain", 4);
  EXPECT_TRUE(VizTrashWatcher::folderIsEmpty(home / "plain")) << "a file is no folder";
  VizTrashWatcher none{std::string()};
  EXPECT_TRUE(none.isEmpty());
  EXPECT_TRUE(none.watchedFolders().empty());
}

TEST(VizTrashWatcher, DefaultPathIsTheHomeTrashFilesFolder) {
  testing::ScratchDir home;
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  EXPECT_EQ(VizTrashWatcher::defaultPath(), home / "Trash/files");
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace tw
