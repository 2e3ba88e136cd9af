/*
 * Keeps a per-thread stack of held folders, linked through the scope objects themselves:
 * construction pushes, destruction pops, and a lookup walks outward from the innermost scope, so
 * scopes must end in reverse order of construction.
 */
#include "TarnwickCore/Snapshot/HeldSnapshotFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace tw {
namespace {

thread_local const HeldSnapshotFolder* tInnermost = nullptr;

}  // namespace

HeldSnapshotFolder::HeldSnapshotFolder(std::string path, int folder) noexcept
    : path_(std::move(path)), folder_(folder), outer_(tInnermost) {
  tInnermost = this;
}

HeldSnapshotFolder::~HeldSnapshotFolder() { tInnermost = outer_; }

int HeldSnapshotFolder::heldFor(std::string_view path) noexcept {
  for (const HeldSnapshotFolder* held = tInnermost; held != nullptr; held = held->outer_) {
    if (held->path_ == path) return held->folder_;
  }
  return -1;
}

int openSnapshotFolder(const std::string& path) noexcept {
  if (const int held = HeldSnapshotFolder::heldFor(path); held >= 0) {
    // Opening "." gives the caller a descriptor of its own to close, while the held one stays
    // open.
    return ::openat(held, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace tw
