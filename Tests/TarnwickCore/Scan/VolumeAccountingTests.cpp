/*
 * Checks the arithmetic on a volume's counters, then the same figures on real paths, and last the
 * parsing of snapshot listings and the home path. Used space comes from the counters, and hidden
 * bytes are the part of it that a scan did not account for. Hidden bytes exist only for a path
 * that is exactly a mount point; other paths give 0. The mount checks use a private tmpfs, since
 * the counters of a shared volume may change between two calls.
 */
#include "TarnwickCore/Scan/VolumeAccounting.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "Support/Scratch.hpp"
#include "TarnwickCore/Scan/ProcessSandbox.hpp"
#include "TarnwickCore/Scan/UserHome.hpp"

namespace tw {
namespace {

using testing::ScratchDir;
using testing::ScratchMount;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// For {1000, 300, 100}, available is 300 + 100 = 400 and used is 1000 - 400 = 600. With 200 bytes
// scanned, 400 remain unattributed; with 900 scanned the result stops at 0. Sums and differences
// also stop at the int64_t limit: kMax + kMax gives kMax, and kMax - (-1) does not wrap.
TEST(VolumeAccounting, UsedSpaceIsNeverNegativeAndHiddenBytesNeitherBelowZero) {
  struct Case {
    VolumeStats stats;
    int64_t used;
    int64_t available;
    int64_t scanned;
    int64_t unattributed;
  };
  const Case cases[] = {
      {{1000, 300, 100}, 600, 400, 200, 400},
      {{1000, 300, 100}, 600, 400, 600, 0},
      {{1000, 300, 100}, 600, 400, 900, 0},  // hard links or clones counted once, blocks freed meanwhile
      {{1000, 900, 200}, 0, 1100, 0, 0},     // counters that overlap: used 0, not negative
      {{kMax, 0, 0}, kMax, 0, -1, kMax},     // stops at the end of int64_t
      {{10, kMax, kMax}, 0, kMax, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stats.usedBytes(), c.used) << c.stats.totalBytes << "/" << c.stats.freeBytes;
    EXPECT_EQ(c.stats.availableBytes(), c.available);
    EXPECT_EQ(VolumeAccounting::unattributedBytes(c.scanned, c.stats), c.unattributed);
  }
}

TEST(VolumeAccounting, OnlyAnExactMountPointIsAVolumeRoot) {
  ScratchDir dir;
  EXPECT_TRUE(VolumeAccounting::isVolumeRoot("/"));
  EXPECT_TRUE(VolumeAccounting::stats("/"));
  EXPECT_FALSE(VolumeAccounting::isVolumeRoot(dir.path()));
  EXPECT_EQ(VolumeAccounting::hiddenBytes(dir.path(), 0), 0) << "a folder has no hidden bytes";
  EXPECT_FALSE(VolumeAccounting::isVolumeRoot(dir / "missing"));
  EXPECT_FALSE(VolumeAccounting::stats(dir / "missing"));
  EXPECT_EQ(VolumeAccounting::hiddenBytes(dir / "missing", 0), 0);

  auto mount = ScratchMount::mount(ScratchMount::Kind::tmpfs, dir / "vol");
  // Mounting may not be permitted where the tests run. The skip returns from the test here, after
  // the checks that need no mount have already run.
  if (!mount) GTEST_SKIP() << "no tmpfs mount here";
  testing::writeFile(dir / "vol/data", 1 << 20);
  EXPECT_TRUE(VolumeAccounting::isVolumeRoot(dir / "vol"));
  EXPECT_FALSE(VolumeAccounting::isVolumeRoot(dir / "vol/")) << "compared character for character";
  // Nobody else writes to this volume, so its counters hold still.
  const auto stats = VolumeAccounting::stats(dir / "vol");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->totalBytes, 16 << 20);
  EXPECT_GE(stats->usedBytes(), 1 << 20);
  EXPECT_EQ(stats->purgeableBytes, 0) << "nothing is available beyond the free space";
  EXPECT_EQ(VolumeAccounting::hiddenBytes(dir / "vol", 4096), stats->usedBytes() - 4096);
  // One byte more than the used space has been scanned, so the difference of -1 is raised to 0.
  EXPECT_EQ(VolumeAccounting::hiddenBytes(dir / "vol", stats->usedBytes() + 1), 0);
  // The trailing slash keeps this path from counting as a volume root, so it gives 0 although the
  // volume does hold data.
  EXPECT_EQ(VolumeAccounting::hiddenBytes(dir / "vol/", 0), 0);
}

TEST(VolumeAccounting, SnapshotCountIsUnknownWithoutAListingTool) {
  ScratchDir dir;
  const auto breakdown = VolumeAccounting::hiddenBreakdown("/", 1234);
  EXPECT_EQ(breakdown.hiddenBytes, 1234);
  EXPECT_EQ(breakdown.purgeableBytes, VolumeAccounting::stats("/")->purgeableBytes);
  EXPECT_EQ(breakdown.snapshotCount, 0);
  // Separates a count of 0 that was never determined from a real 0, so callers must read this flag
  // before the count.
  EXPECT_FALSE(breakdown.snapshotCountKnown);
  EXPECT_TRUE(VolumeAccounting::listLocalSnapshots("/").empty());

  const auto unreadable = VolumeAccounting::hiddenBreakdown(dir / "missing", 5);
  EXPECT_EQ(unreadable.purgeableBytes, 0);
  EXPECT_EQ(unreadable.hiddenBytes, 5);
  EXPECT_FALSE(ProcessSandbox::isEnabled());
}

// The heading, the blank line and the indented name are dropped because a line must begin with the
// expected prefix. The trailing space after "update-ABC" is kept as part of the name.
TEST(VolumeAccounting, SnapshotListKeepsOnlyItsNamedLinesUntrimmed) {
  EXPECT_EQ(VolumeAccounting::parseSnapshotList("Snapshots for disk /:\n"
                                                "com.apple.TimeMachine.2024-01-02-030405.local\n"
                                                "\n"
                                                "com.apple.os.update-ABC \n"
                                                " com.apple.indented\n"),
            (std::vector<std::string>{"com.apple.TimeMachine.2024-01-02-030405.local", "com.apple.os.update-ABC "}));
  EXPECT_TRUE(VolumeAccounting::parseSnapshotList("").empty());
  EXPECT_TRUE(VolumeAccounting::parseSnapshotList("Snapshots for disk /:\n").empty());
}

TEST(UserHome, IsTheCurrentUsersAbsoluteHome) {
  const std::string& home = UserHome::path();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home.front(), '/');
  // Compares addresses, not text: each call must return a reference to the same string.
  EXPECT_EQ(&UserHome::path(), &home) << "computed once";
}

}  // namespace
}  // namespace tw
