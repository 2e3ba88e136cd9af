/*
 * Tests cloning and copying, both to a new path and into a file that is already open. Most cases
 * run on the ordinary scratch folder, where cloning is expected to fail and copying to work; a
 * mounted btrfs image covers clones that succeed. Around each refusal the tests also look at what
 * is left on disk, since a failed call must neither leave a new target nor change an existing
 * file.
 */
#include "Platform/CloneFile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "Support/OpenFd.hpp"
#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses lstat, so a link's own mode is reported and not its target's; a missing path gives 0.
mode_t permissions(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// With lstat even a dangling link counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TEST(CloneFile, WithoutClonesTheTargetIsAbsentAndACopyWorks) {
  testing::ScratchDir tmp;  // ext4 or tmpfs here: neither clones
  struct statfs fs {};
  ASSERT_EQ(statfs(tmp.path().c_str(), &fs), 0);
  if (fs.f_type == 0x9123683E /* btrfs */ || fs.f_type == 0x58465342 /* xfs */) GTEST_SKIP() << "clones available";
  writeText(tmp / "src", "content");
  ASSERT_EQ(chmod((tmp / "src").c_str(), 0640), 0);

  EXPECT_NE(cloneFile(tmp / "src", tmp / "clone"), 0);
  EXPECT_FALSE(exists(tmp / "clone"));

  EXPECT_EQ(copyFile(tmp / "src", tmp / "copy"), 0);
  EXPECT_EQ(readText(tmp / "copy"), "content");
  EXPECT_EQ(permissions(tmp / "copy"), 0640u);
  // A mode that is passed in replaces the source's 0640.
  EXPECT_EQ(copyFile(tmp / "src", tmp / "private", 0600), 0);
  EXPECT_EQ(permissions(tmp / "private"), 0600u);
}

TEST(CloneFile, NeverWritesThroughPlantedNamesOrLinks) {
  testing::ScratchDir tmp;
  writeText(tmp / "src", "content");
  writeText(tmp / "victim", "keep me");
  ASSERT_EQ(symlink((tmp / "victim").c_str(), (tmp / "link").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "src").c_str(), (tmp / "srclink").c_str()), 0);
  // Default arguments are lost when calling through a function pointer, so the empty mode is
  // passed by hand.
  for (auto* op : {&cloneFile, &copyFile}) {
    EXPECT_EQ(op(tmp / "src", tmp / "victim", std::nullopt), EEXIST);
    // The link is refused as an existing name instead of being followed to the victim.
    EXPECT_EQ(op(tmp / "src", tmp / "link", std::nullopt), EEXIST);
    EXPECT_EQ(op(tmp / "srclink", tmp / "fresh", std::nullopt), ELOOP);
    EXPECT_EQ(op(tmp / "missing", tmp / "fresh", std::nullopt), ENOENT);
    EXPECT_FALSE(exists(tmp / "fresh"));
  }
  EXPECT_EQ(readText(tmp / "victim"), "keep me");
  // Both files were made the same way, so equal modes show that no refused call changed the
  // victim's.
  EXPECT_EQ(permissions(tmp / "victim"), permissions(tmp / "src"));
}

TEST(CloneFile, IntoAnOpenTargetReplacesItsWholeContent) {
  testing::ScratchDir tmp;
  writeText(tmp / "src", "content");
  ASSERT_EQ(symlink((tmp / "src").c_str(), (tmp / "srclink").c_str()), 0);
  testing::makeDirs(tmp / "folder");
  testing::OpenFd to(open((tmp / "target").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  const std::string leftover = "bytes of an earlier, longer attempt";
  // The 35 bytes are longer than the new content, so a copy that does not cut the file leaves a
  // tail. The write also moves the descriptor's offset to 35, so a copy that starts at the current
  // offset fails too.
  ASSERT_EQ(write(to.get(), leftover.data(), leftover.size()), static_cast<ssize_t>(leftover.size()));
  for (auto* op : {&cloneInto, &copyInto}) {
    EXPECT_EQ(op(tmp / "srclink", to.get()), ELOOP);
    EXPECT_EQ(op(tmp / "missing", to.get()), ENOENT);
    // A folder can be opened for reading, so it takes a check of the file type to refuse it.
    EXPECT_EQ(op(tmp / "folder", to.get()), EINVAL);
  }
  EXPECT_EQ(copyInto(tmp / "src", to.get()), 0);
  EXPECT_EQ(readText(tmp / "target"), "content");
  // The open file keeps the mode it was created with; copyInto takes none.
  EXPECT_EQ(permissions(tmp / "target"), 0600u);
}

TEST(CloneFile, ClonesOnBtrfs) {
  testing::ScratchDir scratch;
  auto btrfs = testing::ScratchMount::mount(testing::ScratchMount::Kind::btrfs, scratch / "vol");
  if (!btrfs) GTEST_SKIP() << "no loop-mounted btrfs here";
  const std::string src = btrfs->mountPoint() + "/src";
  writeText(src, std::string(1 << 16, 'x'));
  ASSERT_EQ(cloneFile(src, btrfs->mountPoint() + "/clone", 0600), 0);
  EXPECT_EQ(readText(btrfs->mountPoint() + "/clone"), readText(src));
  EXPECT_EQ(permissions(btrfs->mountPoint() + "/clone"), 0600u);

  const std::string into = btrfs->mountPoint() + "/into";
  testing::OpenFd to(open(into.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  ASSERT_EQ(cloneInto(src, to.get()), 0);
  EXPECT_EQ(readText(into), readText(src));
}

}  // namespace
}  // namespace tw::platform
