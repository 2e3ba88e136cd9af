// A file that becomes the snapshot: the private sibling a writer fills, or
// the copy an index build works on, renamed over the snapshot when done.
//
// The constructor removes what a killed writer may have left under
// tempPath (a file no live writer holds, maybe damaged: it is never
// reused), creates the file afresh and exclusively (mode 0600, never
// through a symbolic link) and takes an flock on it that lasts as long as
// the object. Removal, creation and flock happen under the snapshot's
// replacement lock, the lock the sweep below runs under, so a sweep never
// takes a live writer's file. Throws SnapshotStoreError with the system's
// message when the file cannot be created or locked (EEXIST when something
// that is not a dead writer's regular file holds the name). None of the
// constructor, readClone and moveIntoPlace may run while this thread holds
// the replacement lock.
//
// Whoever writes the file opens it by path() and closes it before
// moveIntoPlace(). The object must outlive that writer's connection:
// closing a descriptor of a file drops all of the process's POSIX record
// locks on it, SQLite's included.
//
// moveIntoPlace() flushes the content to the disk, then, under the
// replacement lock, asks `stillWanted` (when given), renames the file over
// the snapshot and removes the leftovers of dead writers and the replaced
// file's rollback journal (<snapshot>-journal, which SQLite would otherwise
// play back into the new file), then flushes the
// folder so that the rename survives a power cut. It returns 0 or the errno
// of the failing step (ECANCELED when stillWanted said no); when the
// folder's flush fails the snapshot is already replaced. Either way the
// temporary name is gone on return, and a second call only returns ENOENT.
// A lock call that fails throws SnapshotStoreError, and what stillWanted
// throws passes through; the file stays until the destructor. A moved file is
// closed at once: its descriptor, closed later, would drop the POSIX locks
// of connections this process opened on the snapshot meanwhile.
//
// readClone() gives a reader the finished file before it takes the
// snapshot's place: a read clone of it (SnapshotReadClone: a private
// copy-on-write clone, or where the file system has no clones a second
// name of it, which serves as well since nothing writes to the file again
// and as the snapshot it is only ever replaced by a rename), made under the
// replacement lock. Nothing once the file is moved or gone, when neither
// can be made, or when the lock cannot be had.
//
// The destructor removes the file when it was never moved, and releases
// the flock.
//
// The file and the snapshot lie in one folder (anything else throws), held
// by a descriptor from the constructor on (openSnapshotFolder: the one the
// thread holds, HeldSnapshotFolder, when it holds it): every later step,
// the rename, the removals and the sweep, acts in that folder, whatever its
// path means by then.
//
// Leftovers are the regular files named <snapshot name>.tmp.* or
// <snapshot name>.indexing.* beside the snapshot that no one holds an
// flock on (SnapshotSiblingSweep). The file's own flock is a shared one,
// so that a read clone that is a second name of it can be held too.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/FileDescriptor.hpp"
#include "TarnwickCore/Snapshot/SnapshotReadClone.hpp"

namespace tw {

class SnapshotTemporaryFile final {
 public:
  SnapshotTemporaryFile(std::string tempPath, std::string snapshotPath);
  ~SnapshotTemporaryFile();

  SnapshotTemporaryFile(const SnapshotTemporaryFile&) = delete;
  SnapshotTemporaryFile& operator=(const SnapshotTemporaryFile&) = delete;

  const std::string& path() const noexcept { return path_; }
  // Open for reading and writing, for filling the file in place; -1 once
  // the file is moved.
  int descriptor() const noexcept { return fd_; }

  int moveIntoPlace(const std::function<bool()>& stillWanted = nullptr);

  std::optional<SnapshotReadClone> readClone() const;

 private:
  void discard() noexcept;

  const std::string path_;
  const std::string snapshotPath_;
  std::string name_;          // path_'s last component
  std::string snapshotName_;  // snapshotPath_'s
  // The folder both lie in, held from the start (O_PATH), so that every
  // later step acts in the folder the file was made in.
  platform::UniqueFd folder_;
  int fd_ = -1;
  bool gone_ = false;
};

}  // namespace tw
