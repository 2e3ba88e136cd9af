#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Platform/FileLockHolder.hpp"
#include "Platform/PathText.hpp"
#include "TarnwickCore/Snapshot/HeldSnapshotFolder.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

thread_local std::optional<std::chrono::milliseconds> threadWaitLimit;

// Closes `fd` (when open) and throws the failure of the lock at `path`,
// with the errno of the call that failed (0: no call failed).
[[noreturn]] void fail(int fd, const std::string& path, const std::string& reason, int error) {
  if (fd >= 0) ::close(fd);
  throw SnapshotStoreError::sqlite("replacement lock " + path + ": " + reason, error);
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the lock file `name` in `folder` could not be opened, and what to do.
std::string openFailure(int folder, const char* name, int error) {
  if (error == ELOOP) return "a symbolic link is in its place; remove the link, then retry";
  std::string reason = std::strerror(error);
  struct stat st {};
  if ((error == EACCES || error == EPERM) && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    reason += " (owned by uid " + std::to_string(st.st_uid) + ", mode " + octal(st.st_mode) +
              "); its owner or root can remove it (it holds no data), then retry";
  }
  return reason;
}

// A file this code may change the owner and mode of: what it made or an
// earlier version made, never a hard link planted under the lock's name.
bool plainlyALock(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0; }

// flock has no time-out of its own, so the wait polls, more slowly the
// longer it waits.
void lockWithin(int fd, const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EINTR) continue;
    if (const int error = errno; error != EWOULDBLOCK) fail(fd, path, std::strerror(error), error);
    const auto now = Clock::now();
    if (now >= deadline) {
      const auto holder = platform::flockHolder(fd);
      fail(fd, path,
           "busy for more than " + std::to_string(limit.count()) + " ms, held by " +
               (holder ? platform::describe(*holder) : std::string("another process")) +
               "; retry when it has finished" + (holder ? ", or end it" : ""),
           EWOULDBLOCK);
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

SnapshotReplacementLock::SnapshotReplacementLock(const std::string& snapshotPath) {
  acquire(snapshotPath, threadWaitLimit.value_or(kDefaultWaitLimit));
}

SnapshotReplacementLock::SnapshotReplacementLock(const std::string& snapshotPath,
                                                 std::chrono::milliseconds waitLimit) {
  acquire(snapshotPath, std::max(waitLimit, std::chrono::milliseconds(0)));
}

void SnapshotReplacementLock::acquire(const std::string& snapshotPath, std::chrono::milliseconds waitLimit) {
  const std::string path = lockPath(snapshotPath);
  const auto [folderPath, name] = platform::folderAndName(path);

  const int folder = openSnapshotFolder(folderPath);
  if (folder < 0) {
    const int error = errno;
    fail(-1, path, "cannot open its folder: " + std::string(std::strerror(error)), error);
  }
  struct stat folderStat {};
  if (::fstat(folder, &folderStat) != 0) {
    const int error = errno;
    ::close(folder);
    fail(-1, path, "cannot look at its folder: " + std::string(std::strerror(error)), error);
  }
  // Nonblocking: should a FIFO hold the name, the open does not wait for a peer.
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) fd = ::openat(folder, name.c_str(), flags);
  if (fd < 0) {
    const int error = errno;
    const std::string reason = openFailure(folder, name.c_str(), error);
    ::close(folder);
    fail(-1, path, reason, error);
  }
  ::close(folder);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    fail(fd, path, std::strerror(error), error);
  }
  if (!S_ISREG(st.st_mode)) fail(fd, path, "not a regular file; remove it, then retry", 0);

  if (plainlyALock(st)) {
    // Root's lock in a user's folder would shut its owner out of every
    // later replacement.
    if (::geteuid() == 0 && st.st_uid == 0 && folderStat.st_uid != 0) {
      (void)::fchown(fd, folderStat.st_uid, folderStat.st_gid);
    }
    // Anyone else who could open it could hold it and stall every writer.
    // Another user's lock keeps the mode its owner set.
    if ((st.st_mode & 07777) != 0600) (void)::fchmod(fd, 0600);
  }
  lockWithin(fd, path, waitLimit);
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
