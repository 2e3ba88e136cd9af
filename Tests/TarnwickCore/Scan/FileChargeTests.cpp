/*
 * Feeds single listing entries to chargedBytes and checks how many bytes come back. Hard links pay
 * once per device and inode, and large files that share extents pay once per family, with later
 * members paying their private size. The answers depend on what was charged before, so a Ledger
 * keeps the inode set, the family set and the volume cache across the calls of a test, and the
 * order of charges is part of what is tested. The two sets are first tried alone, then small
 * files, then real clones on a mounted btrfs.
 */
#include "TarnwickCore/Scan/FileCharge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/BulkAttributes.hpp"
#include "Support/OpenFd.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::ScratchDir;
using testing::ScratchMount;

TEST(ShardedInodeSet, KeysOnDeviceAndInode) {
  ShardedInodeSet set;
  EXPECT_EQ(set.shardCount(), 256u);
  EXPECT_TRUE(set.insert(1, 42));
  EXPECT_FALSE(set.insert(1, 42));
  EXPECT_TRUE(set.insert(2, 42)) << "the same inode number on another device is another file";
  // 42 and 298 leave the same remainder modulo 256, so the set has to compare the whole inode
  // number and not just its low eight bits.
  EXPECT_TRUE(set.insert(1, 42 + 256));
  EXPECT_THROW(ShardedInodeSet(100), std::invalid_argument);
  EXPECT_THROW(ShardedInodeSet(0), std::invalid_argument);
}

// Eight threads insert the same 5000 keys, 40000 calls in total. Exactly one call per key may
// return true: two winners would charge a file twice, none would lose it.
TEST(ShardedInodeSet, ConcurrentInsertersAgreeOnWhoWasFirst) {
  ShardedInodeSet set;
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (uint64_t ino = 0; ino < 5000; ++ino) {
        if (set.insert(3, ino * 97)) firsts.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(firsts.load(), 5000);
}

TEST(CloneDedupFamilySet, KeysOnDeviceAndMiddleBlock) {
  CloneDedup::FamilySet set;
  EXPECT_TRUE(set.insert({1, 4096 * 10}));
  EXPECT_FALSE(set.insert({1, 4096 * 10}));
  EXPECT_TRUE(set.insert({2, 4096 * 10}));
  // One byte further on is another family: the block address is compared as it is, without
  // rounding down to 4096.
  EXPECT_TRUE(set.insert({1, 4096 * 10 + 1}));
}

// An open directory for the duration of a test.
class OpenDir : public testing::OpenFd {
 public:
  explicit OpenDir(const std::string& path) : OpenFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A fatal assertion cannot be used in a constructor, so a failed open is reported here and the
    // test runs on with a negative descriptor.
    EXPECT_GE(get(), 0) << path;
  }
};

// Owns the state that charges build up. Successive views must reach these same members, or a
// second name would not be recognised, so the ledger has to outlive the views it hands out.
struct Ledger {
  ShardedInodeSet inodes;
  CloneDedup::FamilySet families;
  platform::ReflinkVolumes volumes;
  ChargeLedger view() { return {inodes, families, volumes}; }
};

TEST(ChargedBytes, HardLinksAreChargedOncePerDeviceAndInode) {
  Ledger ledger;
  auto entry = [](uint32_t dev, uint64_t ino, uint32_t links) {
    return BulkEntry{.name = "f", .devID = dev, .fileID = ino, .linkCount = links, .allocSize = 4096};
  };
  struct Step {
    BulkEntry entry;
    int64_t charged;
    const char* why;
  };
  // The order matters. The first two steps use the key (1, 10) with one link; had they entered it
  // into the set, the third step would find it taken and charge 0 instead of 4096.
  const Step steps[] = {
      {entry(1, 10, 1), 4096, "single link"},
      {entry(1, 10, 1), 4096, "single links never touch the set"},
      {entry(1, 10, 3), 4096, "first name of a linked file"},
      {entry(1, 10, 3), 0, "second name"},
      {entry(1, 10, 3), 0, "third name"},
      {entry(2, 10, 2), 4096, "same inode number on another device"},
      {entry(2, 10, 2), 0, "its second name"},
  };
  // Small files never reach the file system: no directory is needed.
  for (const auto& s : steps) EXPECT_EQ(chargedBytes(s.entry, -1, s.entry.devID, ledger.view()), s.charged) << s.why;
}

TEST(ChargedBytes, LargeFilesOnFileSystemsWithoutSharingAreChargedInFull) {
  ScratchDir dir;  // ext4 or tmpfs here: no shared extents
  testing::writeFile(dir / "big", 1 << 20);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "big").c_str(), &st), 0);
  Ledger ledger;
  // st_blocks counts units of 512 bytes whatever the block size of the file system.
  BulkEntry e{.name = "big", .devID = platform::deviceId32(st.st_dev), .fileID = st.st_ino, .linkCount = 1,
              .logicalSize = st.st_size, .allocSize = st.st_blocks * 512};
  OpenDir fd(dir.path());
  if (ledger.volumes.sharesExtents(e.devID, fd.get())) GTEST_SKIP() << "temp folder shares extents";
  EXPECT_EQ(chargedBytes(e, fd.get(), e.devID, ledger.view()), e.allocSize);
  // The repeat costs the full size again: with one link and no sharing, nothing about the first
  // charge is remembered against the file.
  EXPECT_EQ(chargedBytes(e, fd.get(), e.devID, ledger.view()), e.allocSize);
}

// Clones made with `cp --reflink=always` on a small btrfs.
class CloneCharging : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_ = ScratchMount::mount(ScratchMount::Kind::btrfs, scratch_ / "vol");
    // A skip in SetUp also keeps the test body from running, so the tests can use root_ without
    // checking the mount.
    if (!mount_) GTEST_SKIP() << "cannot mount a btrfs image here";
    root_ = mount_->mountPoint();
  }

  void clone(const std::string& from, const std::string& to) {
    // A failed assertion here leaves this helper but not the calling test, which goes on with the
    // copy missing.
    ASSERT_TRUE(testing::runQuietly("cp --reflink=always '" + root_ + "/" + from + "' '" + root_ + "/" + to + "' && sync"));
  }

  BulkEntry entryFor(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat((root_ + "/" + name).c_str(), &st), 0);
    return BulkEntry{.name = name, .devID = platform::deviceId32(st.st_dev), .fileID = st.st_ino,
                     .linkCount = static_cast<uint32_t>(st.st_nlink), .logicalSize = st.st_size,
                     .allocSize = st.st_blocks * 512};
  }

  // The directory is opened anew for each call while ledger_ stays, so a charge sees the families
  // recorded by earlier ones in the same test.
  int64_t charge(const BulkEntry& entry) {
    OpenDir dir(root_);
    return chargedBytes(entry, dir.get(), entry.devID, ledger_.view());
  }

  // Members are destroyed in reverse order, so mount_ goes before the folder that holds its mount
  // point.
  ScratchDir scratch_;
  std::unique_ptr<ScratchMount> mount_;
  std::string root_;
  Ledger ledger_;
};

// A family is known by its middle block. The file has 1048576 bytes, and dd with bs=4096 and
// seek=128 writes at byte 524288, exactly half way, so the rewritten clone gets a new middle block
// while conv=notrunc keeps the rest shared.
TEST_F(CloneCharging, LaterMembersOfAFamilyPayOnlyTheirPrivateBlocks) {
  testing::writeFile(root_ + "/orig", 1 << 20);
  ASSERT_TRUE(testing::runQuietly("sync"));
  clone("orig", "copy");
  clone("orig", "rewritten");
  // Rewrite the middle of one clone: it no longer shares that block.
  ASSERT_TRUE(testing::runQuietly("dd if=/dev/urandom of='" + root_ + "/rewritten' bs=4096 seek=128 count=1 conv=notrunc && sync"));
  testing::writeFile(root_ + "/small", 100 * 1024);
  ASSERT_TRUE(testing::runQuietly("sync"));
  clone("small", "small-copy");

  std::optional<int64_t> copyPrivate = platform::privateSize((root_ + "/copy").c_str());
  ASSERT_TRUE(copyPrivate.has_value());
  EXPECT_LT(*copyPrivate, 4096 * 4);

  const BulkEntry orig = entryFor("orig");
  const BulkEntry copy = entryFor("copy");
  const BulkEntry rewritten = entryFor("rewritten");
  // The original must be charged first: this records the family, and the copy then counts as a
  // later member.
  EXPECT_EQ(charge(orig), orig.allocSize) << "first member met";
  EXPECT_EQ(charge(copy), *copyPrivate) << "later member";
  EXPECT_EQ(charge(rewritten), rewritten.allocSize) << "a family of its own";
  EXPECT_EQ(charge(entryFor("small")), entryFor("small").allocSize);
  EXPECT_EQ(charge(entryFor("small-copy")), entryFor("small-copy").allocSize) << "below the size worth checking";
}

TEST_F(CloneCharging, FilesSwappedAfterTheListingAreChargedInFullWithoutOpeningThem) {
  // Each swap replaces a listed clone by something else under its name; a
  // blocking open of the FIFO would hang the walk for good.
  const struct {
    const char* name;
    const char* swap;
  } cases[] = {
      {"fifo", "mkfifo"},
      {"other", "cp --reflink=always"},
  };
  testing::writeFile(root_ + "/orig", 1 << 20);
  ASSERT_TRUE(testing::runQuietly("sync"));
  for (const auto& c : cases) {
    clone("orig", c.name);
    // The entry is taken before the swap, so it describes a file that is gone by the time it is
    // charged.
    const BulkEntry listed = entryFor(c.name);
    const std::string path = root_ + "/" + c.name;
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const std::string swap = std::string(c.swap) == "mkfifo" ? "mkfifo '" + path + "'"
                                                             : std::string(c.swap) + " '" + root_ + "/orig' '" + path + "'";
    ASSERT_TRUE(testing::runQuietly(swap));
    EXPECT_EQ(charge(listed), listed.allocSize) << c.name;
  }
  // Charged last on purpose: had a swapped file recorded the shared middle block, the original
  // would now be a later member and pay just its private bytes.
  EXPECT_EQ(charge(entryFor("orig")), entryFor("orig").allocSize) << "no swapped file joined the family first";
}

}  // namespace
}  // namespace tw
