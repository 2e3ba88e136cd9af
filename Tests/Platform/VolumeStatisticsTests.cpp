/*
 * Tests finding the mount point of a path, first as plain text matching on a made-up mount table,
 * then through fileSystemStatistics on real folders. The second test starts in an ordinary scratch
 * folder and goes on to a tmpfs mounted inside it, where the exact size and mount point are known.
 */
#include "Platform/VolumeStatistics.hpp"

#include <gtest/gtest.h>

#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

using tw::testing::ScratchDir;
using tw::testing::ScratchMount;

TEST(VolumeStatistics, MountPointIsTheLongestBoundedPrefixLaterLinesWinning) {
  // The fifth field of each line is the mount point. The blank line and the short one have no such
  // field and must not disturb the lookup.
  const std::string table =
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 28 0:40 / /mnt/disk rw - tmpfs tmpfs rw\n"
      "41 28 0:41 / /mnt/my\\040disk rw - tmpfs tmpfs rw\n"
      "42 40 0:42 / /mnt/disk/inner rw - tmpfs tmpfs rw\n"
      "43 40 0:43 /sub /mnt/disk/inner rw - tmpfs tmpfs rw\n"
      "\n"
      "short line\n";
  struct Case {
    const char* path;
    const char* mountPoint;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/home/me", "/"},
      {"/mnt/disk", "/mnt/disk"},
      {"/mnt/disk/x", "/mnt/disk"},
      {"/mnt/diskette/x", "/"},          // a prefix only at a "/"
      {"/mnt/my disk/a", "/mnt/my disk"},  // "\040" is a space
      {"/mnt/disk/inner/a", "/mnt/disk/inner"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mountPointIn(table, c.path), c.mountPoint) << c.path;
  }
  // With no line for "/", nothing covers /home, and the answer is empty instead of a default.
  EXPECT_FALSE(mountPointIn("40 28 0:40 / /mnt/disk rw - tmpfs tmpfs rw\n", "/home"));
  EXPECT_FALSE(mountPointIn("", "/"));
}

TEST(VolumeStatistics, ReadsTheFileSystemOfAPathAndItsMountPoint) {
  ScratchDir dir;
  const auto here = fileSystemStatistics(dir.path());
  ASSERT_TRUE(here);
  EXPECT_GT(here->totalBytes, 0);
  // Equality is allowed in both bounds, as a file system may be empty or hold nothing in reserve.
  EXPECT_LE(here->availableBytes, here->freeBytes);
  EXPECT_LE(here->freeBytes, here->totalBytes);
  ASSERT_FALSE(here->mountPoint.empty());
  // The scratch folder is not itself a mount, so its own path coming back would mean no lookup
  // took place.
  EXPECT_NE(here->mountPoint, dir.path());
  EXPECT_TRUE(dir.path().starts_with(here->mountPoint)) << here->mountPoint;
  EXPECT_FALSE(fileSystemStatistics(dir / "missing"));

  auto mount = ScratchMount::mount(ScratchMount::Kind::tmpfs, dir / "vol");
  // Mounting can be refused; the checks on the ordinary folder have already run by then.
  if (!mount) GTEST_SKIP() << "no tmpfs mount here";
  const auto volume = fileSystemStatistics(dir / "vol");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->mountPoint, dir / "vol");
  // Ties the test to the size ScratchMount gives its tmpfs: 16 << 20 is 16777216 bytes.
  EXPECT_EQ(volume->totalBytes, 16 << 20);
  // Through a link the mount point is still the mount's own path.
  tw::testing::makeDirs(dir / "vol/sub");
  ASSERT_TRUE(tw::testing::runQuietly("ln -s '" + dir / "vol/sub" + "' '" + dir / "link" + "'"));
  EXPECT_EQ(fileSystemStatistics(dir / "link")->mountPoint, dir / "vol");
}

}  // namespace
}  // namespace tw::platform
