// A reader's private copy of a snapshot: <snapshot>.viz.<pid>.<uuid>
// beside it, mode 0600, held with a shared flock for as long as this
// object lives, and removed with it.
//
// The flock is what tells a live clone from one its reader left behind
// when it was killed: sweep() removes only the clones no one holds. Two
// programs that share a data folder from two machines (a home on NFS,
// whose server keeps the locks and drops those of a client that is gone)
// or from two pid namespaces (a sandboxed app), to which each other's
// process numbers mean nothing, never take each other's clone. Clones are
// made and locked, and swept, only under the snapshot's replacement lock,
// so no sweep meets a clone between its making and its lock.
//
// make() copies the regular file `source` (the snapshot itself, or a file
// that is to take its place) into a new read clone of the snapshot at
// `snapshotPath`: a copy-on-write clone, or, where the file system has
// none and `orSecondName` is set, a second name (hard link) of it, for a
// file nothing writes to again. Nothing, and nothing left behind, when
// neither can be made or the clone cannot be locked (where flock does not
// work no sweep could tell the clone from a dead one). The caller holds
// the snapshot's replacement lock.
//
// sweep() removes the read clones beside the snapshot at `snapshotPath`
// that no one holds (SnapshotSiblingSweep), whatever their age or the
// number in their name, except this process's own: this process holds
// those, and opening one to test it would drop the POSIX locks that
// SQLite's connections of this process hold on it when closed. The caller
// holds the snapshot's replacement lock.
//
// The destructor removes the clone's name while it still names the held
// file, then releases the lock. Move-only; a moved-from clone removes
// nothing.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "Platform/FileDescriptor.hpp"

namespace tw {

class SnapshotReadClone final {
 public:
  static std::optional<SnapshotReadClone> make(const std::string& source, const std::string& snapshotPath,
                                               bool orSecondName);
  static void sweep(const std::string& snapshotPath);

  ~SnapshotReadClone();
  SnapshotReadClone(SnapshotReadClone&& other) noexcept = default;
  SnapshotReadClone& operator=(SnapshotReadClone&& other) noexcept;
  SnapshotReadClone(const SnapshotReadClone&) = delete;
  SnapshotReadClone& operator=(const SnapshotReadClone&) = delete;

  const std::string& path() const noexcept { return path_; }

 private:
  SnapshotReadClone(std::string path, platform::UniqueFd held) noexcept
      : path_(std::move(path)), held_(std::move(held)) {}
  void remove() noexcept;

  std::string path_;
  platform::UniqueFd held_;
};

}  // namespace tw
