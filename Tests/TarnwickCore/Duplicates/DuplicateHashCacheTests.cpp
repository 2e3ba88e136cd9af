#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/FifoWait.hpp"
#include "Support/FileText.hpp"
#include "Support/OtherUser.hpp"
#include "Support/SharedMemoryCut.hpp"
#include "Support/Scratch.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Platform/AccountDatabase.hpp"
#include "Platform/DataFolder.hpp"
#include "TarnwickCore/Duplicates/DuplicateHashCache.hpp"
#include "TarnwickCore/Snapshot/SqliteFileGuard.hpp"

namespace tw {
namespace {

using testing::ScratchDir;
using CacheEntry = DuplicateHashCache::Entry;

constexpr int64_t kNow = 1'700'000'000;
constexpr int64_t kDay = 86400;

DuplicateDigest digestOf(uint8_t fill) {
  DuplicateDigest d{};
  d.fill(fill);
  return d;
}

const FileVersion kVersion{7, 0xFFFF'FFFF'0000'0001ull, 40000, kNow - 100, 123456789, kNow - 50, 987654321};

// A clock a test can move.
struct TestClock {
  int64_t now = kNow;
  DuplicateHashCache::Clock clock() {
    return [this] { return now; };
  }
};

// Raw SQL on a cache file, beside the object under test.
class RawCache {
 public:
  explicit RawCache(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawCache() { sqlite3_close(db_); }
  RawCache(const RawCache&) = delete;
  RawCache& operator=(const RawCache&) = delete;

  bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  // The first column of the first row; nothing without a row or for NULL.
  std::optional<int64_t> scalar(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::optional<int64_t> out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
      out = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(DuplicateHashCache, OpensInAMissingFolderAndAnswersWhatItStored) {
  ScratchDir scratch;
  const std::string path = scratch / "not/yet/hashcache.sqlite";
  auto cache = DuplicateHashCache::open(path);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->lookup(kVersion), std::nullopt);
  cache->store({{kVersion, digestOf(1), digestOf(2)}, {FileVersion{7, 2, 10, 1, 0, 1, 0}, digestOf(3), std::nullopt}});
  EXPECT_EQ(cache->lookup(kVersion), (CacheEntry{digestOf(1), digestOf(2)}));
  cache.reset();

  auto again = DuplicateHashCache::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->lookupAll({FileVersion{7, 2, 10, 1, 0, 1, 0}, kVersion, FileVersion{}}),
            (std::vector<std::optional<CacheEntry>>{CacheEntry{digestOf(3), std::nullopt}, CacheEntry{digestOf(1), digestOf(2)},
                                               std::nullopt}));
  again->store({});
  EXPECT_EQ(RawCache(path).scalar("SELECT count(*) FROM hashes"), 2);
}

TEST(DuplicateHashCache, WhatCannotBeACacheGivesNoObject) {
  ScratchDir scratch;
  testing::makeDirs(scratch / "folder");
  std::ofstream(scratch / "garbage.sqlite") << std::string(8192, 'g');
  std::ofstream(scratch / "plain-file") << "x";
  auto valid = DuplicateHashCache::open(scratch / "valid.sqlite");
  ASSERT_TRUE(valid);
  valid.reset();
  ASSERT_EQ(::symlink((scratch / "valid.sqlite").c_str(), (scratch / "link.sqlite").c_str()), 0);

  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {scratch / "folder", "a folder"},
      {scratch / "garbage.sqlite", "a file that is no database"},
      {scratch / "plain-file/hashcache.sqlite", "a folder that is a file"},
      {scratch / "link.sqlite", "a symbolic link, even to a good cache"},
  };
  for (const auto& c : cases) EXPECT_FALSE(DuplicateHashCache::open(c.path)) << c.why;
  EXPECT_EQ(RawCache(scratch / "valid.sqlite").scalar("SELECT count(*) FROM hashes"), 0);
}

// SQLite opens the files it keeps beside the cache by name: the rollback
// journal when it looks for an unfinished write, the write-ahead log when
// one is there. A FIFO under either would hold the search up until a writer
// came along, and a link would lead the cache elsewhere: the search goes on
// without a cache, and what was planted stays as it was. SQLite has no use
// for shared memory beside a cache without a write-ahead log, so the cache
// serves as ever with anything under that name.
TEST(DuplicateHashCache, NeverWaitsOnOrFollowsWhatLiesUnderTheNamesBesideIt) {
  const struct {
    const char* suffix;
    const char* answer;
  } names[] = {{"-journal", "no cache"}, {"-wal", "no cache"}, {"-shm", "a cache"}};
  for (const auto& [suffix, expected] : names) {
    for (bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(fifo ? "a FIFO" : "a link") + " at " + suffix);
      ScratchDir scratch;
      const std::string path = scratch / "hashcache.sqlite";
      {
        auto cache = DuplicateHashCache::open(path);
        ASSERT_TRUE(cache);
        cache->store({{kVersion, digestOf(1), digestOf(2)}});
      }
      const std::string elsewhere = scratch / "elsewhere";
      std::ofstream(elsewhere) << "kept";
      const std::string beside = path + suffix;
      if (fifo) {
        ASSERT_EQ(::mkfifo(beside.c_str(), 0600), 0);
      } else {
        ASSERT_EQ(::symlink(elsewhere.c_str(), beside.c_str()), 0);
      }
      const std::string answer = testing::answerWithinTime(
          [&path]() -> std::string { return DuplicateHashCache::open(path) ? "a cache" : "no cache"; }, {beside});
      EXPECT_EQ(answer, expected);
      struct stat info {};
      ASSERT_EQ(::lstat(beside.c_str(), &info), 0) << "the planted file stays";
      EXPECT_TRUE(fifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
      std::string kept;
      std::ifstream(elsewhere) >> kept;
      EXPECT_EQ(kept, "kept") << "what the link leads to is untouched";
    }
  }
}

// The cache tells which files the user has and when they changed: a new
// one is the owner's alone, and so is the journal beside it while a write
// runs, whatever the umask lets through.
TEST(DuplicateHashCache, ANewCacheIsTheOwnersAlone) {
  ScratchDir scratch;
  const std::string path = scratch / "hashcache.sqlite";
  const mode_t saved = ::umask(022);
  auto cache = DuplicateHashCache::open(path);
  std::vector<std::string> opened;
  setSqliteFileCheckedHookForTesting([&opened](const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) opened.push_back(file + " " + std::to_string(info.st_mode & 07777));
  });
  if (cache) cache->store({{kVersion, digestOf(1), digestOf(2)}});
  setSqliteFileCheckedHookForTesting(nullptr);
  ::umask(saved);
  ASSERT_TRUE(cache);
  const std::string canonicalPath = std::filesystem::canonical(path).string();
  EXPECT_EQ(opened, std::vector<std::string>{canonicalPath + "-journal " + std::to_string(0600)});
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Earlier versions kept the cache in write-ahead-log mode, whose shared
// memory SQLite maps, and whoever may write that file can cut it short
// under the search, whose next look past its end kills the process. Such a
// cache is made anew and its shared memory never mapped; one turned to that
// mode after the open checked it gives no cache. The shared memory is cut
// to nothing the moment anything maps it, and each run is a child process,
// so that a signal shows as one.
TEST(DuplicateHashCache, NeverReadsAWriteAheadLogAndMakesAnOldCacheAnew) {
  const struct {
    const char* name;
    bool turnedAfterTheCheck;
    const char* answer;
  } cases[] = {
      {"left in the mode by an earlier version", false, "a cache, empty"},
      {"turned to it after the open's check", true, "no cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string path = scratch / "hashcache.sqlite";
    {
      auto cache = DuplicateHashCache::open(path);
      ASSERT_TRUE(cache);
      cache->store({{kVersion, digestOf(1), digestOf(2)}});
    }
    if (!c.turnedAfterTheCheck) {
      ASSERT_TRUE(RawCache(path).exec("PRAGMA journal_mode=WAL"));
    }
    const std::string answer = testing::answerWithSharedMemoryCut([&]() -> std::string {
      setSqliteFileCheckedHookForTesting([&](const std::string& file) {
        if (!c.turnedAfterTheCheck || file.ends_with("-journal")) return;
        // The header's write and read versions, as a hand can set them.
        std::fstream header(file, std::ios::in | std::ios::out | std::ios::binary);
        header.seekp(18);
        header.write("\2\2", 2);
      });
      auto cache = DuplicateHashCache::open(path);
      if (!cache) return "no cache";
      return cache->lookup(kVersion) ? "a cache, with the old digests" : "a cache, empty";
    });
    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(testing::entryExists(path + "-wal") || testing::entryExists(path + "-shm"))
        << "nothing is made beside the file";
  }
}

// A cache its user may not write (one an earlier root run left in the
// user's folder, or one without write permission) would never keep a
// digest again, and every search would read everything anew without a
// word: it is said, and a cache of the user's own takes its place.
TEST(DuplicateHashCache, ACacheItsUserCannotWriteIsSaidAndMadeAnew) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  constexpr uid_t kUser = 4761;
  ScratchDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string folder = scratch / "data";
  const std::string path = folder + "/hashcache.sqlite";
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string note;
  };
  const Case cases[] = {
      {"root's, left by an earlier root run", 0, 0600,
       "the digest cache " + path + " belonged to root (uid 0) and could not be written; a new one was made"},
      {"the user's without write permission", kUser, 0400,
       "the digest cache " + path + " was not writable and could not be written; a new one was made"},
      {"the user's", kUser, 0600, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    testing::makeDirs(folder);
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    {
      auto found = DuplicateHashCache::open(path);
      ASSERT_TRUE(found);
      found->store({{kVersion, digestOf(1), digestOf(2)}});
    }
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const std::string answer = testing::runAs(kUser, kUser, [&] {
      std::string note;
      auto cache = DuplicateHashCache::open(path, nullptr, &note);
      if (!cache) return "no cache|" + note;
      cache->store({{FileVersion{7, 3, 10, 1, 0, 1, 0}, digestOf(3), digestOf(4)}});
      return std::string(cache->lookup(kVersion) ? "old digests" : "new cache") + "|" + note;
    });
    EXPECT_EQ(answer, std::string(c.note.empty() ? "old digests" : "new cache") + "|" + c.note);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser);
  }
}

// Root's digests are of files only root may read: run with another user's
// HOME kept (sudo -E), root keeps them in its own account's data folder,
// never in that user's; with a home of its own, where the home says.
TEST(DuplicateHashCache, RootKeepsItsDigestsOutOfAnotherUsersDataFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<platform::AccountEntry> root = platform::accountOf(0);
  ASSERT_TRUE(root && !root->home.empty());
  ScratchDir scratch;
  const std::string s = std::filesystem::canonical(scratch.path()).string();
  testing::makeDirs(s + "/users/.local");
  for (const char* folder : {"/users", "/users/.local"}) ASSERT_EQ(::chown((s + folder).c_str(), 4762, 4762), 0);
  testing::makeDirs(s + "/roots");
  const struct {
    const char* name;
    std::string home;
    std::string cache;
  } cases[] = {
      {"another user's home", s + "/users", platform::realDataFolder(root->home, 0) + "/hashcache.sqlite"},
      {"a home of root's", s + "/roots", s + "/roots/.local/share/Tarnwick/hashcache.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ScopedEnvironment env({{"HOME", c.home}, {"XDG_DATA_HOME", std::nullopt}});
    EXPECT_EQ(DuplicateHashCache::defaultPath(), c.cache);
  }
}

TEST(DuplicateHashCache, LookupAnswersOnlyTheVersionItWasStoredFor) {
  ScratchDir scratch;
  const std::string path = scratch / "hashcache.sqlite";
  TestClock clock;
  auto cache = DuplicateHashCache::open(path, clock.clock());
  ASSERT_TRUE(cache);
  cache->store({{kVersion, digestOf(1), digestOf(2)}});

  const struct {
    std::function<void(FileVersion&)> change;
    const char* why;
  } cases[] = {
      {[](FileVersion& v) { v.dev += 1; }, "another device"},
      {[](FileVersion& v) { v.ino += 1; }, "another inode"},
      {[](FileVersion& v) { v.size += 1; }, "another size"},
      {[](FileVersion& v) { v.mtimeSec += 1; }, "another modification second"},
      {[](FileVersion& v) { v.mtimeNsec += 1; }, "rewritten within the same second"},
      {[](FileVersion& v) { v.ctimeSec += 1; }, "written and its time set back"},
      {[](FileVersion& v) { v.ctimeNsec += 1; }, "status changed within the same second"},
  };
  clock.now = kNow + kDay;
  for (const auto& c : cases) {
    FileVersion other = kVersion;
    c.change(other);
    EXPECT_EQ(cache->lookup(other), std::nullopt) << c.why;
  }
  EXPECT_EQ(RawCache(path).scalar("SELECT used FROM hashes"), kNow) << "a miss refreshes nothing";

  clock.now = kNow + 2 * kDay;
  EXPECT_EQ(cache->lookup(kVersion), (CacheEntry{digestOf(1), digestOf(2)}));
  EXPECT_EQ(RawCache(path).scalar("SELECT used FROM hashes"), kNow + 2 * kDay);
}

TEST(DuplicateHashCache, StoreKeepsDigestsOnlyForTheSameVersion) {
  ScratchDir scratch;
  auto cache = DuplicateHashCache::open(scratch / "hashcache.sqlite");
  ASSERT_TRUE(cache);
  cache->store({{kVersion, digestOf(1), std::nullopt}});
  cache->store({{kVersion, std::nullopt, digestOf(2)}});
  EXPECT_EQ(cache->lookup(kVersion), (CacheEntry{digestOf(1), digestOf(2)})) << "same version: the digests add up";
  cache->store({{kVersion, digestOf(3), std::nullopt}});
  EXPECT_EQ(cache->lookup(kVersion), (CacheEntry{digestOf(3), digestOf(2)})) << "a new digest replaces the stored one";

  FileVersion rewritten = kVersion;
  rewritten.ctimeNsec += 1;
  cache->store({{rewritten, digestOf(4), std::nullopt}});
  EXPECT_EQ(cache->lookup(rewritten), (CacheEntry{digestOf(4), std::nullopt})) << "the old whole digest must not survive";
  EXPECT_EQ(cache->lookup(kVersion), std::nullopt);

  FileVersion resized = rewritten;
  resized.size += 1;
  cache->store({{resized, std::nullopt, digestOf(5)}});
  EXPECT_EQ(cache->lookup(resized), (CacheEntry{std::nullopt, digestOf(5)}));
}

TEST(DuplicateHashCache, OpeningDropsRowsUnusedForNinetyDays) {
  ScratchDir scratch;
  const std::string path = scratch / "hashcache.sqlite";
  const int64_t ages[] = {89 * kDay, DuplicateHashCache::kRetentionSeconds, DuplicateHashCache::kRetentionSeconds + 1,
                          91 * kDay};
  TestClock clock;
  {
    auto cache = DuplicateHashCache::open(path, clock.clock());
    ASSERT_TRUE(cache);
    for (size_t i = 0; i < std::size(ages); ++i) {
      clock.now = kNow - ages[i];
      cache->store({{FileVersion{1, i + 1, 10, 0, 0, 0, 0}, digestOf(1), std::nullopt}});
    }
  }
  clock.now = kNow;
  auto cache = DuplicateHashCache::open(path, clock.clock());
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->lookup(FileVersion{1, 1, 10, 0, 0, 0, 0})) << "89 days";
  EXPECT_TRUE(cache->lookup(FileVersion{1, 2, 10, 0, 0, 0, 0})) << "exactly 90 days";
  EXPECT_FALSE(cache->lookup(FileVersion{1, 3, 10, 0, 0, 0, 0})) << "90 days and a second";
  EXPECT_FALSE(cache->lookup(FileVersion{1, 4, 10, 0, 0, 0, 0})) << "91 days";
}

TEST(DuplicateHashCache, UntrustedContentReadsAsMissing) {
  ScratchDir scratch;
  const std::string path = scratch / "hashcache.sqlite";
  {
    // A table of an older layout, keyed on whole seconds only.
    RawCache raw(path);
    ASSERT_TRUE(
        raw.exec("CREATE TABLE hashes(dev INTEGER, ino INTEGER, size INTEGER, mtime INTEGER,"
                 " prefix BLOB, full BLOB, used INTEGER, PRIMARY KEY(dev, ino));"
                 "INSERT INTO hashes VALUES(7, 1, 10, 5, zeroblob(32), zeroblob(32), 9999999999);"));
  }
  auto cache = DuplicateHashCache::open(path);
  ASSERT_TRUE(cache);
  EXPECT_EQ(RawCache(path).scalar("SELECT count(*) FROM hashes"), 0) << "rows of the old layout are dropped";

  cache->store({{kVersion, digestOf(1), digestOf(2)}});
  ASSERT_TRUE(RawCache(path).exec("UPDATE hashes SET prefix = zeroblob(31), full = 'text'"));
  EXPECT_EQ(cache->lookup(kVersion), (CacheEntry{std::nullopt, std::nullopt})) << "blobs that are no digest";
}

}  // namespace
}  // namespace tw
