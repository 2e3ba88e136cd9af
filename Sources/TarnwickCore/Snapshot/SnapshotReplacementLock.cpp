#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"

namespace tw {

SnapshotReplacementLock::SnapshotReplacementLock(const std::string& snapshotPath) {
  const std::string path = lockPath(snapshotPath);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // no lock file to be had: the caller goes on unlocked
  // Another user's lock file keeps its mode; that is not worth failing for.
  (void)::fchmod(fd, 0600);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    throw SnapshotStoreError::sqlite(std::string("replacement lock: ") + std::strerror(err));
  }
  fd_ = fd;
}

SnapshotReplacementLock::~SnapshotReplacementLock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace tw
