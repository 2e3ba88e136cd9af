/*
 * Runs Recloner::execute against real files and checks three things: the lists of reclaimed and
 * failed paths, the bytes freed, and the state of the files on disk afterwards. Refusals run on a
 * file system without clones, where a duplicate has to get past the checks before cloning is even
 * at issue. Successful clones run on a btrfs image mounted for each test. Changes that race with
 * the work are staged through a process-wide hook, which lets a test alter files between the
 * comparison and the replacement. Tests skip themselves where the needed file system can't be had.
 */
#include "TarnwickCore/Duplicates/Recloner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/CloneExtents.hpp"
#include "Support/FileText.hpp"
#include "Support/OpenFd.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::readText;
using testing::writeText;

// Content that differs from block to block, large enough to live in
// extents of its own rather than inline in the file system's metadata.
std::string seededContent(char seed, size_t bytes = 300000) {
  std::string out(bytes, '\0');
  // The pattern repeats every 251 bytes: offsets 0, 1 and 2 add 0, 131 and 262 % 251 = 11. A
  // 4096-byte block is 16 * 251 + 80 bytes, so each block starts 80 steps further into the pattern
  // and none of the 74 blocks in 300000 bytes equals another. Two different seeds differ at every
  // offset.
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>(seed + static_cast<char>(i * 131 % 251));
  return out;
}

struct stat reclonedStatOf(const std::string& path) {
  // lstat describes a symbolic link itself and not its target, which the link cases depend on. If
  // the call fails, the expectation is recorded and the caller gets an all-zero struct.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

ResolvedItem fileItem(const std::string& path) { return ResolvedItem{path, 0, false, std::nullopt}; }
ResolvedItem folderItem(const std::string& path) { return ResolvedItem{path, 0, true, std::nullopt}; }

// Names the re-cloning left behind in `folder` (none should be).
std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(".Tarnwick-reclone-")) out.push_back(e.path().string());
  }
  return out;
}

// Sets the hook for one test and removes it again.
class VerifiedHook {
 public:
  explicit VerifiedHook(std::function<void(const std::string&)> hook) {
    Recloner::setVerifiedHookForTesting(std::move(hook));
  }
  // The hook is shared by the whole process and the tests' lambdas capture locals by reference.
  // Clearing it here, even when a failed ASSERT returns early, keeps a later test from calling
  // into a dead stack frame.
  ~VerifiedHook() { Recloner::setVerifiedHookForTesting(nullptr); }
};

// Runs `body` on a thread that may not give files away (no CAP_CHOWN).
void runWithoutChown(const std::function<void()>& body) {
  // The raw system calls change the capabilities of the calling thread alone, so the test's own
  // thread keeps its rights and the change ends with the worker. The join lets `body` refer to the
  // caller's locals.
  std::thread worker([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) == 0) {
      // Version 3 spreads the sets over two 32-bit words. CAP_CHOWN is bit 0, so it lies in the
      // first word and the mask clears just that bit of the effective set.
      data[0].effective &= ~(1u << CAP_CHOWN);
      ::syscall(SYS_capset, &header, data);
    }
    body();
  });
  worker.join();
}

// A folder on a file system without clones: the temp folder, or a tmpfs
// where the temp folder can clone.
class NoCloneFolder {
 public:
  NoCloneFolder() {
    struct statfs fs {};
    // A failed statfs also leads to the tmpfs attempt. If that mount fails too, path_ stays empty,
    // and usable() tells the test to skip.
    if (::statfs(scratch_.path().c_str(), &fs) == 0 && !platform::fileSystemTypeSharesExtents(fs.f_type)) {
      path_ = scratch_ / "work";
    } else if ((mount_ = testing::ScratchMount::mount(testing::ScratchMount::Kind::tmpfs, scratch_ / "vol"))) {
      path_ = mount_->mountPoint() + "/work";
    }
    if (!path_.empty()) testing::makeDirs(path_);
  }
  bool usable() const { return !path_.empty(); }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  const std::string& path() const { return path_; }

 private:
  testing::ScratchDir scratch_;
  // Declared after scratch_ and so destroyed before it: the mount object has to go while the
  // folder holding its mount point still exists.
  std::unique_ptr<testing::ScratchMount> mount_;
  std::string path_;
};

TEST(Recloner, LeavesEveryDoubtfulDuplicateUntouched) {
  struct Case {
    const char* name;
    std::function<void(const NoCloneFolder&)> setUp;  // keeper "k", duplicate "d"
    const char* reason;                                // empty: reclaimed with nothing freed
    const char* item = "d";
  };
  const auto same = [](const NoCloneFolder& f) {
    writeText(f / "k", seededContent('a'));
    writeText(f / "d", seededContent('a'));
  };
  const Case cases[] = {
      {"the keeper itself", same, "is the keeper itself", "k"},
      {"a second link elsewhere",
       [&](const NoCloneFolder& f) {
         same(f);
         ASSERT_EQ(::link((f / "d").c_str(), (f / "d-again").c_str()), 0);
       },
       "has hard links elsewhere — left untouched"},
      {"another size since the scan",
       [](const NoCloneFolder& f) {
         writeText(f / "k", seededContent('a'));
         // One byte shorter, with the same bytes up to there, so size is the only difference.
         writeText(f / "d", seededContent('a', 299999));
       },
       "changed since the scan — left untouched"},
      {"other bytes since the scan",
       [](const NoCloneFolder& f) {
         writeText(f / "k", seededContent('a'));
         writeText(f / "d", seededContent('b'));
       },
       "changed since the scan — left untouched"},
      {"a file system without clones", same, "this file system doesn't support clones"},
      {"a missing keeper", [](const NoCloneFolder& f) { writeText(f / "d", seededContent('a')); },
       "the kept copy can't be read"},
      {"a link in the duplicate's place",
       [](const NoCloneFolder& f) {
         writeText(f / "k", seededContent('a'));
         // The link leads to identical bytes, so following it would make the duplicate look
         // genuine.
         ASSERT_EQ(::symlink((f / "k").c_str(), (f / "d").c_str()), 0);
       },
       "can't be read"},
      {"a named pipe in the duplicate's place, which must not block",
       [](const NoCloneFolder& f) {
         writeText(f / "k", seededContent('a'));
         // Opening a pipe for reading normally waits for a writer, and there is none here, so a
         // plain open would hang the test.
         ASSERT_EQ(::mkfifo((f / "d").c_str(), 0600), 0);
       },
       "not a regular file"},
      {"another name of the keeper's own file",
       [](const NoCloneFolder& f) {
         writeText(f / "k", seededContent('a'));
         // This file has two links, like the "d-again" case, yet it must count as reclaimed. Being
         // the keeper's own inode therefore has to be recognised before the link count is held
         // against it.
         ASSERT_EQ(::link((f / "k").c_str(), (f / "d").c_str()), 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoCloneFolder folder;
    if (!folder.usable()) GTEST_SKIP() << "no folder without clones here";
    c.setUp(folder);
    const std::string dup = folder / c.item;
    const struct stat before = reclonedStatOf(dup);
    // Reading is limited to regular files: a pipe would block, and a link would yield the keeper's
    // bytes.
    const std::string bytes = S_ISREG(before.st_mode) ? readText(dup) : "";

    // With no clones here, a duplicate that passes all checks ends as "this file system doesn't
    // support clones". Any other reason shows that its check came before the attempt to clone.
    const Recloner::Outcome out = Recloner::execute({fileItem(dup)}, folder / "k");
    if (*c.reason == '\0') {
      EXPECT_EQ(out.reclaimed, std::vector<std::string>{dup});
      EXPECT_TRUE(out.failed.empty());
    } else {
      EXPECT_TRUE(out.reclaimed.empty());
      EXPECT_EQ(out.failed, (std::vector<Recloner::Failure>{{dup, c.reason}}));
    }
    EXPECT_EQ(out.bytesFreed, 0);
    // The same inode number means that no new file took the name, which equal bytes alone would
    // not show.
    EXPECT_EQ(reclonedStatOf(dup).st_ino, before.st_ino);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(readText(dup), bytes);
    }
    EXPECT_TRUE(leftovers(folder.path()).empty());
  }
}

TEST(Recloner, ReportsFoldersAndStopsWhenCancelled) {
  NoCloneFolder f;
  if (!f.usable()) GTEST_SKIP() << "no folder without clones here";
  // K has no .DS_Store, yet the one in D must not be reported as lacking a kept copy. Failures
  // inside a folder carry the file's own path, while a folder that can't be listed is reported as
  // itself.
  testing::plant(f.path(), {{"K/a", seededContent('a')}, {"D/a", seededContent('a')}, {"D/.DS_Store", "view"}});
  const Recloner::Outcome out =
      Recloner::execute({folderItem(f / "D"), folderItem(f / "missing")}, f / "K");
  EXPECT_TRUE(out.reclaimed.empty());
  EXPECT_EQ(out.failed, (std::vector<Recloner::Failure>{{f / "D/a", "this file system doesn't support clones"},
                                                        {f / "missing", "couldn't list the folder"}}));

  // Cancelled from the first question on, so the file is neither reclaimed nor failed.
  const Recloner::Outcome none = Recloner::execute({fileItem(f / "D/a")}, f / "K/a", [] { return true; });
  EXPECT_TRUE(none.reclaimed.empty());
  EXPECT_TRUE(none.failed.empty());
}

// A btrfs image mounted for one test, with a keeper "k" and a duplicate
// "d" of the same bytes stored apart.
class ReclonerOnBtrfs : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_ = testing::ScratchMount::mount(testing::ScratchMount::Kind::btrfs, scratch_ / "vol");
    // A skip in SetUp keeps the test body from running, so at() is not called without a mount.
    if (!mount_) GTEST_SKIP() << "cannot mount a btrfs image here";
    writeText(at("k"), seededContent('a'));
    writeText(at("d"), seededContent('a'));
  }

  std::string at(const std::string& rel) const { return mount_->mountPoint() + "/" + rel; }

  // Whether every block of `path` is shared with another file.
  static bool sharesAllBlocks(const std::string& path) {
    const std::optional<int64_t> own = platform::privateSize(path.c_str());
    // No answer counts as not shared, so a failed query fails the test instead of passing it.
    return own && *own == 0;
  }

  testing::ScratchDir scratch_;
  std::unique_ptr<testing::ScratchMount> mount_;
};

TEST_F(ReclonerOnBtrfs, ReplacesTheDuplicateWithACloneThatLooksLikeIt) {
  const std::string dup = at("d");
  // The owner is set before the mode because chown clears the set-user-ID bit of an executable
  // file.
  ASSERT_EQ(::chown(dup.c_str(), 12345, 54321), 0);
  ASSERT_EQ(::chmod(dup.c_str(), 04751), 0);
  ASSERT_EQ(::lsetxattr(dup.c_str(), "user.note", "kept", 4, 0), 0);
  // The access time is older than the modification time, so under relatime an ordinary read would
  // move it. The nanoseconds show that times are not cut to whole seconds.
  const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dup.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  const struct stat before = reclonedStatOf(dup);

  const Recloner::Outcome out = Recloner::execute({fileItem(dup)}, at("k"));
  EXPECT_EQ(out.reclaimed, std::vector<std::string>{dup});
  EXPECT_TRUE(out.failed.empty());
  // st_blocks counts units of 512 bytes whatever the file system's block size. With 4 KiB blocks,
  // 300000 bytes take 74 blocks, which is 592 units or 303104 bytes.
  EXPECT_EQ(out.bytesFreed, static_cast<int64_t>(before.st_blocks) * 512);

  // Taken before readText below, whose read could move the access time being compared.
  const struct stat after = reclonedStatOf(dup);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the name";
  EXPECT_EQ(after.st_mode, before.st_mode) << "set-user-ID bit included";
  EXPECT_EQ(after.st_uid, 12345u);
  EXPECT_EQ(after.st_gid, 54321u);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
  char value[16] = {};
  // The attribute is stored as 4 bytes without a terminator; the zeroed buffer supplies it for the
  // string comparison.
  EXPECT_EQ(::lgetxattr(dup.c_str(), "user.note", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  EXPECT_EQ(readText(dup), seededContent('a'));
  EXPECT_TRUE(sharesAllBlocks(dup)) << "the duplicate's bytes are the keeper's blocks";
  EXPECT_TRUE(leftovers(mount_->mountPoint()).empty());

  // Once a clone, it is reclaimed again without being touched.
  ASSERT_TRUE(testing::runQuietly("sync"));
  const Recloner::Outcome again = Recloner::execute({fileItem(dup)}, at("k"));
  EXPECT_EQ(again.reclaimed, std::vector<std::string>{dup});
  EXPECT_EQ(again.bytesFreed, 0);
  EXPECT_EQ(reclonedStatOf(dup).st_ino, after.st_ino);
}

TEST_F(ReclonerOnBtrfs, WithoutTheOwnerTheCloneDropsSetIdBits) {
  const std::string dup = at("d");
  ASSERT_EQ(::chown(dup.c_str(), 12345, 54321), 0);
  ASSERT_EQ(::chmod(dup.c_str(), 06755), 0);
  Recloner::Outcome out;
  // Unable to hand the new file to 12345, the worker leaves it with its own user. Keeping 06755
  // would then let others run the duplicate's content with that user's rights, so 0755 must
  // remain.
  runWithoutChown([&] { out = Recloner::execute({fileItem(dup)}, at("k")); });
  EXPECT_EQ(out.reclaimed, std::vector<std::string>{dup});
  const struct stat after = reclonedStatOf(dup);
  EXPECT_EQ(after.st_uid, ::geteuid()) << "the replacement stays the process's";
  EXPECT_EQ(after.st_mode & 07777, 0755u) << "no one may run it as the process";
}

TEST_F(ReclonerOnBtrfs, AKeeperSwappedAfterTheComparisonIsNeverCloned) {
  writeText(at("other"), seededContent('z'));
  const struct stat before = reclonedStatOf(at("d"));
  // Renaming over "k" takes the compared file's last name away, which changes that inode as well
  // as what the path leads to.
  VerifiedHook hook([&](const std::string&) { ASSERT_EQ(::rename(at("other").c_str(), at("k").c_str()), 0); });
  const Recloner::Outcome out = Recloner::execute({fileItem(at("d"))}, at("k"));
  EXPECT_EQ(out.failed, (std::vector<Recloner::Failure>{{at("d"), "changed during reclaim — left untouched"}}));
  EXPECT_EQ(reclonedStatOf(at("d")).st_ino, before.st_ino);
  EXPECT_EQ(readText(at("d")), seededContent('a')) << "never the content that took the keeper's name";
  EXPECT_TRUE(leftovers(mount_->mountPoint()).empty());
}

TEST_F(ReclonerOnBtrfs, ClonesTheKeeperItComparedWhateverItsNameLeadsTo) {
  // The keeper's folder is moved aside after the comparison and other
  // content takes the keeper's path; the compared file itself is unchanged.
  testing::plant(at("K"), {{"k", seededContent('a')}});
  VerifiedHook hook([&](const std::string&) {
    // Moving the folder leaves the inode of the compared file alone, unlike a rename over the file
    // itself. Cloning can go ahead, provided it uses the file already compared and does not look
    // up the path again.
    ASSERT_EQ(::rename(at("K").c_str(), at("K-old").c_str()), 0);
    testing::plant(at("K"), {{"k", seededContent('z')}});
  });
  const Recloner::Outcome out = Recloner::execute({fileItem(at("d"))}, at("K/k"));
  EXPECT_EQ(out.reclaimed, std::vector<std::string>{at("d")});
  EXPECT_EQ(readText(at("d")), seededContent('a')) << "never the content that took the keeper's name";
}

TEST_F(ReclonerOnBtrfs, ADuplicateTouchedDuringReclaimStays) {
  const struct stat before = reclonedStatOf(at("d"));
  VerifiedHook hook([&](const std::string& path) {
    // Only the modification time moves; UTIME_OMIT keeps the access time, and the bytes stay
    // equal. A new timestamp alone must be enough to refuse.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  });
  const Recloner::Outcome out = Recloner::execute({fileItem(at("d"))}, at("k"));
  EXPECT_EQ(out.failed, (std::vector<Recloner::Failure>{{at("d"), "changed during reclaim — left untouched"}}));
  EXPECT_EQ(reclonedStatOf(at("d")).st_ino, before.st_ino);
  EXPECT_TRUE(leftovers(mount_->mountPoint()).empty());
}

TEST_F(ReclonerOnBtrfs, ReclonesFoldersFileByFile) {
  testing::plant(at("K"), {{"a", seededContent('a')}, {"sub/b", seededContent('b')}, {".DS_Store", "kept view"}});
  // "extra" has no counterpart in K and makes D1 fail. The differing .DS_Store and the link added
  // below must cause no failure and stay as they are.
  testing::plant(at("D1"), {{"a", seededContent('a')}, {"sub/b", seededContent('b')}, {".DS_Store", "view"}, {"extra", seededContent('x')}});
  testing::plant(at("D2"), {{"a", seededContent('a')}, {"sub/b", seededContent('b')}});
  ASSERT_EQ(::symlink("a", at("D1/link").c_str()), 0);
  const struct stat store = reclonedStatOf(at("D1/.DS_Store"));
  // Measured before the run, while the four files still have blocks of their own. "extra" is left
  // out because it is not cloned.
  const int64_t expected = (reclonedStatOf(at("D1/a")).st_blocks + reclonedStatOf(at("D1/sub/b")).st_blocks +
                            reclonedStatOf(at("D2/a")).st_blocks + reclonedStatOf(at("D2/sub/b")).st_blocks) *
                           512;

  const Recloner::Outcome out = Recloner::execute({folderItem(at("D1")), folderItem(at("D2"))}, at("K"));
  EXPECT_EQ(out.reclaimed, std::vector<std::string>{at("D2")}) << "a folder with a failed file is not reclaimed";
  EXPECT_EQ(out.failed, (std::vector<Recloner::Failure>{{at("D1/extra"), "the kept copy can't be read"}}));
  EXPECT_EQ(out.bytesFreed, expected) << "its other files still count";
  for (const char* rel : {"D1/a", "D1/sub/b", "D2/a", "D2/sub/b"}) EXPECT_TRUE(sharesAllBlocks(at(rel))) << rel;
  EXPECT_EQ(reclonedStatOf(at("D1/.DS_Store")).st_ino, store.st_ino);
  EXPECT_EQ(readText(at("D1/.DS_Store")), "view");
  EXPECT_TRUE(S_ISLNK(reclonedStatOf(at("D1/link")).st_mode));

  int calls = 0;
  const Recloner::Outcome cut =
      Recloner::execute({folderItem(at("D2"))}, at("K"), [&] { return ++calls > 2; });
  EXPECT_TRUE(cut.reclaimed.empty()) << "a folder cut short is listed nowhere";
  EXPECT_TRUE(cut.failed.empty());
}

}  // namespace
}  // namespace tw
