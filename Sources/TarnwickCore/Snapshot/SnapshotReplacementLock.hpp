// The replacement lock: an exclusive flock on the snapshot's
// ".replace.lock" sibling, held by every program while it renames a new
// snapshot into place, takes a read clone, or swaps in an indexed copy,
// and while it creates a temporary sibling or sweeps dead writers' ones
// (SnapshotTemporaryFile). It is held for those calls only, never for a
// whole write or index build.
//
// The lock file is opened relative to its folder, created when missing,
// never through a symbolic link, and must be a regular file. It is never
// deleted and holds no data. Every writer of the snapshot must be able to
// open it, root's runs and the folder owner's alike, yet no one else may
// hold it, nor find in the data folder a file they may open:
//   - its mode is 0600;
//   - a lock that root made, or an empty one it owns from earlier
//     versions, in a folder someone else owns is handed to that owner.
// The mode is set again at every open, on a lock that is plainly ours to
// change (a regular, empty file with one link: never a planted hard link),
// so a lock an earlier version left open to all is narrowed.
// Each lock opens its own descriptor, so the lock also orders threads of
// one process.
//
// A replacement never runs unlocked: when the lock file cannot be opened
// (no permission, a symbolic link or something else in its place) or the
// lock call fails, the constructor throws SnapshotStoreError with a message
// that names the lock file, what is wrong and what to do.
//
// Every wait is bounded. The lock file lies in the user's folder, so
// whoever can open it can hold it; a process must not be stalled by that.
// The limit comes from the constructor, else from a ThreadWaitLimit alive
// on the constructing thread (which also reaches the locks taken inside
// SnapshotTemporaryFile and the store's static helpers), else it is
// kDefaultWaitLimit. A lock still held by someone else when the limit has
// passed throws SnapshotStoreError: "replacement lock <path>: busy for more
// than N ms, held by pid P (name, uid U) — ...", the holder as far as the
// system tells (Platform/FileLockHolder).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tw {

class SnapshotReplacementLock final {
 public:
  // The daemon's time-out for a peer: long enough for any holder's rename
  // or clone, short enough that a stalled run says so.
  static constexpr std::chrono::milliseconds kDefaultWaitLimit{5000};

  // Waits at most the thread's limit, or kDefaultWaitLimit.
  explicit SnapshotReplacementLock(const std::string& snapshotPath);
  // Waits at most `waitLimit` (zero: tries once), whatever the thread's limit.
  SnapshotReplacementLock(const std::string& snapshotPath, std::chrono::milliseconds waitLimit);
  ~SnapshotReplacementLock();  // releases the lock and closes the file

  SnapshotReplacementLock(const SnapshotReplacementLock&) = delete;
  SnapshotReplacementLock& operator=(const SnapshotReplacementLock&) = delete;

  // Always true for a constructed lock.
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
  void acquire(const std::string& snapshotPath, std::chrono::milliseconds waitLimit);

  int fd_ = -1;
};

}  // namespace tw
