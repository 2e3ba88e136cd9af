#include "App/Flow/VizPendingSnapshot.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizSerialQueue.hpp"
#include "TarnwickCore/HelperLink/HandedOverSnapshot.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"

namespace tw {
namespace {

// The daemon's file that does not become the snapshot goes (while it is
// still the file read back), with a word in the flight log.
void letGo(HandedOverSnapshot& file) {
  const bool removed = file.remove();
  vizOperationalLog(std::string("helper scan snapshot ") + (removed ? "removed" : "left") + " path=" + file.path());
}

}  // namespace

VizPendingSnapshot::VizPendingSnapshot(VizSerialQueue& queue) : queue_(queue) {}

// A file still held here was never moved: its destructor deletes it, the
// daemon's on the write queue.
VizPendingSnapshot::~VizPendingSnapshot() {
  if (!handedOver_) return;
  queue_.async([file = std::shared_ptr<HandedOverSnapshot>(std::move(handedOver_))] { letGo(*file); });
}

template <typename File>
bool VizPendingSnapshot::take(std::unique_ptr<File>& slot, std::unique_ptr<File>& file, bool replacesAnotherMap) {
  std::lock_guard<std::mutex> guard(lock_);
  replacesAnotherMap_ = replacesAnotherMap;
  if (state_ != State::open && state_ != State::landing) return false;
  slot = std::move(file);
  return state_ == State::landing;
}

void VizPendingSnapshot::hold(std::unique_ptr<SnapshotTemporaryFile> file, bool replacesAnotherMap) {
  // A file dropped before it was held goes with `file`, here.
  if (take(file_, file, replacesAnotherMap)) move();
}

void VizPendingSnapshot::hold(std::unique_ptr<HandedOverSnapshot> file, bool replacesAnotherMap) {
  const bool moveNow = take(handedOver_, file, replacesAnotherMap);
  if (file) letGo(*file);  // dropped before it was held
  // The move keeps its place on the write queue.
  if (moveNow) queue_.async([self = shared_from_this()] { self->move(); });
}

void VizPendingSnapshot::failed(int error) {
  std::function<void(bool, int)> done;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != State::open && state_ != State::landing) return;
    if (state_ == State::landing) done = std::move(done_);
    state_ = State::failed;
    error_ = error;
  }
  if (done) done(false, error);
}

void VizPendingSnapshot::land(std::function<bool()> stillWanted, std::function<void(bool moved, int error)> done) {
  bool held = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ == State::failed && done) {
      // The write failed before anyone asked: the landing hears why, on
      // the queue, as it would after a move.
      queue_.async([done = std::move(done), error = error_] { done(false, error); });
      return;
    }
    if (state_ != State::open) return;
    state_ = State::landing;
    stillWanted_ = std::move(stillWanted);
    done_ = std::move(done);
    held = file_ != nullptr || handedOver_ != nullptr;
  }
  if (held) queue_.async([self = shared_from_this()] { self->move(); });
}

void VizPendingSnapshot::drop() {
  std::unique_ptr<SnapshotTemporaryFile> gone;
  std::shared_ptr<HandedOverSnapshot> goneHandedOver;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ == State::moved || state_ == State::failed) return;
    state_ = State::dropped;
    gone = std::move(file_);
    goneHandedOver = std::move(handedOver_);
  }
  if (goneHandedOver) queue_.async([goneHandedOver] { letGo(*goneHandedOver); });
}

bool VizPendingSnapshot::replacesAnotherMap() const {
  std::lock_guard<std::mutex> guard(lock_);
  return replacesAnotherMap_;
}

std::optional<std::string> VizPendingSnapshot::mapRootAt(const std::string& snapshotPath) {
  struct stat st {};
  if (::lstat(snapshotPath.c_str(), &st) != 0) return std::nullopt;
  try {
    SnapshotStore store(snapshotPath, /*readOnly=*/true);
    std::optional<std::string> root = store.metaValue("scan_root");
    store.close();
    return root;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool VizPendingSnapshot::holdsAnotherMap(const std::string& snapshotPath, const std::string& scanRoot) {
  const std::optional<std::string> root = mapRootAt(snapshotPath);
  return root.has_value() && *root != scanRoot;
}

VizPendingSnapshot::State VizPendingSnapshot::state() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

void VizPendingSnapshot::move() {
  std::unique_ptr<SnapshotTemporaryFile> file;
  std::unique_ptr<HandedOverSnapshot> handedOver;
  std::function<bool()> stillWanted;
  std::function<void(bool, int)> done;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != State::landing || (!file_ && !handedOver_)) return;
    state_ = State::moving;
    file = std::move(file_);
    handedOver = std::move(handedOver_);
    stillWanted = stillWanted_;
    done = done_;
  }
  // Asked under the replacement lock, right before the rename: from here
  // on a drop() comes too late. The daemon's file asks first whether it
  // is still the one read back: one that is not fails the move.
  bool asked = false;
  const auto wanted = [&] {
    std::lock_guard<std::mutex> guard(lock_);
    asked = true;
    if (state_ != State::moving || (stillWanted && !stillWanted())) return false;
    state_ = State::moved;
    return true;
  };
  int error = 0;
  try {
    error = file ? file->moveIntoPlace(wanted) : handedOver->moveIntoPlace(wanted);
  } catch (const SnapshotStoreError& e) {
    // No replacement lock to be had: nothing was replaced.
    error = e.systemError() != 0 ? e.systemError() : EIO;
  } catch (const std::exception&) {
    error = EIO;
  }
  // A moved file lets go of its descriptor; that the folder's flush failed
  // afterwards does not undo the move.
  const bool moved = file ? file->descriptor() < 0 : handedOver->moved();
  if (handedOver) {
    if (moved) {
      vizOperationalLog("helper scan snapshot moved from=" + handedOver->path() + " to=" + handedOver->snapshotPath());
    } else {
      vizOperationalLog("helper scan snapshot not moved from=" + handedOver->path() + " to=" +
                        handedOver->snapshotPath() + " error=" + std::strerror(error));
      letGo(*handedOver);
    }
  }
  bool tell = true;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (moved) {
      state_ = State::moved;
    } else if (state_ == State::dropped || (state_ == State::moving && error == ECANCELED && asked)) {
      state_ = State::dropped;
      tell = false;
    } else {
      state_ = State::failed;
    }
  }
  if (tell && done) done(moved, moved ? 0 : error);
}

}  // namespace tw
