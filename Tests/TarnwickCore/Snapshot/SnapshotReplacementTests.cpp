#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Support/ScanTreeBuilder.hpp"
#include "Support/SnapshotSql.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::indexNames;
using testing::ScanTreeBuilder;

// A snapshot of a small tree whose only file is named after `label`.
void writeSnapshot(const std::string& path, const std::string& label, bool buildIndexes = false) {
  ScanTreeBuilder tree("/" + label);
  tree.file("/" + label + "/sub", label + ".dat", 100);
  SnapshotStore writer(path, false);
  writer.write(tree.finish(), "/" + label, 1000, buildIndexes);
}

// What the writers do: a private sibling renamed over the snapshot under
// the replacement lock.
void replaceSnapshot(const std::string& path, const std::string& label) {
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  writeSnapshot(tmp, label);
  SnapshotStore::withReplacementLock(path, [&] { ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0); });
}

std::vector<std::string> siblingsContaining(const std::string& folder, const std::string& part) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  while (const dirent* e = readdir(dir)) {
    if (std::string(e->d_name).find(part) != std::string::npos) out.push_back(e->d_name);
  }
  closedir(dir);
  return out;
}

mode_t permissions(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string identityOf(const std::string& path) {
  SnapshotStore store(path, true);
  return store.metaValue("snapshot_id").value_or("") + " " + store.metaValue("scan_root").value_or("");
}

class SnapshotReplacementTest : public ::testing::Test {
 protected:
  testing::ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
};

TEST_F(SnapshotReplacementTest, AReaderKeepsTheSnapshotItOpened) {
  writeSnapshot(path, "old");
  SnapshotStore reader(path, true);
  EXPECT_EQ(reader.metaValue("scan_root"), "/old");
  bool replaced = false;
  // The replacement lands in the middle of a restore.
  auto restored = reader.loadDirectoryScan([&](int64_t done, int64_t) {
    if (done == 0 && !replaced) {
      replaceSnapshot(path, "new");
      replaced = true;
    }
  });
  ASSERT_TRUE(replaced && restored.has_value());
  EXPECT_EQ(restored->scanRoot, "/old");
  EXPECT_EQ(restored->result.root->childDirs.at(0)->path, "/old/sub");
  EXPECT_EQ(reader.filesIn("/old/sub").at(0).name, "old.dat");

  SnapshotStore later(path, true);
  EXPECT_EQ(later.metaValue("scan_root"), "/new");
  EXPECT_EQ(later.filesIn("/new/sub").at(0).name, "new.dat");
}

TEST_F(SnapshotReplacementTest, LockFileIsPrivateAndTheBodyOutcomePassesThrough) {
  const mode_t saved = umask(0);
  const std::string lockPath = path + ".replace.lock";
  EXPECT_EQ(SnapshotStore::withReplacementLock(path, [] { return 42; }), 42);
  EXPECT_EQ(permissions(lockPath), 0600u);
  ASSERT_EQ(chmod(lockPath.c_str(), 0666), 0);  // as an older version left it
  EXPECT_THROW(SnapshotStore::withReplacementLock(path, []() -> int { throw std::runtime_error("body"); }),
               std::runtime_error);
  umask(saved);
  EXPECT_EQ(permissions(lockPath), 0600u);
  // Released after the throw: a non-blocking lock succeeds at once.
  int fd = open(lockPath.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

TEST_F(SnapshotReplacementTest, ALinkInPlaceOfTheLockFileIsNeverFollowed) {
  const std::string target = tmp / "elsewhere";
  ASSERT_EQ(symlink(target.c_str(), (path + ".replace.lock").c_str()), 0);
  bool ran = false;
  SnapshotStore::withReplacementLock(path, [&] { ran = true; });
  EXPECT_TRUE(ran) << "the work goes on unlocked";
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link's target was created";
  SnapshotReplacementLock lock(path);
  EXPECT_FALSE(lock.held());
}

// A signal while waiting for the lock must not let the body run unlocked.
TEST_F(SnapshotReplacementTest, AnInterruptedWaitKeepsWaiting) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  action.sa_flags = 0;  // no SA_RESTART: flock returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  const std::string lockPath = path + ".replace.lock";
  { SnapshotReplacementLock create(path); }
  int holder = open(lockPath.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  std::atomic<bool> ran{false};
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started = true;
    SnapshotStore::withReplacementLock(path, [&] { ran = true; });
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(ran) << "the body ran while another holder had the lock";
  flock(holder, LOCK_UN);
  close(holder);
  waiter.join();
  EXPECT_TRUE(ran);
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(SnapshotReplacementTest, NoReadClonesWithoutCloneSupport) {
  writeSnapshot(path, "s");
  EXPECT_EQ(SnapshotStore::makeReadClone(path), std::nullopt);
  EXPECT_TRUE(siblingsContaining(tmp.path(), ".viz.").empty());
}

TEST_F(SnapshotReplacementTest, StaleClonesOfOtherProcessesAreRemoved) {
  writeSnapshot(path, "s");
  const std::string other = std::to_string(getpid() + 1);
  const std::string own = std::to_string(getpid());
  struct Clone {
    std::string name;
    int hoursOld;
    bool kept;
  };
  const std::vector<Clone> clones = {
      {"snapshot.sqlite.viz." + other + ".old", 25, false},
      {"snapshot.sqlite.viz." + other + ".young", 23, true},
      {"snapshot.sqlite.viz." + own + ".old", 48, true},  // this process's own
      {"other.sqlite.viz." + other + ".old", 48, true},    // another snapshot's
  };
  for (const auto& c : clones) {
    int fd = open((tmp / c.name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    struct timespec times[2] = {{time(nullptr) - c.hoursOld * 3600, 0}, {time(nullptr) - c.hoursOld * 3600, 0}};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  }
  SnapshotStore::makeReadClone(path);
  for (const auto& c : clones) EXPECT_EQ(access((tmp / c.name).c_str(), F_OK) == 0, c.kept) << c.name;
}

TEST(SnapshotReadClone, ClonesOnBtrfsArePrivateCopies) {
  testing::ScratchDir scratch;
  auto btrfs = testing::ScratchMount::mount(testing::ScratchMount::Kind::btrfs, scratch / "vol");
  if (!btrfs) GTEST_SKIP() << "no loop-mounted btrfs here";
  const std::string path = btrfs->mountPoint() + "/snapshot.sqlite";
  writeSnapshot(path, "s");
  auto first = SnapshotStore::makeReadClone(path);
  auto second = SnapshotStore::makeReadClone(path);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->rfind(path + ".viz." + std::to_string(getpid()) + ".", 0), 0u);
  EXPECT_EQ(permissions(*first), 0600u);
  EXPECT_EQ(permissions(*second), 0600u);
  replaceSnapshot(path, "t");
  SnapshotStore clone(*first, true);
  EXPECT_EQ(clone.metaValue("scan_root"), "/s");
}

TEST_F(SnapshotReplacementTest, IndexesAreBuiltOnACopyAndSwappedIn) {
  writeSnapshot(path, "s");
  const std::string before = identityOf(path);
  {
    SnapshotStore store(path, true);
    EXPECT_FALSE(store.hasFileIndexes());
  }
  std::vector<SnapshotWriteProgress> reports;
  EXPECT_TRUE(SnapshotStore::ensureFileIndexesAtomically(path, [&](const SnapshotWriteProgress& p) {
    reports.push_back(p);
  }));
  using S = SnapshotWriteStage;
  EXPECT_EQ(reports, (std::vector<SnapshotWriteProgress>{
                         {S::analysisIndexes, 0, 3}, {S::analysisIndexes, 1, 3}, {S::analysisIndexes, 2, 3},
                         {S::analysisIndexes, 3, 3}}));
  EXPECT_EQ(identityOf(path), before);
  {
    SnapshotStore store(path, true);
    EXPECT_TRUE(store.hasFileIndexes());
  }
  EXPECT_TRUE(siblingsContaining(tmp.path(), ".indexing.").empty());

  reports.clear();  // already indexed: no copy, no reports
  EXPECT_TRUE(SnapshotStore::ensureFileIndexesAtomically(path, [&](const SnapshotWriteProgress& p) {
    reports.push_back(p);
  }));
  EXPECT_TRUE(reports.empty());
}

TEST_F(SnapshotReplacementTest, TheIndexBuildLosesToAConcurrentReplacement) {
  writeSnapshot(path, "old");
  bool replaced = false;
  EXPECT_FALSE(SnapshotStore::ensureFileIndexesAtomically(path, [&](const SnapshotWriteProgress& p) {
    if (p.completed == 1) {
      replaceSnapshot(path, "new");
      replaced = true;
    }
  }));
  ASSERT_TRUE(replaced);
  SnapshotStore store(path, true);
  EXPECT_EQ(store.metaValue("scan_root"), "/new");
  EXPECT_FALSE(store.hasFileIndexes());
  EXPECT_TRUE(siblingsContaining(tmp.path(), ".indexing.").empty());
}

TEST_F(SnapshotReplacementTest, TheIdentityDecidesWhetherToBuild) {
  struct Case {
    const char* label;
    const char* edit;
    bool built;
    bool indexedAfter;
  };
  const Case cases[] = {
      {"root and time stand in for an empty id", "UPDATE meta SET value = '' WHERE key = 'snapshot_id'", true, true},
      {"no identity at all",
       "DELETE FROM meta WHERE key IN ('snapshot_id', 'scan_root', 'scan_time')", false, false},
      {"no identity, although indexed",
       "DELETE FROM meta WHERE key IN ('snapshot_id', 'scan_time'); "
       "CREATE INDEX idx_files_bytes ON files(bytes); CREATE INDEX idx_files_name_bytes ON files(name, bytes)",
       false, true},
  };
  for (const auto& c : cases) {
    writeSnapshot(path, "s");
    {
      SnapshotStore edit(path, false);
      edit.exec(c.edit);
    }
    EXPECT_EQ(SnapshotStore::ensureFileIndexesAtomically(path), c.built) << c.label;
    SnapshotStore store(path, true);
    EXPECT_EQ(store.hasFileIndexes(), c.indexedAfter) << c.label;
  }
  EXPECT_FALSE(SnapshotStore::ensureFileIndexesAtomically(tmp / "missing.sqlite"));
  EXPECT_TRUE(siblingsContaining(tmp.path(), ".indexing.").empty());
}

}  // namespace
}  // namespace tw
