// Put-back while another process swaps a folder on the way to the former
// path for a link that leads out of the tree, and back again.
#include "Platform/FreedesktopTrash.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;
using testing::entryExists;
using testing::readText;
using testing::writeText;

TEST(FreedesktopTrashRace, PutBackNeverLandsBeyondAFolderSwappedForALink) {
  constexpr int kRounds = 300;
  testing::ScratchDir scratch;
  const std::string root = fs::canonical(scratch.path()).string();
  const std::string scan = root + "/scan";
  const std::string folder = scan + "/dir";
  const std::string spare = scan + "/dir.swap";
  const std::string outside = root + "/outside";
  testing::makeDirs(folder);
  testing::makeDirs(outside);
  ASSERT_EQ(::symlink(outside.c_str(), spare.c_str()), 0);

  const FreedesktopTrash trash(root + "/data/Trash");
  const auto when = std::chrono::system_clock::from_time_t(1715950000);
  std::vector<std::string> locations;
  for (int i = 0; i < kRounds; ++i) {
    const std::string item = folder + "/item" + std::to_string(i);
    writeText(item, std::to_string(i));
    const TrashMoveResult moved = trash.moveToTrash(item, when);
    ASSERT_TRUE(moved.ok()) << moved.description;
    locations.push_back(moved.location);
  }

  // Each exchange is atomic: "dir" is always either the folder or the link.
  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!done.load()) {
      if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  std::vector<int> results;
  for (int i = 0; i < kRounds; ++i) {
    results.push_back(FreedesktopTrash::restore(locations[i], folder + "/item" + std::to_string(i)));
  }
  done = true;
  swapper.join();
  if (swaps.load() % 2 != 0) {
    ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE), 0);
  }
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(folder)));

  // Every item is either back in the real folder and reported so, or
  // reported failed and still in the Trash with its record.
  int restored = 0;
  std::vector<int> wrong;
  for (int i = 0; i < kRounds; ++i) {
    const std::string item = folder + "/item" + std::to_string(i);
    const bool back = readText(item) == std::to_string(i) && !entryExists(locations[i]);
    const bool kept = readText(locations[i]) == std::to_string(i) &&
                      FreedesktopTrash::recordedOriginal(locations[i]) == item && !entryExists(item);
    if (results[i] == 0 ? back : kept) {
      restored += results[i] == 0;
    } else {
      wrong.push_back(i);
    }
  }
  RecordProperty("restored", restored);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " items misreported, the first is item" << wrong.front();
  size_t strays = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside)) ++strays;
  EXPECT_EQ(strays, 0u) << "landed outside the tree; " << restored << " of " << kRounds << " restored";
}

}  // namespace
}  // namespace tw::platform
