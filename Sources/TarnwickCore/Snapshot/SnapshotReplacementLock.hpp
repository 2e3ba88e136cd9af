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
//
// By default a lock waits for as long as another holder keeps it. The lock
// file lies in the user's folder, so a process that must not be stalled by
// that user (the root daemon, serving everyone) bounds the wait: with a
// wait limit, a lock still held by someone else when the limit has passed
// throws SnapshotStoreError ("replacement lock: busy for more than N ms").
// The limit comes from the constructor, or else from a ThreadWaitLimit
// alive on the constructing thread, which also reaches the locks taken
// inside SnapshotTemporaryFile and the store's static helpers.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tw {

class SnapshotReplacementLock final {
 public:
  // Waits without limit, unless a ThreadWaitLimit is in force.
  explicit SnapshotReplacementLock(const std::string& snapshotPath);
  // Waits at most `waitLimit` (zero: tries once), whatever the thread's limit.
  SnapshotReplacementLock(const std::string& snapshotPath, std::chrono::milliseconds waitLimit);
  ~SnapshotReplacementLock();  // releases the lock and closes the file

  SnapshotReplacementLock(const SnapshotReplacementLock&) = delete;
  SnapshotReplacementLock& operator=(const SnapshotReplacementLock&) = delete;

  bool held() const noexcept { return fd_ >= 0; }

  static std::string lockPath(const std::string& snapshotPath) { return snapshotPath + ".replace.lock"; }

  // While alive, every SnapshotReplacementLock constructed on this thread
  // without a limit of its own waits at most `waitLimit`. Scopes nest; the
  // destructor restores the previous limit. Construct and destroy on the
  // same thread.
  class ThreadWaitLimit final {
   public:
    explicit ThreadWaitLimit(std::chrono::milliseconds waitLimit) noexcept;
    ~ThreadWaitLimit();
    ThreadWaitLimit(const ThreadWaitLimit&) = delete;
    ThreadWaitLimit& operator=(const ThreadWaitLimit&) = delete;

   private:
    std::optional<std::chrono::milliseconds> previous_;
  };

 private:
  void acquire(const std::string& snapshotPath, std::optional<std::chrono::milliseconds> waitLimit);

  int fd_ = -1;
};

}  // namespace tw
