// The snapshot the root daemon handed over beside a snapshot
// (HelperWire::handedOverPath), as the client holds it once it has read it
// back: the very file read, known by its identity (device and inode), since
// the folder it lies in is the user's to change.
//
// moveIntoPlace() moves it over the snapshot (SnapshotStore::adoptSnapshot,
// under both names' replacement locks), only while the handed-over name
// still holds that file and `stillWanted` (may be empty), asked right
// before the rename under the snapshot's lock, agrees. It answers 0, or
// ECANCELED when either said no (nothing changed), or the errno of the
// failing step (the snapshot then is the one before); a lock that cannot
// be had answers EIO. Only the first call moves.
//
// readClone() gives a reader the file before it takes the snapshot's
// place, in a form that stays valid across that move: a read clone of it
// beside the snapshot (SnapshotReadClone: a private copy-on-write clone,
// or where the file system has none a second name), made under the
// file's replacement lock and then the snapshot's. Nothing when the file
// is no longer the one read, neither can be made (another file system,
// say) or a lock cannot be had.
//
// remove() removes a file that was not moved, under its replacement lock
// and only while its name still holds it, and says whether it did; the
// destructor does so for a file neither moved nor removed before: a scan
// that is stopped or overtaken leaves nothing beside the snapshot. A lock
// that cannot be had leaves the file for the daemon's next scan to
// replace.
//
// Threads: one at a time; the calls may wait for the replacement locks
// (bounded, see SnapshotReplacementLock), so they belong off the main
// thread, the destructor too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "TarnwickCore/Snapshot/SnapshotReadClone.hpp"

namespace tw {

class HandedOverSnapshot final {
 public:
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;

    friend bool operator==(const Identity&, const Identity&) = default;
  };

  // The identity of the regular file `path` names, without following a
  // final link; nothing for anything else.
  static std::optional<Identity> identityOf(const std::string& path);

  // The file at `path`, as read back with `identity`, that is to take the
  // place of the snapshot at `snapshotPath`.
  HandedOverSnapshot(std::string path, Identity identity, std::string snapshotPath);
  ~HandedOverSnapshot();

  HandedOverSnapshot(const HandedOverSnapshot&) = delete;
  HandedOverSnapshot& operator=(const HandedOverSnapshot&) = delete;

  const std::string& path() const noexcept { return path_; }
  const std::string& snapshotPath() const noexcept { return snapshotPath_; }
  bool moved() const noexcept { return moved_; }

  int moveIntoPlace(const std::function<bool()>& stillWanted = nullptr);
  std::optional<SnapshotReadClone> readClone() const;
  bool remove();

 private:
  bool stillTheFileRead() const { return identityOf(path_) == identity_; }

  const std::string path_;
  const Identity identity_;
  const std::string snapshotPath_;
  bool moved_ = false;
  bool tried_ = false;  // to move it
  bool settled_ = false;  // moved, or removal tried
};

}  // namespace tw
