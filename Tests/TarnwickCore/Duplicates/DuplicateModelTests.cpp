/*
 * Checks the value types the duplicate search is built on: the scan defaults, the raw text of the
 * two choices, the cancel flag and the count of reclaimable bytes. The tests share no fixture and
 * no state, so each builds the objects it needs and can run alone or in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TarnwickCore/Duplicates/DuplicateCancelFlag.hpp"
#include "TarnwickCore/Duplicates/DuplicateHashCache.hpp"
#include "TarnwickCore/Duplicates/DuplicateModel.hpp"

namespace tw {
namespace {

TEST(DuplicateModel, DefaultConfigurationUsesTheSharedCache) {
  const DuplicateScanConfig config;
  EXPECT_EQ(config.minBytes, 1048576);
  EXPECT_EQ(config.prefixBytes, 16384);
  ASSERT_TRUE(config.cachePath.has_value());
  EXPECT_EQ(*config.cachePath, DuplicateHashCache::defaultPath());
  const std::string suffix = "/Tarnwick/hashcache.sqlite";
  // The assertion stops the test before the subtraction below could wrap around on a path shorter
  // than the suffix. What precedes the suffix is left open, except that the path has to be
  // absolute.
  ASSERT_GT(config.cachePath->size(), suffix.size());
  EXPECT_EQ(config.cachePath->substr(config.cachePath->size() - suffix.size()), suffix);
  EXPECT_EQ(config.cachePath->front(), '/');
  EXPECT_FALSE(config.shouldConsider);
}

TEST(DuplicateModel, ChoicesReadBackOnlyTheirExactRawText) {
  for (DuplicateKeeperRule rule : allDuplicateKeeperRules) EXPECT_EQ(duplicateKeeperRule(rawValue(rule)), rule);
  for (DuplicateReclaimMode mode : {DuplicateReclaimMode::deleteCopies, DuplicateReclaimMode::reclone}) {
    EXPECT_EQ(duplicateReclaimMode(rawValue(mode)), mode);
  }
  EXPECT_EQ(rawValue(DuplicateReclaimMode::deleteCopies), "delete");
  EXPECT_EQ(std::vector<DuplicateKeeperRule>(allDuplicateKeeperRules.begin(), allDuplicateKeeperRules.end()),
            (std::vector<DuplicateKeeperRule>{DuplicateKeeperRule::original, DuplicateKeeperRule::oldest,
                                              DuplicateKeeperRule::newest}));
  // Near misses differ from a valid text by case, a trailing space or a hyphen. "deleteCopies" is
  // the enumerator's name, whereas its raw text is "delete".
  for (const char* raw : {"", "Original", "OLDEST", "newest ", "Delete", "re-clone", "deleteCopies"}) {
    EXPECT_EQ(duplicateKeeperRule(raw), std::nullopt) << raw;
    EXPECT_EQ(duplicateReclaimMode(raw), std::nullopt) << raw;
  }
}

TEST(DuplicateModel, CancelFlagIsSetOnceForGood) {
  DuplicateCancelFlag flag;
  EXPECT_FALSE(flag.isCancelled());
  std::thread other([&] { flag.cancel(); });
  // Joining first orders the other thread's write before the read below, so the expectation does
  // not depend on timing.
  other.join();
  EXPECT_TRUE(flag.isCancelled());
  flag.cancel();
  EXPECT_TRUE(flag.isCancelled());
}

TEST(DuplicateModel, ReclaimableBytesCountEachFileOnceAndSaturate) {
  DuplicateCluster cluster;
  cluster.bytesEach = 1048576;
  cluster.members.resize(3);
  for (size_t i = 0; i < cluster.members.size(); ++i) cluster.members[i].ino = 10 + i;
  // One of the three files stays, so two are counted: 2 * 1048576 = 2097152.
  EXPECT_EQ(cluster.reclaimableBytes(), 2097152);
  cluster.members[2].ino = cluster.members[1].ino;
  EXPECT_EQ(cluster.reclaimableBytes(), 1048576) << "two names of one file are one copy";
  cluster.members[2].dev = 9;
  EXPECT_EQ(cluster.reclaimableBytes(), 2097152) << "the same inode on another device is another file";
  // This is 2^62. Members 1 and 2 still differ by device, so two extra copies come to 2^63, one
  // more than int64_t can hold, and the result stops at the maximum.
  cluster.bytesEach = std::numeric_limits<int64_t>::max() / 2 + 1;
  EXPECT_EQ(cluster.reclaimableBytes(), std::numeric_limits<int64_t>::max());
  cluster.members.resize(1);
  EXPECT_EQ(cluster.reclaimableBytes(), 0);
}

}  // namespace
}  // namespace tw
