#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "Platform/CloneFile.hpp"
#include "TarnwickCore/Snapshot/HeldSnapshotFolder.hpp"
#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw {
namespace {

// The folder a path lies in and its last component.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Unlinks `name` in `folder` only while it still names the file open on
// `fd`: the user who owns the folder may have put something else there
// meanwhile.
void unlinkIfStill(int folder, const char* name, int fd) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) ::unlinkat(folder, name, 0);
}

// Removes the regular file `name` unless a live writer holds its flock.
void removeUnlessHeld(int folder, const char* name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  // Should a FIFO or a device take the name after the check, the open
  // neither waits for a peer nor adopts a terminal.
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;  // another user's leftover, say: it stays until its owner sweeps
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkIfStill(folder, name, fd);
  ::close(fd);
}

void removeDeadLeftovers(int folder, const std::string& name) {
  const std::string written = name + ".tmp.";
  const std::string indexing = name + ".indexing.";
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (entryName.starts_with(written) || entryName.starts_with(indexing)) removeUnlessHeld(folder, entry->d_name);
  }
  ::closedir(dir);
}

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
  const auto [folderPath, name] = splitPath(path_);
  const auto [snapshotFolder, snapshotName] = splitPath(snapshotPath_);
  if (folderPath != snapshotFolder) {
    throw SnapshotStoreError::sqlite("temporary snapshot file " + path_ + ": not beside " + snapshotPath_);
  }
  name_ = name;
  snapshotName_ = snapshotName;
  folder_.reset(openSnapshotFolder(folderPath));
  if (!folder_) {
    throw SnapshotStoreError::sqlite("temporary snapshot file " + path_ + ": " + std::strerror(errno));
  }
  SnapshotReplacementLock lock(snapshotPath_);
  // A dead writer's file under this name (its pid came round again) may be
  // torn; SQLite would take it for a damaged database.
  removeUnlessHeld(folder_.get(), name_.c_str());
  const int fd = ::openat(folder_.get(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int err = fd < 0 ? errno : 0;
  // The umask may have taken bits that SQLite needs to reopen the file by
  // its name; nobody else can have the flock of a file this new.
  if (fd >= 0 && (::fchmod(fd, 0600) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
    err = errno;
    unlinkIfStill(folder_.get(), name_.c_str(), fd);
    ::close(fd);
  }
  if (err != 0) throw SnapshotStoreError::sqlite("temporary snapshot file " + path_ + ": " + std::strerror(err));
  fd_ = fd;
}

std::optional<std::string> SnapshotTemporaryFile::readClone() const {
  if (gone_ || fd_ < 0) return std::nullopt;
  const std::string clonePath = snapshotPath_ + ".viz." + std::to_string(::getpid()) + "." + randomUUIDString();
  if (platform::cloneFile(path_, clonePath, 0600) == 0) return clonePath;
  if (::link(path_.c_str(), clonePath.c_str()) == 0) return clonePath;
  return std::nullopt;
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
      removeDeadLeftovers(folder_.get(), snapshotName_);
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
