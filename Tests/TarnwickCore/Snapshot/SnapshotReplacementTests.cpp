#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Support/FileText.hpp"
#include "Support/OpenFd.hpp"
#include "Support/OtherUser.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/SnapshotSql.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Snapshot/SnapshotReadClone.hpp"
#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"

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

// What the writers do: a private sibling, written, closed and moved over
// the snapshot.
void replaceSnapshot(const std::string& path, const std::string& label) {
  SnapshotTemporaryFile temp(path + ".tmp." + std::to_string(getpid()), path);
  writeSnapshot(temp.path(), label);
  ASSERT_EQ(temp.moveIntoPlace(), 0);
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The meta scan_root, or the error that reading it gave.
std::string scanRootOf(const std::string& path) {
  try {
    SnapshotStore store(path, true);
    return store.metaValue("scan_root").value_or("<none>");
  } catch (const SnapshotStoreError& e) {
    return "error: " + e.message();
  }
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

// Leaves `path` as a writer killed in the middle of a transaction would:
// pages of the unfinished write in the file, and beside it the rollback
// journal that alone can undo them.
void leaveUnfinishedWrite(const std::string& path) {
  const std::string writing = path + ".writing";
  std::filesystem::copy_file(path, writing);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(writing.c_str(), &db), SQLITE_OK);
  // A cache this small spills the changed pages into the file at once.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1; BEGIN;"
                         "UPDATE meta SET value = '/half-written' WHERE key = 'scan_root';"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 2000)"
                         "  INSERT INTO files(name) SELECT hex(randomblob(300)) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // What the disk holds when the writer dies here.
  const auto overwrite = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(writing, path, overwrite);
  std::filesystem::copy_file(writing + "-journal", path + "-journal", overwrite);
  sqlite3_close_v2(db);
  std::filesystem::remove(writing);
}

mode_t permissions(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string identityOf(const std::string& path) {
  SnapshotStore store(path, true);
  return store.metaValue("snapshot_id").value_or("") + " " + store.metaValue("scan_root").value_or("");
}

// A snapshot path on a loop-mounted file system of its own; `mount` is null
// where mounting is impossible here, and the test skips.
struct MountedSnapshot {
  explicit MountedSnapshot(testing::ScratchMount::Kind kind)
      : mount(testing::ScratchMount::mount(kind, scratch / "vol")),
        path(mount ? mount->mountPoint() + "/snapshot.sqlite" : "") {}

  testing::ScratchDir scratch;
  std::unique_ptr<testing::ScratchMount> mount;
  std::string path;
};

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

// Private to its owner wherever it lies, and set so again at every open:
// even where no one else can reach it, an open lock in the data folder
// would be a file there others may open.
TEST_F(SnapshotReplacementTest, TheLockFitsItsFolderAndTheBodyOutcomePassesThrough) {
  struct Case {
    mode_t folder;
    mode_t lock;
  };
  const mode_t saved = umask(022);
  for (const Case& c : {Case{0700, 0600}, Case{0750, 0600}, Case{0711, 0600}, Case{0755, 0600}}) {
    SCOPED_TRACE("folder mode " + std::to_string(c.folder));
    const std::string folder = tmp / ("folder" + std::to_string(c.folder));
    ASSERT_EQ(mkdir(folder.c_str(), c.folder), 0);
    const std::string snapshot = folder + "/snapshot.sqlite";
    const std::string lockPath = snapshot + ".replace.lock";
    EXPECT_EQ(SnapshotStore::withReplacementLock(snapshot, [] { return 42; }), 42);
    EXPECT_EQ(permissions(lockPath), c.lock);
    ASSERT_EQ(chmod(lockPath.c_str(), 0644), 0);
    EXPECT_THROW(SnapshotStore::withReplacementLock(snapshot, []() -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_EQ(permissions(lockPath), c.lock);
    // Released after the throw: a non-blocking lock succeeds at once.
    testing::OpenFd fd(open(lockPath.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    EXPECT_EQ(flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  }
  umask(saved);
  // A hard link planted under the lock's name is locked, never changed.
  const std::string victim = tmp / "victim";
  writeText(victim, "");
  ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
  ASSERT_EQ(link(victim.c_str(), (path + ".replace.lock").c_str()), 0);
  SnapshotStore::withReplacementLock(path, [] {});
  EXPECT_EQ(permissions(victim), 0644u);
}

// A replacement, a clone or an index swap never goes ahead without the
// lock: what keeps the lock file from being opened stops the work, and the
// message says what is in the way.
TEST_F(SnapshotReplacementTest, ALockThatCannotBeOpenedStopsTheWork) {
  const std::string lockPath = path + ".replace.lock";
  const std::string target = tmp / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"a symbolic link", [&] { ASSERT_EQ(symlink(target.c_str(), lockPath.c_str()), 0); },
       "a symbolic link is in its place; remove the link, then retry"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lockPath.c_str(), 0666), 0); }, "not a regular file; remove it, then retry"},
      {"a folder", [&] { testing::makeDirs(lockPath); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(lockPath);
    writeSnapshot(path, "s");
    c.plant();
    bool ran = false;
    try {
      SnapshotStore::withReplacementLock(path, [&] { ran = true; });
      ADD_FAILURE() << "no error";
    } catch (const SnapshotStoreError& e) {
      EXPECT_EQ(e.message(), "replacement lock " + lockPath + ": " + c.reason);
    }
    EXPECT_FALSE(ran) << "the work ran unlocked";
    EXPECT_THROW(replaceSnapshot(path, "new"), SnapshotStoreError);
    EXPECT_EQ(SnapshotStore::makeReadClone(path), std::nullopt);
    writeSnapshot(path, "s");
    EXPECT_FALSE(SnapshotStore::ensureFileIndexesAtomically(path));
    EXPECT_EQ(scanRootOf(path), "/s");
    EXPECT_FALSE(testing::entryExists(target)) << "the link's target was created";
    EXPECT_TRUE(siblingsContaining(tmp.path(), ".tmp.").empty());
    EXPECT_TRUE(siblingsContaining(tmp.path(), ".indexing.").empty());
  }
}

// Root replacing a user's snapshot (sudo twcleanup scan into the user's
// folder) leaves a lock that the user's own later replacements take; a
// user who still cannot open the lock is told so, and nothing is replaced.
TEST_F(SnapshotReplacementTest, RootAndTheFoldersOwnerBothTakeTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  const uid_t user = 65534;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0711), 0);
  struct Case {
    const char* name;
    mode_t folderMode;
    bool earlierRootLock;  // as versions that made it root's and 0600 left it
    bool rootReplaces;
    mode_t lockMode;
    uid_t lockOwner;
    std::string userOutcome;
  };
  const std::string shutOut = ": Permission denied (owned by uid 0, mode 0600); its owner or root can remove it "
                              "(it holds no data), then retry";
  const Case cases[] = {
      {"a private folder", 0700, false, true, 0600, user, "replaced"},
      {"a folder others may enter", 0755, false, true, 0600, user, "replaced"},
      {"root takes over an earlier root lock", 0755, true, true, 0600, user, "replaced"},
      {"an earlier root lock alone", 0755, true, false, 0600, 0, shutOut},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = tmp / ("user" + std::to_string(n++));
    ASSERT_EQ(mkdir(folder.c_str(), c.folderMode), 0);
    ASSERT_EQ(chown(folder.c_str(), user, user), 0);
    const std::string snapshot = folder + "/snapshot.sqlite";
    const std::string lockPath = snapshot + ".replace.lock";
    if (c.earlierRootLock) close(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (c.rootReplaces) {
      replaceSnapshot(snapshot, "root");
    } else {
      writeSnapshot(snapshot, "root");
    }
    struct stat st {};
    ASSERT_EQ(lstat(lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.lockMode);
    EXPECT_EQ(st.st_uid, c.lockOwner);

    const std::string outcome = testing::runAs(user, user, [&]() -> std::string {
      try {
        SnapshotReplacementLock probe(snapshot, std::chrono::milliseconds(0));
        if (!probe.held()) return "went on unlocked";
      } catch (const SnapshotStoreError& e) {
        return e.message();
      }
      try {
        SnapshotTemporaryFile temp(snapshot + ".tmp.user", snapshot);
        writeSnapshot(temp.path(), "user");
        return temp.moveIntoPlace() == 0 ? "replaced" : "the rename failed";
      } catch (const SnapshotStoreError& e) {
        return e.message();
      }
    });
    const bool replaced = c.userOutcome == "replaced";
    EXPECT_EQ(outcome, replaced ? c.userOutcome : "replacement lock " + lockPath + c.userOutcome);
    EXPECT_EQ(scanRootOf(snapshot), replaced ? "/user" : "/root");
  }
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
  EXPECT_FALSE(SnapshotStore::makeReadClone(path).has_value());
  EXPECT_TRUE(siblingsContaining(tmp.path(), ".viz.").empty());
}

// A writer's finished file is read before it takes the snapshot's place:
// its read clone (a second name where there are no clones) is the written
// snapshot, stays readable once the file has moved, and goes with its
// reader's hold on it; a moved file gives none.
TEST_F(SnapshotReplacementTest, AWritersFinishedFileGivesAReadCloneThatOutlivesItsMove) {
  writeSnapshot(path, "old");
  SnapshotTemporaryFile written(path + ".tmp." + std::to_string(getpid()) + ".clone", path);
  writeSnapshot(written.path(), "new");
  std::optional<SnapshotReadClone> clone = written.readClone();
  ASSERT_TRUE(clone.has_value());
  const std::string clonePath = clone->path();
  EXPECT_EQ(clonePath.rfind(path + ".viz." + std::to_string(getpid()) + ".", 0), 0u) << clonePath;
  EXPECT_EQ(scanRootOf(clonePath), "/new");
  EXPECT_EQ(scanRootOf(path), "/old") << "nothing moved";
  ASSERT_EQ(written.moveIntoPlace(), 0);
  EXPECT_FALSE(written.readClone().has_value());
  EXPECT_EQ(scanRootOf(path), "/new");
  EXPECT_EQ(scanRootOf(clonePath), "/new");
  replaceSnapshot(path, "newer");
  EXPECT_EQ(scanRootOf(clonePath), "/new") << "the clone is not the live file";
  clone.reset();
  EXPECT_FALSE(testing::entryExists(clonePath));
  EXPECT_EQ(scanRootOf(path), "/newer");
}

// A process started for the test: running until the test ends, or already
// gone (ended and reaped).
class TestProcess final {
 public:
  explicit TestProcess(bool running) {
    const char* const argv[] = {running ? "sleep" : "true", running ? "600" : nullptr, nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    if (!running) reap();
  }
  ~TestProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    reap();
  }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  std::string number() const { return std::to_string(pid_); }

 private:
  void reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t pid_ = 0;
};

// A reader holds its clone for as long as it reads it, so a clone no one
// holds was left by a reader that was killed, and one that is held is
// read, whatever the number in its name says here (a reader on another
// machine, or in a pid namespace of its own, has a number that names no
// process here, or another one) and however old it is. This process's own
// clones, another snapshot's, and what is not a regular file stay. Both
// the sweep the app runs at its start and the one before every clone.
TEST_F(SnapshotReplacementTest, ReadClonesAreSweptOnlyWhenNoOneHoldsThem) {
  writeSnapshot(path, "s");
  writeText(tmp / "victim", "keep me");
  const TestProcess live(true);
  const TestProcess gone(false);
  const std::string own = std::to_string(getpid());
  enum class Kind { unheld, held, link, folder, fifo };
  struct Clone {
    std::string name;
    Kind kind;
    int hoursOld;
    bool kept;
  };
  const std::vector<Clone> clones = {
      {"snapshot.sqlite.viz." + gone.number() + ".held", Kind::held, 0, true},
      {"snapshot.sqlite.viz." + gone.number() + ".held-for-two-days", Kind::held, 48, true},
      {"snapshot.sqlite.viz." + live.number() + ".held", Kind::held, 0, true},
      {"snapshot.sqlite.viz." + gone.number() + ".unheld", Kind::unheld, 0, false},
      {"snapshot.sqlite.viz." + live.number() + ".unheld", Kind::unheld, 0, false},
      {"snapshot.sqlite.viz.nobody", Kind::unheld, 0, false},
      {"snapshot.sqlite.viz." + own + ".unheld", Kind::unheld, 48, true},  // this process's own
      {"other.sqlite.viz." + gone.number() + ".unheld", Kind::unheld, 48, true},  // another snapshot's
      {"snapshot.sqlite.viz." + gone.number() + ".link", Kind::link, 0, true},
      {"snapshot.sqlite.viz." + gone.number() + ".folder", Kind::folder, 0, true},
      {"snapshot.sqlite.viz." + gone.number() + ".fifo", Kind::fifo, 0, true},
  };
  const struct {
    const char* name;
    std::function<void()> sweep;
  } sweeps[] = {
      {"the start's sweep", [&] { SnapshotStore::removeStaleReadClones(path); }},
      {"a new clone's", [&] { SnapshotStore::makeReadClone(path); }},
  };
  for (const auto& sweep : sweeps) {
    SCOPED_TRACE(sweep.name);
    std::vector<std::unique_ptr<testing::OpenFd>> holders;  // open file descriptions of their own, as in other processes
    for (const auto& c : clones) {
      const std::string at = tmp / c.name;
      switch (c.kind) {
        case Kind::unheld:
        case Kind::held: {
          auto fd = std::make_unique<testing::OpenFd>(open(at.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
          ASSERT_GE(fd->get(), 0);
          const time_t then = time(nullptr) - c.hoursOld * 3600;
          struct timespec times[2] = {{then, 0}, {then, 0}};
          ASSERT_EQ(futimens(fd->get(), times), 0);
          if (c.kind == Kind::held) {
            ASSERT_EQ(flock(fd->get(), LOCK_SH | LOCK_NB), 0);
            holders.push_back(std::move(fd));
          }
          break;
        }
        case Kind::link: ASSERT_EQ(symlink((tmp / "victim").c_str(), at.c_str()), 0); break;
        case Kind::folder: testing::makeDirs(at); break;
        case Kind::fifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
      }
    }
    sweep.sweep();
    for (const auto& c : clones) {
      struct stat st {};
      EXPECT_EQ(lstat((tmp / c.name).c_str(), &st) == 0, c.kept) << c.name;
      std::error_code ignored;
      std::filesystem::remove(tmp / c.name, ignored);
    }
    EXPECT_EQ(readText(tmp / "victim"), "keep me");
  }
}

// Whether `body` answered true in a process of a pid namespace of its own,
// as a sandboxed app runs, to which this process's number names no
// process. For root only.
bool inPidNamespaceOfItsOwn(const std::function<bool()>& body) {
  const std::string answer = testing::runInChild(
      [&] {
        // The namespace's first process is the next child.
        const pid_t inner = fork();
        if (inner == 0) _exit(body() ? 0 : 1);
        int status = 0;
        const bool yes = inner > 0 && waitpid(inner, &status, 0) == inner && WIFEXITED(status) &&
                         WEXITSTATUS(status) == 0;
        return std::string(yes ? "yes" : "no");
      },
      [] { return unshare(CLONE_NEWPID) == 0; });
  return answer == "yes";
}

// An app sandboxed in a pid namespace of its own shares the data folder
// with this one, to which this process's number means nothing: its sweep
// leaves the clone this process reads (here a second name of its written
// file, as on a file system without clones) and takes only the one a
// killed reader of this process left.
TEST_F(SnapshotReplacementTest, ASweepFromAnotherPidNamespaceLeavesTheClonesThatAreRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a pid namespace of its own";
  writeSnapshot(path, "old");
  SnapshotTemporaryFile written(path + ".tmp." + std::to_string(getpid()) + ".ns", path);
  writeSnapshot(written.path(), "new");
  const std::optional<SnapshotReadClone> read = written.readClone();
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(written.moveIntoPlace(), 0);
  // A reader of this process that was killed left its clone unheld.
  const std::string left = path + ".viz." + std::to_string(getpid()) + ".killed";
  writeText(left, "torn");
  const pid_t here = getpid();

  EXPECT_TRUE(inPidNamespaceOfItsOwn([&] {
    const bool numberNamesNoProcess = kill(here, 0) != 0 && errno == ESRCH;
    SnapshotStore::removeStaleReadClones(path);
    return numberNamesNoProcess;
  }));
  EXPECT_EQ(scanRootOf(read->path()), "/new") << "the clone read here is still there";
  EXPECT_FALSE(testing::entryExists(left));
}

TEST(SnapshotReadClone, ClonesOnBtrfsArePrivateCopies) {
  MountedSnapshot btrfs(testing::ScratchMount::Kind::btrfs);
  if (!btrfs.mount) GTEST_SKIP() << "no loop-mounted btrfs here";
  const std::string& path = btrfs.path;
  writeSnapshot(path, "s");
  auto first = SnapshotStore::makeReadClone(path);
  auto second = SnapshotStore::makeReadClone(path);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path(), second->path());
  EXPECT_EQ(first->path().rfind(path + ".viz." + std::to_string(getpid()) + ".", 0), 0u);
  EXPECT_EQ(permissions(first->path()), 0600u);
  EXPECT_EQ(permissions(second->path()), 0600u);
  replaceSnapshot(path, "t");
  SnapshotStore clone(first->path(), true);
  EXPECT_EQ(clone.metaValue("scan_root"), "/s");
}

// A read-only open cannot roll an unfinished write back; it says what
// blocks it and what to do instead of "attempt to write a readonly
// database". A writable open rolls it back as SQLite always does.
TEST_F(SnapshotReplacementTest, AnUnfinishedWriteIsNamedToTheReader) {
  writeSnapshot(path, "s");
  leaveUnfinishedWrite(path);
  EXPECT_EQ(scanRootOf(path), "error: unfinished write: " + path +
                                  "-journal lies beside the snapshot, left by a write to it that never finished; "
                                  "the snapshot cannot be read as it is \u2014 run a new scan to replace it");
  EXPECT_FALSE(SnapshotStore::ensureFileIndexesAtomically(path));
  {
    SnapshotStore writer(path, false);
    EXPECT_EQ(writer.metaValue("scan_root"), "/s");
  }
  EXPECT_FALSE(testing::entryExists(path + "-journal"));
  EXPECT_EQ(scanRootOf(path), "/s");
}

// Once a new snapshot is renamed into place, the journal beside it belongs
// to a file that is gone: played back into the new one, it would tear it.
TEST_F(SnapshotReplacementTest, AReplacementTakesTheJournalOfTheOldSnapshotAway) {
  writeSnapshot(path, "old");
  leaveUnfinishedWrite(path);
  replaceSnapshot(path, "new");
  EXPECT_FALSE(testing::entryExists(path + "-journal"));
  EXPECT_EQ(scanRootOf(path), "/new");
  SnapshotStore writer(path, false);
  EXPECT_EQ(writer.metaValue("scan_root"), "/new");
  EXPECT_EQ(testing::scalar(writer, "SELECT count(*) FROM files"), 1);
}

// A clone would carry the unfinished write without the journal that undoes
// it, and read as a whole snapshot: there is none, and the reader goes to
// the live file, which names the problem.
TEST(SnapshotReadClone, NoCloneOfASnapshotWithAnUnfinishedWrite) {
  MountedSnapshot btrfs(testing::ScratchMount::Kind::btrfs);
  if (!btrfs.mount) GTEST_SKIP() << "no loop-mounted btrfs here";
  writeSnapshot(btrfs.path, "s");
  leaveUnfinishedWrite(btrfs.path);
  EXPECT_FALSE(SnapshotStore::makeReadClone(btrfs.path).has_value());
  EXPECT_TRUE(siblingsContaining(btrfs.mount->mountPoint(), ".viz.").empty());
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

// A writer whose pid came round again must not write into the torn file a
// killed one left under the same name.
TEST_F(SnapshotReplacementTest, ALeftoverUnderTheWritersNameIsReplacedNotReused) {
  writeSnapshot(path, "old");
  const std::string leftover = path + ".tmp." + std::to_string(getpid());
  writeText(leftover, std::string("SQLite format 3", 16) + std::string(8192, '\x7f'));
  ASSERT_EQ(chmod(leftover.c_str(), 0644), 0);
  const mode_t saved = umask(0);
  replaceSnapshot(path, "new");
  umask(saved);
  EXPECT_EQ(scanRootOf(path), "/new");
  EXPECT_EQ(permissions(path), 0600u);
  EXPECT_TRUE(siblingsContaining(tmp.path(), ".tmp.").empty());
}

TEST_F(SnapshotReplacementTest, AMoveSweepsTheLeftoversOfDeadWritersOnly) {
  writeSnapshot(path, "old");
  writeText(tmp / "victim", "keep me");
  const std::string dead = std::to_string(getpid() + 1);
  enum class Kind { deadFile, heldFile, liveWriter, link, folder, fifo };
  struct Sibling {
    std::string name;
    Kind kind;
    bool kept;
  };
  const std::vector<Sibling> siblings = {
      {"snapshot.sqlite.tmp." + dead, Kind::deadFile, false},
      {"snapshot.sqlite.tmp.helperd." + dead, Kind::deadFile, false},
      {"snapshot.sqlite.indexing." + dead + ".c0ffee", Kind::deadFile, false},
      {"snapshot.sqlite.tmp.held", Kind::heldFile, true},
      {"snapshot.sqlite.indexing.live", Kind::liveWriter, true},
      {"snapshot.sqlite.tmp.link", Kind::link, true},
      {"snapshot.sqlite.tmp.folder", Kind::folder, true},
      {"snapshot.sqlite.tmp.fifo", Kind::fifo, true},
      {"snapshot.sqlite.viz." + dead + ".c0ffee", Kind::deadFile, true},  // read clones have sweeps of their own
      {"other.sqlite.tmp." + dead, Kind::deadFile, true},
      {"snapshot.sqlite.tmpfile", Kind::deadFile, true},
  };
  std::vector<std::unique_ptr<testing::OpenFd>> holders;  // open file descriptions of their own, as in other processes
  std::vector<std::unique_ptr<SnapshotTemporaryFile>> writers;
  for (const auto& s : siblings) {
    const std::string at = tmp / s.name;
    switch (s.kind) {
      case Kind::deadFile: writeText(at, "torn"); break;
      case Kind::heldFile:
        holders.push_back(std::make_unique<testing::OpenFd>(open(at.c_str(), O_RDWR | O_CREAT, 0600)));
        ASSERT_EQ(flock(holders.back()->get(), LOCK_EX | LOCK_NB), 0);
        break;
      case Kind::liveWriter: writers.push_back(std::make_unique<SnapshotTemporaryFile>(at, path)); break;
      case Kind::link: ASSERT_EQ(symlink((tmp / "victim").c_str(), at.c_str()), 0); break;
      case Kind::folder: testing::makeDirs(at); break;
      case Kind::fifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
    }
  }
  replaceSnapshot(path, "new");
  EXPECT_EQ(scanRootOf(path), "/new");
  for (const auto& s : siblings) {
    struct stat st {};
    EXPECT_EQ(lstat((tmp / s.name).c_str(), &st) == 0, s.kept) << s.name;
  }
  EXPECT_EQ(readText(tmp / "victim"), "keep me");
}

TEST_F(SnapshotReplacementTest, EveryWayOutOfAWriteLeavesNoTemporaryFile) {
  struct Case {
    const char* label;
    bool snapshotIsAFolder;
    bool moved;
    bool stillWanted;
    int result;
  };
  const Case cases[] = {
      {"never moved", false, false, true, 0},
      {"the rename fails", true, true, true, EISDIR},
      {"no longer wanted", false, true, false, ECANCELED},
  };
  for (const auto& c : cases) {
    const std::string snapshot = tmp / (std::string(c.label) + ".sqlite");
    if (c.snapshotIsAFolder) {
      testing::makeDirs(snapshot);
    } else {
      writeSnapshot(snapshot, "old");
    }
    const std::string tempPath = snapshot + ".tmp.1";
    {
      SnapshotTemporaryFile temp(tempPath, snapshot);
      writeSnapshot(temp.path(), "new");
      if (c.moved) {
        EXPECT_EQ(temp.moveIntoPlace([&] { return c.stillWanted; }), c.result) << c.label;
        EXPECT_NE(access(tempPath.c_str(), F_OK), 0) << c.label << ": still there after the move";
      }
    }
    EXPECT_NE(access(tempPath.c_str(), F_OK), 0) << c.label;
    if (!c.snapshotIsAFolder) {
      EXPECT_EQ(scanRootOf(snapshot), "/old") << c.label;
    }
  }
}

TEST_F(SnapshotReplacementTest, CreationRefusesNamesItMustNotRemove) {
  writeText(tmp / "victim", "keep me");
  ASSERT_EQ(symlink((tmp / "victim").c_str(), (path + ".tmp.link").c_str()), 0);
  SnapshotTemporaryFile live(path + ".tmp.live", path);
  struct Case {
    std::string tempPath;
    int err;
    std::string snapshot;
  };
  const Case cases[] = {
      {path + ".tmp.live", EEXIST, path},
      {path + ".tmp.link", EEXIST, path},
      {tmp / "missing/snapshot.sqlite.tmp.1", ENOENT, tmp / "missing/snapshot.sqlite"},
  };
  for (const auto& c : cases) {
    try {
      SnapshotTemporaryFile temp(c.tempPath, c.snapshot);
      ADD_FAILURE() << "created " << c.tempPath;
    } catch (const SnapshotStoreError& e) {
      EXPECT_NE(e.message().find(std::strerror(c.err)), std::string::npos) << e.message();
    }
  }
  EXPECT_EQ(access(live.path().c_str(), F_OK), 0);
  EXPECT_EQ(readText(path + ".tmp.link"), "keep me") << "the link is still there, and its target unchanged";
}

TEST_F(SnapshotReplacementTest, TheIndexCopyIsPrivateAndHeldWhileBuilt) {
  writeSnapshot(path, "s");
  const std::string deadCopy = path + ".indexing." + std::to_string(getpid() + 1) + ".c0ffee";
  writeText(deadCopy, "torn");
  const std::string ownCopies = ".indexing." + std::to_string(getpid()) + ".";
  const mode_t saved = umask(0);
  bool looked = false;
  EXPECT_TRUE(SnapshotStore::ensureFileIndexesAtomically(path, [&](const SnapshotWriteProgress& p) {
    if (p.completed != 1) return;
    const auto copies = siblingsContaining(tmp.path(), ownCopies);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(permissions(tmp / copies[0]), 0600u);
    testing::OpenFd copy(open((tmp / copies[0]).c_str(), O_RDONLY));
    EXPECT_NE(flock(copy.get(), LOCK_EX | LOCK_NB), 0) << "a sweep could take the copy";
    looked = true;
  }));
  umask(saved);
  EXPECT_TRUE(looked);
  EXPECT_TRUE(siblingsContaining(tmp.path(), ".indexing.").empty());
}

// What a power cut does right after a move: on XFS a shutdown that does not
// flush the journal, then a mount that replays it.
TEST(SnapshotPowerCut, AMovedSnapshotAndAnIndexSwapSurviveIt) {
  MountedSnapshot xfs(testing::ScratchMount::Kind::xfs);
  if (!xfs.mount) GTEST_SKIP() << "no loop-mounted XFS here";
  const std::string& path = xfs.path;
  replaceSnapshot(path, "old");
  sync();
  replaceSnapshot(path, "new");
  ASSERT_TRUE(xfs.mount->cutPowerAndRemount());
  EXPECT_EQ(scanRootOf(path), "/new");

  ASSERT_TRUE(SnapshotStore::ensureFileIndexesAtomically(path));
  ASSERT_TRUE(xfs.mount->cutPowerAndRemount());
  EXPECT_EQ(scanRootOf(path), "/new");
  bool indexed = false;
  EXPECT_NO_THROW(indexed = SnapshotStore(path, true).hasFileIndexes());
  EXPECT_TRUE(indexed);
}

// A snapshot that another writer left in a folder of its own (the root
// daemon writes into the account's home) becomes the snapshot: by a rename
// on one file system, by a copy from another, and never once the caller no
// longer wants it, nor when the source is not a plain file.
TEST_F(SnapshotReplacementTest, AnotherFoldersSnapshotIsAdoptedOnlyWhileWanted) {
  MountedSnapshot elsewhere(testing::ScratchMount::Kind::tmpfs);
  struct Case {
    const char* what;
    bool otherFileSystem;
    bool wanted;
    int error;
  };
  const Case cases[] = {
      {"the same file system", false, true, 0},
      {"another file system", true, true, 0},
      {"no longer wanted", false, false, ECANCELED},
      {"no longer wanted, from another file system", true, false, ECANCELED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherFileSystem && !elsewhere.mount) continue;  // no mount here: the rename road alone
    const std::string source = c.otherFileSystem ? elsewhere.path : (tmp / "daemon/snapshot.sqlite");
    testing::makeDirs(std::filesystem::path(source).parent_path());
    std::filesystem::remove(path);
    writeSnapshot(path, "old");
    writeSnapshot(source, "new");
    const std::string sourceID = identityOf(source);
    int asked = 0;
    const int error = SnapshotStore::adoptSnapshot(source, path, [&] {
      ++asked;
      return c.wanted;
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(asked, 1);
    if (c.wanted) {
      EXPECT_EQ(identityOf(path), sourceID);
      EXPECT_FALSE(testing::entryExists(source)) << "the source went";
    } else {
      EXPECT_EQ(scanRootOf(path), "/old");
      EXPECT_EQ(identityOf(source), sourceID) << "the source stays";
    }
    EXPECT_TRUE(siblingsContaining(tmp.path(), ".tmp.").empty());
    std::filesystem::remove(source);
  }
}

TEST_F(SnapshotReplacementTest, OnlyAPlainFileOfAnotherNameIsAdopted) {
  writeSnapshot(path, "old");
  const std::string folder = tmp / "daemon";
  testing::makeDirs(folder);
  const std::string source = folder + "/snapshot.sqlite";
  writeSnapshot(tmp / "target.sqlite", "planted");
  ASSERT_EQ(::symlink((tmp / "target.sqlite").c_str(), source.c_str()), 0);
  EXPECT_EQ(SnapshotStore::adoptSnapshot(source, path), EINVAL) << "a link is never followed";
  EXPECT_EQ(SnapshotStore::adoptSnapshot(folder + "/missing.sqlite", path), ENOENT);
  EXPECT_EQ(SnapshotStore::adoptSnapshot(path, path), EINVAL);
  ASSERT_EQ(::unlink(source.c_str()), 0);
  ASSERT_EQ(::link(path.c_str(), source.c_str()), 0);
  EXPECT_EQ(SnapshotStore::adoptSnapshot(source, path), EINVAL) << "two names of one file";
  EXPECT_EQ(scanRootOf(path), "/old");
}

}  // namespace
}  // namespace tw
