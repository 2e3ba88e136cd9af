#include "TarnwickCore/HelperLink/HandedOverSnapshot.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"

namespace tw {

std::optional<HandedOverSnapshot::Identity> HandedOverSnapshot::identityOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

HandedOverSnapshot::HandedOverSnapshot(std::string path, Identity identity, std::string snapshotPath)
    : path_(std::move(path)), identity_(identity), snapshotPath_(std::move(snapshotPath)) {}

HandedOverSnapshot::~HandedOverSnapshot() {
  if (!settled_) remove();
}

bool HandedOverSnapshot::remove() {
  if (moved_) return false;
  settled_ = true;
  try {
    // Under the lock the daemon renames under: its next scan's file is
    // never the one removed.
    const SnapshotReplacementLock lock(path_);
    return stillTheFileRead() && ::unlink(path_.c_str()) == 0;
  } catch (const SnapshotStoreError&) {
    return false;  // left for the daemon's next scan to replace
  }
}

int HandedOverSnapshot::moveIntoPlace(const std::function<bool()>& stillWanted) {
  if (tried_) return moved_ ? 0 : ENOENT;
  tried_ = true;
  int error = 0;
  try {
    error = SnapshotStore::adoptSnapshot(path_, snapshotPath_, [&] {
      return stillTheFileRead() && (!stillWanted || stillWanted());
    });
  } catch (const SnapshotStoreError&) {
    error = EIO;  // no lock to be had: nothing was replaced
  }
  moved_ = error == 0;
  settled_ = moved_;
  return error;
}

std::optional<SnapshotReadClone> HandedOverSnapshot::readClone() const {
  if (tried_) return std::nullopt;
  try {
    // The file's lock first, then the snapshot's, the order of the move.
    const SnapshotReplacementLock lock(path_);
    if (!stillTheFileRead()) return std::nullopt;
    const SnapshotReplacementLock snapshotLock(snapshotPath_);
    // Nothing writes to the file again, and as the snapshot it is only
    // ever replaced by a rename: a second name serves as well as a clone.
    return SnapshotReadClone::make(path_, snapshotPath_, /*orSecondName=*/true);
  } catch (const SnapshotStoreError&) {
    return std::nullopt;
  }
}

}  // namespace tw
