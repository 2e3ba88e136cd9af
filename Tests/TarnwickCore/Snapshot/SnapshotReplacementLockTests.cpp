#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Support/FileText.hpp"
#include "Support/OpenFd.hpp"
#include "Support/OtherUser.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::OpenFd;

// Another holder of the lock: its own descriptor, so its flock conflicts
// with every SnapshotReplacementLock, this process's included.
class Holder {
 public:
  explicit Holder(const std::string& snapshotPath)
      : fd_(::open(SnapshotReplacementLock::lockPath(snapshotPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_EQ(::flock(fd_.get(), LOCK_EX | LOCK_NB), 0);
  }
  void release() { ::flock(fd_.get(), LOCK_UN); }
  // Lets go after `delay`, on a thread of its own.
  std::thread releaseAfter(std::chrono::milliseconds delay) {
    return std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      release();
    });
  }

 private:
  OpenFd fd_;
};

// A holder in a process of its own, running as another user, as a user who
// can open the lock file would hold it. For root only.
class ForeignHolder {
 public:
  ForeignHolder(const std::string& snapshotPath, uid_t uid) {
    const std::string lockPath = SnapshotReplacementLock::lockPath(snapshotPath);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || !testing::dropTo(uid, uid) || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) release();
    ::close(ready[0]);
  }
  ~ForeignHolder() { release(); }
  ForeignHolder(const ForeignHolder&) = delete;
  ForeignHolder& operator=(const ForeignHolder&) = delete;

  bool holding() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string commandName() {
  std::string name = testing::readText("/proc/self/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string busyMessage(const std::string& snapshotPath, int64_t limitMs, const std::string& holder) {
  return "replacement lock " + SnapshotReplacementLock::lockPath(snapshotPath) + ": busy for more than " +
         std::to_string(limitMs) + " ms, held by " + holder + "; retry when it has finished, or end it";
}

class SnapshotReplacementLockTest : public ::testing::Test {
 protected:
  testing::ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
};

TEST_F(SnapshotReplacementLockTest, ABoundedWaitGivesUpOnABusyLock) {
  Holder holder(path);
  const std::string self =
      "pid " + std::to_string(::getpid()) + " (" + commandName() + ", uid " + std::to_string(::getuid()) + ")";
  struct Case {
    std::chrono::milliseconds limit;
  };
  for (const Case& c : {Case{0ms}, Case{150ms}}) {
    const auto start = Clock::now();
    try {
      SnapshotReplacementLock lock(path, c.limit);
      ADD_FAILURE() << "took a lock that another holder has";
    } catch (const SnapshotStoreError& e) {
      EXPECT_EQ(e.message(), busyMessage(path, c.limit.count(), self));
    }
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, c.limit);
    EXPECT_LT(waited, c.limit + testing::kWaitLimit) << "the wait outlived its limit";
  }
}

TEST_F(SnapshotReplacementLockTest, ABoundedWaitTakesALockReleasedInTime) {
  Holder holder(path);
  std::thread releaser = holder.releaseAfter(100ms);
  const auto start = Clock::now();
  {
    // A limit far beyond the wait for the release: taken at the release,
    // not at the limit.
    SnapshotReplacementLock lock(path, 3 * testing::kWaitLimit);
    EXPECT_TRUE(lock.held());
    EXPECT_LT(Clock::now() - start, 2 * testing::kWaitLimit);
  }
  releaser.join();
  // Released on destruction: a try succeeds at once.
  SnapshotReplacementLock again(path, 0ms);
  EXPECT_TRUE(again.held());
}

// The daemon bounds the locks that the temporary file and the store take
// inside, which it cannot reach through a constructor argument.
TEST_F(SnapshotReplacementLockTest, AThreadLimitReachesLocksTakenInsideAndEndsWithItsScope) {
  Holder holder(path);
  const std::string tempPath = path + ".tmp.test";
  {
    const SnapshotReplacementLock::ThreadWaitLimit limit(50ms);
    EXPECT_THROW(SnapshotStore::withReplacementLock(path, [] {}), SnapshotStoreError);
    EXPECT_THROW(SnapshotTemporaryFile temp(tempPath, path), SnapshotStoreError);
    EXPECT_FALSE(testing::entryExists(tempPath)) << "created its file without the lock";
    // The limit that applied is the one the error names.
    const auto busyWithin = [&]() -> std::string {
      try {
        SnapshotReplacementLock lock(path);
        return "took the lock";
      } catch (const SnapshotStoreError& e) {
        const std::string message = e.message();
        const size_t at = message.find("busy for more than ");
        return at == std::string::npos ? message : message.substr(at, message.find(',', at) - at);
      }
    };
    {
      const SnapshotReplacementLock::ThreadWaitLimit inner(0ms);
      EXPECT_EQ(busyWithin(), "busy for more than 0 ms") << "the inner limit did not apply";
    }
    const auto start = Clock::now();
    EXPECT_EQ(busyWithin(), "busy for more than 50 ms") << "the outer limit was not restored";
    EXPECT_GE(Clock::now() - start, 50ms) << "the outer limit was not waited";

    // Other threads keep waiting as long as it takes.
    std::thread releaser = holder.releaseAfter(150ms);
    bool held = false;
    std::thread other([&] {
      SnapshotReplacementLock lock(path);
      held = lock.held();
    });
    other.join();
    releaser.join();
    EXPECT_TRUE(held);
  }
  // Past the scope a plain lock waits again, longer than the limit was.
  Holder later(path);
  std::thread releaser = later.releaseAfter(150ms);
  SnapshotReplacementLock lock(path);
  EXPECT_TRUE(lock.held());
  releaser.join();
}

// Nothing outside the daemon may be stalled for good either: a user who
// holds the lock of a snapshot that root replaces or indexes fails that
// work after the default limit, and the error says who holds it.
TEST_F(SnapshotReplacementLockTest, EveryWaitIsBoundedAndNamesTheHolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  {
    SnapshotStore writer(path, false);
    writer.setMeta(SnapshotStore::snapshotIDKey, "s");  // an identity without indexes: a build to do
  }
  ForeignHolder holder(path, 65534);
  ASSERT_TRUE(holder.holding());
  const pid_t holderPid = holder.pid();
  const auto start = Clock::now();
  auto replaced = std::async(std::launch::async, [&]() -> std::string {
    try {
      SnapshotStore::withReplacementLock(path, [] {});
      return "ran the body";
    } catch (const SnapshotStoreError& e) {
      return e.message();
    }
  });
  auto indexed = std::async(std::launch::async, [&] { return SnapshotStore::ensureFileIndexesAtomically(path); });
  const auto patience = SnapshotReplacementLock::kDefaultWaitLimit + testing::kWaitLimit;
  if (replaced.wait_for(patience) != std::future_status::ready ||
      indexed.wait_until(start + patience) != std::future_status::ready) {
    ADD_FAILURE() << "a wait on the lock did not end";
    holder.release();
  }
  EXPECT_EQ(replaced.get(),
            busyMessage(path, SnapshotReplacementLock::kDefaultWaitLimit.count(),
                        "pid " + std::to_string(holderPid) + " (" + commandName() + ", uid 65534)"));
  EXPECT_FALSE(indexed.get());
  EXPECT_GE(Clock::now() - start, SnapshotReplacementLock::kDefaultWaitLimit);
}

}  // namespace
}  // namespace tw
