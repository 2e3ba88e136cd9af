/*
 * Checks that an atomic write swaps in the whole new content and leaves nothing else in the
 * folder, and that reading takes regular files and answers other paths with an errno value.
 */
#include "Platform/AtomicFile.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

using tw::testing::ScratchDir;

// Hidden names count too, so a leftover such as .doc.tmp would show; the test on the second
// character is there to skip . and .. themselves.
int entriesIn(const std::string& folder) {
  int count = 0;
  DIR* dir = ::opendir(folder.c_str());
  while (const dirent* e = ::readdir(dir)) count += e->d_name[0] != '.' || e->d_name[1] > '.' ? 1 : 0;
  ::closedir(dir);
  return count;
}

TEST(AtomicFile, ReplacesWholeFilesAndLeavesNoSibling) {
  ScratchDir dir;
  const std::string path = dir / "doc.json";
  ASSERT_EQ(writeFileAtomically(path, "first, and longer"), 0);
  // Shorter than the first text, so an overwrite in place would leave its tail.
  ASSERT_EQ(writeFileAtomically(path, "second", 0600), 0);
  std::string content;
  ASSERT_EQ(readWholeFile(path, content), 0);
  EXPECT_EQ(content, "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entriesIn(dir.path()), 1);

  EXPECT_EQ(writeFileAtomically(dir / "missing/doc.json", "x"), ENOENT);
  tw::testing::makeDirs(dir / "folder");
  EXPECT_NE(writeFileAtomically(dir / "folder", "x"), 0) << "a folder is not replaced";
  // The two are doc.json and folder: neither failed write left a temporary file.
  EXPECT_EQ(entriesIn(dir.path()), 2);
}

TEST(AtomicFile, ReadsRegularFilesOnly) {
  ScratchDir dir;
  std::string content = "stale";
  EXPECT_EQ(readWholeFile(dir / "missing", content), ENOENT);
  EXPECT_EQ(readWholeFile(dir.path(), content), EISDIR);
  tw::testing::writeFile(dir / "empty", 0);
  EXPECT_EQ(readWholeFile(dir / "empty", content), 0);
  EXPECT_EQ(content, "");
}

}  // namespace
}  // namespace tw::platform
