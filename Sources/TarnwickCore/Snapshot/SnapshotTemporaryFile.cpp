#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Platform/PathText.hpp"
#include "TarnwickCore/Snapshot/HeldSnapshotFolder.hpp"
#include "TarnwickCore/Snapshot/SnapshotReadClone.hpp"
#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"
#include "TarnwickCore/Snapshot/SnapshotSiblingSweep.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"

namespace tw {
namespace {

int syncFolder(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

SnapshotTemporaryFile::SnapshotTemporaryFile(std::string tempPath, std::string snapshotPath)
    : path_(std::move(tempPath)), snapshotPath_(std::move(snapshotPath)) {
  const auto [folderPath, name] = platform::folderAndName(path_);
  const auto [snapshotFolder, snapshotName] = platform::folderAndName(snapshotPath_);
  if (folderPath != snapshotFolder) {
    throw SnapshotStoreError::sqlite("temporary snapshot file " + path_ + ": not beside " + snapshotPath_);
  }
  name_ = name;
  snapshotName_ = snapshotName;
  folder_.reset(openSnapshotFolder(folderPath));
  if (!folder_) {
    const int error = errno;
    throw SnapshotStoreError::sqlite("temporary snapshot file " + path_ + ": " + std::strerror(error), error);
  }
  SnapshotReplacementLock lock(snapshotPath_);
  // A dead writer's file under this name (its pid came round again) may be
  // torn; SQLite would take it for a damaged database.
  removeUnlessHeld(folder_.get(), name_.c_str());
  const int fd = ::openat(folder_.get(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int err = fd < 0 ? errno : 0;
  // The umask may have taken bits that SQLite needs to reopen the file by
  // its name; nobody else can have the flock of a file this new. Shared,
  // so that a read clone that is a second name of the file can hold one
  // of its own: a sweep's test takes neither.
  if (fd >= 0 && (::fchmod(fd, 0600) != 0 || ::flock(fd, LOCK_SH | LOCK_NB) != 0)) {
    err = errno;
    unlinkIfStill(folder_.get(), name_.c_str(), fd);
    ::close(fd);
  }
  if (err != 0) throw SnapshotStoreError::sqlite("temporary snapshot file " + path_ + ": " + std::strerror(err), err);
  fd_ = fd;
}

std::optional<SnapshotReadClone> SnapshotTemporaryFile::readClone() const {
  if (gone_ || fd_ < 0) return std::nullopt;
  try {
    const SnapshotReplacementLock lock(snapshotPath_);
    return SnapshotReadClone::make(path_, snapshotPath_, /*orSecondName=*/true);
  } catch (const SnapshotStoreError&) {
    return std::nullopt;
  }
}

SnapshotTemporaryFile::~SnapshotTemporaryFile() {
  discard();
  if (fd_ >= 0) ::close(fd_);
}

void SnapshotTemporaryFile::discard() noexcept {
  if (gone_) return;
  gone_ = true;
  unlinkIfStill(folder_.get(), name_.c_str(), fd_);
}

int SnapshotTemporaryFile::moveIntoPlace(const std::function<bool()>& stillWanted) {
  if (gone_) return ENOENT;
  // SQLite writes without syncing. Unflushed, the rename can reach the disk
  // before the content, and a power cut then leaves a torn file in place of
  // both the old snapshot and the new one.
  int err = ::fsync(fd_) == 0 ? 0 : errno;
  if (err == 0) {
    SnapshotReplacementLock lock(snapshotPath_);
    if (stillWanted && !stillWanted()) {
      err = ECANCELED;
    } else if (::renameat(folder_.get(), name_.c_str(), folder_.get(), snapshotName_.c_str()) != 0) {
      err = errno;
    } else {
      gone_ = true;
      // A rollback journal there belonged to the file just replaced (ours
      // keep theirs in memory); played back into this one it would tear it.
      ::unlinkat(folder_.get(), (snapshotName_ + "-journal").c_str(), 0);
      removeUnheldSiblings(folder_.get(), snapshotName_, {".tmp.", ".indexing."});
    }
  }
  if (!gone_) {
    discard();
    return err;
  }
  // The file is the snapshot now. Closing the descriptor any later would
  // drop the POSIX locks of connections this process opens on it meanwhile.
  ::close(fd_);
  fd_ = -1;
  return syncFolder(folder_.get());
}

}  // namespace tw
