// VizPendingSnapshot: the snapshot one scan wrote, kept aside until the
// flow model says what becomes of it: an in-process scan's finished
// temporary file (a SnapshotTemporaryFile: flocked, so no sweep takes it),
// or the file the root daemon handed over beside the snapshot, as the app
// read it back (a HandedOverSnapshot). It takes the snapshot's place only
// after land(), and never after drop(): a scan the user stopped, one
// replaced by another and one that failed leave the last map as it was,
// whichever of their steps they had reached.
//
// The scan hands its file over with hold() once the file is complete, or
// says with failed() that it could not write one; the model decides with
// land() or drop(), in either order. The move runs
// on the snapshot write queue, so it keeps its place among the writes, and
// asks under the replacement lock whether it is still wanted: a drop() that
// comes before the rename is honoured there, one that comes after it
// changes nothing. A file that is dropped, or never decided on, is deleted
// when it is let go (a dropped daemon's file on the write queue, since its
// removal waits for its lock).
//
// Threads: hold() and failed() run on the write queue or the daemon
// scan's thread; land() and drop() on any other thread; `done` runs on the
// write queue once the move was tried or the write is known to have
// failed, and not at all when the snapshot was dropped before.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tw {

class HandedOverSnapshot;
class SnapshotTemporaryFile;
class VizSerialQueue;

class VizPendingSnapshot final : public std::enable_shared_from_this<VizPendingSnapshot> {
 public:
  enum class State {
    open,     // nothing decided
    landing,  // to be moved in once held and still wanted
    moving,   // its move runs; a drop is still honoured
    moved,    // it is the snapshot now
    dropped,  // it never will be
    failed,   // its write or its move failed; the snapshot is the one before
  };

  explicit VizPendingSnapshot(VizSerialQueue& queue);
  ~VizPendingSnapshot();

  VizPendingSnapshot(const VizPendingSnapshot&) = delete;
  VizPendingSnapshot& operator=(const VizPendingSnapshot&) = delete;

  // The writer's finished, closed file, and whether the snapshot in place
  // then was a map of another folder (holdsAnotherMap). On the write queue.
  void hold(std::unique_ptr<SnapshotTemporaryFile> file, bool replacesAnotherMap);
  // The daemon's file, read back; likewise.
  void hold(std::unique_ptr<HandedOverSnapshot> file, bool replacesAnotherMap);
  // The writer could not write its file: `error` is the errno of the step
  // that failed (0: none known). On the write queue.
  void failed(int error);
  // As told to hold(); false before.
  bool replacesAnotherMap() const;
  // The folder the snapshot at `snapshotPath` maps; nothing for a missing
  // or unreadable file, which is no map at all.
  static std::optional<std::string> mapRootAt(const std::string& snapshotPath);
  // The snapshot at `snapshotPath` is a map of another folder than
  // `scanRoot`.
  static bool holdsAnotherMap(const std::string& snapshotPath, const std::string& scanRoot);
  // Lets the file take the snapshot's place while `stillWanted` (may be
  // empty; asked under the replacement lock) agrees; `done` (may be empty)
  // hears whether it did and, when it did not, the errno of the write or
  // the move that failed (0: none known). Only the first call counts, and
  // none after drop().
  void land(std::function<bool()> stillWanted, std::function<void(bool moved, int error)> done);
  // The file never takes the snapshot's place, unless it already did.
  void drop();

  State state() const;

 private:
  // Keeps `file` in `slot` unless the snapshot was dropped (`file` then
  // stays with the caller); true when the move is due now.
  template <typename File>
  bool take(std::unique_ptr<File>& slot, std::unique_ptr<File>& file, bool replacesAnotherMap);
  void move();

  VizSerialQueue& queue_;
  mutable std::mutex lock_;
  State state_ = State::open;
  // One of the two, once held.
  std::unique_ptr<SnapshotTemporaryFile> file_;
  std::unique_ptr<HandedOverSnapshot> handedOver_;
  bool replacesAnotherMap_ = false;
  int error_ = 0;  // why the write failed
  std::function<bool()> stillWanted_;
  std::function<void(bool, int)> done_;
};

}  // namespace tw
