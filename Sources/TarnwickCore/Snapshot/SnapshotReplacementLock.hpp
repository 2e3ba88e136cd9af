// The replacement lock: an exclusive flock on the snapshot's
// ".replace.lock" sibling, held by every program while it renames a new
// snapshot into place, takes a read clone, or swaps in an indexed copy,
// and while it creates a temporary sibling or sweeps dead writers' ones
// (SnapshotTemporaryFile). It is held for those calls only, never for a
// whole write or index build.
//
// The lock file is created exclusively, or opened when it exists, never
// through a symbolic link, and set to mode 0600 on its descriptor. It is
// never deleted and holds no data. Each lock opens its own descriptor, so
// the lock also orders threads of one process.
//
// When the lock file cannot be opened at all (no permission, a symbolic
// link in its place) the work goes on without the lock: held() is false.
// A lock call that fails for any reason but an interruption throws
// SnapshotStoreError: a rename never runs unlocked by mistake.
#pragma once

#include <string>

namespace tw {

class SnapshotReplacementLock final {
 public:
  explicit SnapshotReplacementLock(const std::string& snapshotPath);
  ~SnapshotReplacementLock();  // releases the lock and closes the file

  SnapshotReplacementLock(const SnapshotReplacementLock&) = delete;
  SnapshotReplacementLock& operator=(const SnapshotReplacementLock&) = delete;

  bool held() const noexcept { return fd_ >= 0; }

  static std::string lockPath(const std::string& snapshotPath) { return snapshotPath + ".replace.lock"; }

 private:
  int fd_ = -1;
};

}  // namespace tw
