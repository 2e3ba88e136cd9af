/*
 * Runs FolderChain over real folders in a scratch tree: walking down by single names and whole
 * paths, refusing what is not a plain folder, noticing later changes and taking back folders it
 * made. The two table tests open a chain first and then rearrange the tree behind it, so a right
 * answer has to come from the folders the chain holds, not from the path text alone. Walks answer
 * with an errno value, 0 for success. Scratch roots are made canonical because a link anywhere on
 * the way would be refused.
 */
#include "Platform/FolderChain.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;
using tw::testing::ScratchDir;

TEST(FolderChain, WalksOnlyRealFoldersAndLeavesTheChainAsItWasOnAFailure) {
  ScratchDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  tw::testing::makeDirs(root + "/a/b");
  // The link leads to "b", a real folder beside it, so its refusal can only come from being a link
  // and not from a missing target.
  ASSERT_EQ(::symlink("b", (root + "/a/alias").c_str()), 0);
  // Opening a FIFO for reading normally waits for a writer, so a walk that opened it as if it were
  // a file could hang here instead of answering ENOTDIR.
  ASSERT_EQ(::mkfifo((root + "/a/pipe").c_str(), 0600), 0);
  tw::testing::writeFile(root + "/a/file", 3);

  FolderChain chain;
  ASSERT_EQ(chain.error(), 0);
  EXPECT_EQ(chain.path(), "/");
  ASSERT_EQ(chain.descendPath(root + "/a", /*make=*/false), 0);
  // The last four names are not single ordinary path components and answer EINVAL, whatever lies
  // on disk: "." and ".." do exist here.
  const struct {
    const char* name;
    int error;
  } refused[] = {{"alias", ELOOP}, {"pipe", ENOTDIR}, {"file", ENOTDIR}, {"missing", ENOENT},
                 {".", EINVAL},    {"..", EINVAL},    {"b/c", EINVAL},  {"", EINVAL}};
  for (const auto& c : refused) {
    EXPECT_EQ(chain.descend(c.name, /*make=*/false), c.error) << c.name;
    // The path is checked after each refusal, as the next case has to start from the same folder.
    EXPECT_EQ(chain.path(), root + "/a") << c.name;
  }
  EXPECT_EQ(chain.descend("alias", /*make=*/true), ELOOP) << "a link is not a folder to make either";
  EXPECT_EQ(chain.descend("b", /*make=*/false), 0);
  EXPECT_EQ(chain.path(), root + "/a/b");
  EXPECT_TRUE(chain.stillInPlace());

  // Missing folders are made below the folder reached, one at a time.
  ASSERT_EQ(chain.descendPath("new//deeper", /*make=*/true), 0);
  // The given path is relative, so it continues from "b", and its doubled slash counts as one.
  EXPECT_EQ(chain.path(), root + "/a/b/new/deeper");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root + "/a/b/new/deeper")));
  struct stat made {};
  struct stat opened {};
  ASSERT_EQ(::stat((root + "/a/b/new/deeper").c_str(), &made), 0);
  // Comparing the open descriptor with what the path leads to shows that the chain holds the very
  // folder it made, not just the right text.
  ASSERT_EQ(::fstat(chain.folder(), &opened), 0);
  EXPECT_EQ(opened.st_ino, made.st_ino);
  EXPECT_EQ(chain.descendPath("x/../y", /*make=*/true), EINVAL);
  EXPECT_FALSE(fs::exists(root + "/a/b/new/deeper/x/../y"));
}

// A chain answers whether each name on the way still leads to the folder
// opened through it, from the top of the chain to its end.
TEST(FolderChain, TellsWhenAFolderOnTheWayHasMovedOrBeenReplaced) {
  const struct {
    const char* name;
    std::function<void(const std::string& root)> change;
    bool inPlace;
  } cases[] = {
      {"nothing changed", [](const std::string&) {}, true},
      {"something added inside", [](const std::string& root) { tw::testing::makeDirs(root + "/a/b/c/d"); }, true},
      {"its last folder renamed aside",
       [](const std::string& root) { fs::rename(root + "/a/b/c", root + "/a/b/c.old"); }, false},
      {"a folder on the way swapped for a link",
       [](const std::string& root) {
         // After this swap "a/b/c" still resolves to the same folders, through the link. The chain
         // must answer false all the same, so resolving the path again is not enough.
         fs::rename(root + "/a", root + "/a.old");
         fs::create_directory_symlink(root + "/a.old", root + "/a");
       },
       false},
      {"its last folder removed", [](const std::string& root) { fs::remove(root + "/a/b/c"); }, false},
      {"a folder on the way replaced by a file",
       [](const std::string& root) {
         fs::rename(root + "/a/b", root + "/b.old");
         tw::testing::writeFile(root + "/a/b", 1);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    tw::testing::makeDirs(root + "/a/b/c");
    FolderChain chain;
    ASSERT_EQ(chain.descendPath(root + "/a/b/c", /*make=*/false), 0);
    c.change(root);
    EXPECT_EQ(chain.stillInPlace(), c.inPlace);
  }
}

// A chain takes back only the folders it made, from its end, wherever
// their parent has gone meanwhile; a folder someone filled or put in the
// place of one it made stays.
TEST(FolderChain, RemovesOnlyTheEmptyFoldersItMadeWhereverTheyAre) {
  const struct {
    const char* name;
    std::function<void(const std::string& root)> change;  // after the chain made "a/b/new/deeper"
    std::vector<std::string> left;                        // below root, what is there afterwards
  } cases[] = {
      {"nothing changed", [](const std::string&) {}, {"a", "a/b"}},
      {"the folder above them moved away",
       [](const std::string& root) { fs::rename(root + "/a/b", root + "/away"); }, {"a", "away"}},
      {"something put in the deepest",
       [](const std::string& root) { tw::testing::writeFile(root + "/a/b/new/deeper/f", 1); },
       {"a", "a/b", "a/b/new", "a/b/new/deeper", "a/b/new/deeper/f"}},
      {"the deepest swapped for another folder",
       [](const std::string& root) {
         // The newcomer has the name of the folder the chain made but is another folder, so it
         // stays. "new" was made by the chain too, but is not empty and stays with it.
         fs::rename(root + "/a/b/new/deeper", root + "/a/b/new/aside");
         fs::create_directory(root + "/a/b/new/deeper");
       },
       {"a", "a/b", "a/b/new", "a/b/new/aside", "a/b/new/deeper"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    tw::testing::makeDirs(root + "/a/b");
    FolderChain chain;
    ASSERT_EQ(chain.descendPath(root + "/a/b", /*make=*/true), 0) << "folders that were there are not made";
    ASSERT_EQ(chain.descendPath("new/deeper", /*make=*/true), 0);
    c.change(root);
    chain.removeMade();
    // The path ends at the last folder that was there before, even when made folders were left on
    // disk or "b" is now called "away".
    EXPECT_EQ(chain.path(), root + "/a/b");
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(root)) left.push_back(fs::relative(entry.path(), root));
    // Directory iteration has no fixed order, so the names found are sorted, and the expected
    // lists above must be written in sorted order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

}  // namespace
}  // namespace tw::platform
