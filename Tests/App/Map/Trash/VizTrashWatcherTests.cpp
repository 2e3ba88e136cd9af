// The Trash watcher over a scratch data home: full and empty as entries come
// and go, and still watching after the Trash folder is removed, moved away
// or made for the first time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "App/Map/Trash/VizTrashWatcher.hpp"
#include "App/QtTestApp.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;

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
