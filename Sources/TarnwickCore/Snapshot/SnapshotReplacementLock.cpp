#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

thread_local std::optional<std::chrono::milliseconds> threadWaitLimit;

[[noreturn]] void throwLockFailure(int fd, const std::string& reason) {
  ::close(fd);
  throw SnapshotStoreError::sqlite("replacement lock: " + reason);
}

// flock has no time-out of its own, so a bounded wait polls, more slowly
// the longer it waits.
void lockWithin(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throwLockFailure(fd, std::strerror(errno));
    const auto now = Clock::now();
    if (now >= deadline) throwLockFailure(fd, "busy for more than " + std::to_string(limit.count()) + " ms");
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

SnapshotReplacementLock::SnapshotReplacementLock(const std::string& snapshotPath) {
  acquire(snapshotPath, threadWaitLimit);
}

SnapshotReplacementLock::SnapshotReplacementLock(const std::string& snapshotPath,
                                                 std::chrono::milliseconds waitLimit) {
  acquire(snapshotPath, std::max(waitLimit, std::chrono::milliseconds(0)));
}

void SnapshotReplacementLock::acquire(const std::string& snapshotPath,
                                      std::optional<std::chrono::milliseconds> waitLimit) {
  const std::string path = lockPath(snapshotPath);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // no lock file to be had: the caller goes on unlocked
  // Another user's lock file keeps its mode; that is not worth failing for.
  (void)::fchmod(fd, 0600);
  if (waitLimit) {
    lockWithin(fd, *waitLimit);
  } else {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      throwLockFailure(fd, std::strerror(errno));
    }
  }
  fd_ = fd;
}

SnapshotReplacementLock::~SnapshotReplacementLock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

SnapshotReplacementLock::ThreadWaitLimit::ThreadWaitLimit(std::chrono::milliseconds waitLimit) noexcept
    : previous_(threadWaitLimit) {
  threadWaitLimit = std::max(waitLimit, std::chrono::milliseconds(0));
}

SnapshotReplacementLock::ThreadWaitLimit::~ThreadWaitLimit() { threadWaitLimit = previous_; }

}  // namespace tw
