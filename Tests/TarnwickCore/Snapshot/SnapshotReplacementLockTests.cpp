#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Support/FileText.hpp"
#include "Support/OpenFd.hpp"
#include "Support/Scratch.hpp"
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

class SnapshotReplacementLockTest : public ::testing::Test {
 protected:
  testing::ScratchDir tmp;
  std::string path = tmp / "snapshot.sqlite";
};

TEST_F(SnapshotReplacementLockTest, ABoundedWaitGivesUpOnABusyLock) {
  Holder holder(path);
  struct Case {
    std::chrono::milliseconds limit;
    const char* message;
  };
  for (const Case& c : {Case{0ms, "replacement lock: busy for more than 0 ms"},
                        Case{150ms, "replacement lock: busy for more than 150 ms"}}) {
    const auto start = Clock::now();
    try {
      SnapshotReplacementLock lock(path, c.limit);
      ADD_FAILURE() << "took a lock that another holder has";
    } catch (const SnapshotStoreError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, c.limit);
    EXPECT_LT(waited, c.limit + 2s);
  }
}

TEST_F(SnapshotReplacementLockTest, ABoundedWaitTakesALockReleasedInTime) {
  Holder holder(path);
  std::thread releaser = holder.releaseAfter(100ms);
  const auto start = Clock::now();
  {
    SnapshotReplacementLock lock(path, 10s);
    EXPECT_TRUE(lock.held());
    EXPECT_LT(Clock::now() - start, 5s);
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
    {
      const SnapshotReplacementLock::ThreadWaitLimit inner(0ms);
      const auto start = Clock::now();
      EXPECT_THROW(SnapshotReplacementLock lock(path), SnapshotStoreError);
      EXPECT_LT(Clock::now() - start, 40ms) << "the inner limit did not apply";
    }
    const auto start = Clock::now();
    EXPECT_THROW(SnapshotReplacementLock lock(path), SnapshotStoreError);
    EXPECT_GE(Clock::now() - start, 50ms) << "the outer limit was not restored";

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

}  // namespace
}  // namespace tw
