/*
 * Tests which file systems count as sharing extents, how that answer is remembered for each
 * device, and what the extent queries say about a cloned file. The last two need a real btrfs
 * volume and are skipped where none can be mounted. The clone is made with cp, so the queries are
 * checked against extents that the code under test did not create.
 */
#include "Platform/CloneExtents.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

using tw::testing::ScratchDir;
using tw::testing::ScratchMount;

TEST(CloneExtents, FileSystemTypesThatShareExtents) {
  EXPECT_TRUE(fileSystemTypeSharesExtents(BTRFS_SUPER_MAGIC));
  EXPECT_TRUE(fileSystemTypeSharesExtents(0x58465342));  // xfs
  EXPECT_FALSE(fileSystemTypeSharesExtents(EXT4_SUPER_MAGIC));
  EXPECT_FALSE(fileSystemTypeSharesExtents(TMPFS_MAGIC));
}

TEST(CloneExtents, VolumesAreAskedOncePerDeviceAndFailuresDecideNothing) {
  ScratchDir scratch;
  auto mount = ScratchMount::mount(ScratchMount::Kind::btrfs, scratch / "vol");
  if (!mount) GTEST_SKIP() << "cannot mount a btrfs image here";
  const int onBtrfs = ::open(mount->mountPoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int elsewhere = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(onBtrfs, 0);
  ASSERT_GE(elsewhere, 0);
  ReflinkVolumes volumes;
  // The order of these three calls matters, as all use the made-up device id 77. The bad
  // descriptor comes first to show that a failure is not stored, the btrfs one then stores a yes,
  // and the last gets that yes although its descriptor is for another folder.
  EXPECT_FALSE(volumes.sharesExtents(77, -1)) << "a failed fstatfs answers no";
  EXPECT_TRUE(volumes.sharesExtents(77, onBtrfs)) << "and is not remembered";
  EXPECT_TRUE(volumes.sharesExtents(77, elsewhere)) << "a known device is answered from memory";
  ::close(onBtrfs);
  ::close(elsewhere);
}

TEST(CloneExtents, ExtentQueriesOnACopyOnWriteVolume) {
  ScratchDir scratch;
  auto mount = ScratchMount::mount(ScratchMount::Kind::btrfs, scratch / "vol");
  if (!mount) GTEST_SKIP() << "cannot mount a btrfs image here";
  const std::string root = mount->mountPoint();
  tw::testing::writeFile(root + "/a", 512 * 1024);
  // The first sync makes btrfs allocate the blocks of a before they are cloned, the second writes
  // out the clone so that the queries see settled extents.
  ASSERT_TRUE(tw::testing::runQuietly("sync && cp --reflink=always " + root + "/a " + root + "/b && sync"));
  // Growing an empty file writes no data, so all of it is a hole.
  ASSERT_TRUE(tw::testing::runQuietly("truncate -s 1M " + root + "/sparse"));

  struct stat st {};
  ASSERT_EQ(::stat((root + "/a").c_str(), &st), 0);
  std::optional<int64_t> aPrivate = privateSize((root + "/a").c_str());
  ASSERT_TRUE(aPrivate.has_value());
  EXPECT_EQ(*aPrivate, 0) << "every block is shared with the clone";

  int a = ::open((root + "/a").c_str(), O_RDONLY | O_CLOEXEC);
  int b = ::open((root + "/b").c_str(), O_RDONLY | O_CLOEXEC);
  int sparse = ::open((root + "/sparse").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(sparse, 0);
  // Half-way into the 512 KiB files, so an answer that ignored the offset would be caught by the
  // comparison with offset 0 below.
  std::optional<int64_t> midA = physicalOffset(a, 256 * 1024);
  std::optional<int64_t> midB = physicalOffset(b, 256 * 1024);
  ASSERT_TRUE(midA.has_value());
  EXPECT_EQ(midA, midB);
  EXPECT_NE(physicalOffset(a, 0), midA);
  errno = 0;
  EXPECT_FALSE(physicalOffset(sparse, 4096).has_value());
  // A hole has no place on the disk, and ENXIO tells that apart from other failures.
  EXPECT_EQ(errno, ENXIO);
  ::close(a);
  ::close(b);
  ::close(sparse);

  EXPECT_FALSE(privateSize((root + "/missing").c_str()).has_value());
}

}  // namespace
}  // namespace tw::platform
