#include "App/Flow/VizPendingSnapshot.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

#include "App/Support/VizSerialQueue.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"

namespace tw {

VizPendingSnapshot::VizPendingSnapshot(VizSerialQueue& queue) : queue_(queue) {}

// A file still held here was never moved: its destructor deletes it.
VizPendingSnapshot::~VizPendingSnapshot() = default;

void VizPendingSnapshot::hold(std::unique_ptr<SnapshotTemporaryFile> file, bool replacesAnotherMap) {
  bool moveNow = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    replacesAnotherMap_ = replacesAnotherMap;
    if (state_ == State::open || state_ == State::landing) {
      file_ = std::move(file);
      moveNow = state_ == State::landing;
    }
  }
  // A file dropped before it was held goes with `file`, here.
  if (moveNow) move();
}

void VizPendingSnapshot::land(std::function<bool()> stillWanted, std::function<void(bool moved)> done) {
  bool held = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != State::open) return;
    state_ = State::landing;
    stillWanted_ = std::move(stillWanted);
    done_ = std::move(done);
    held = file_ != nullptr;
  }
  if (held) queue_.async([self = shared_from_this()] { self->move(); });
}

void VizPendingSnapshot::drop() {
  std::unique_ptr<SnapshotTemporaryFile> gone;
  std::lock_guard<std::mutex> guard(lock_);
  if (state_ == State::moved || state_ == State::failed) return;
  state_ = State::dropped;
  gone = std::move(file_);
}

bool VizPendingSnapshot::replacesAnotherMap() const {
  std::lock_guard<std::mutex> guard(lock_);
  return replacesAnotherMap_;
}

bool VizPendingSnapshot::holdsAnotherMap(const std::string& snapshotPath, const std::string& scanRoot) {
  struct stat st {};
  if (::lstat(snapshotPath.c_str(), &st) != 0) return false;
  try {
    SnapshotStore store(snapshotPath, /*readOnly=*/true);
    const std::optional<std::string> root = store.metaValue("scan_root");
    store.close();
    return root.has_value() && *root != scanRoot;
  } catch (const std::exception&) {
    return false;
  }
}

VizPendingSnapshot::State VizPendingSnapshot::state() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

void VizPendingSnapshot::move() {
  std::unique_ptr<SnapshotTemporaryFile> file;
  std::function<bool()> stillWanted;
  std::function<void(bool)> done;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != State::landing || !file_) return;
    state_ = State::moving;
    file = std::move(file_);
    stillWanted = stillWanted_;
    done = done_;
  }
  int error = 0;
  try {
    // Asked under the replacement lock, right before the rename: from
    // here on a drop() comes too late.
    error = file->moveIntoPlace([&] {
      std::lock_guard<std::mutex> guard(lock_);
      if (state_ != State::moving || (stillWanted && !stillWanted())) return false;
      state_ = State::moved;
      return true;
    });
  } catch (const std::exception&) {
    error = EIO;  // no replacement lock to be had: nothing was replaced
  }
  // A moved file lets go of its descriptor; that the folder's flush failed
  // afterwards does not undo the move.
  const bool moved = file->descriptor() < 0;
  bool tell = true;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (moved) {
      state_ = State::moved;
    } else if (state_ == State::dropped || (state_ == State::moving && error == ECANCELED)) {
      state_ = State::dropped;
      tell = false;
    } else {
      state_ = State::failed;
    }
  }
  if (tell && done) done(moved);
}

}  // namespace tw
