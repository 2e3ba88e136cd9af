// Recloner: reclaims the space of duplicate copies without deleting any.
//
// Each duplicate file is replaced, under its own name in its own folder, by
// a copy-on-write clone of the kept copy that carries the duplicate's own
// owner, permissions, extended attributes and access and modification
// times. Both names stay and read the same bytes, stored once. A file item
// is re-cloned against the keeper file; a folder item file by file against
// the file at the same relative path in the kept folder (".DS_Store"
// files, links, and other non-regular entries are left alone).
//
// Every step that could lose data is guarded. The duplicate must be a
// regular single-link file on the keeper's file system, of the keeper's
// size, and hold the keeper's bytes, compared in full through descriptors
// opened without following a final link and without blocking. The clone is
// made from that very keeper descriptor (never by name again) into a new
// file created exclusively beside the duplicate (".Tarnwick-reclone-" and
// an upper-case UUID); it takes the duplicate's name in one rename, and
// only when the keeper is still the version compared and a fresh look at
// the duplicate's name finds the very file compared (device, inode, size,
// modification and change times): written, touched, linked or re-permitted
// meanwhile, it is left as it was. Work in the duplicate's folder stays
// relative to that folder's open descriptor, and a folder item is walked
// without following links (FolderWalk), so a folder swapped mid-way cannot
// redirect a replacement. On any failure the temporary clone is removed and
// the duplicate is untouched.
//
// The clone takes the duplicate's owner and group where the process may
// give them; where it may not, the replacement belongs to the process and
// the set-user-ID and set-group-ID bits are not carried, so no one gains
// the process's identity through the copy. Birth times and inode flags
// (chattr) have no settable counterpart and are not carried.
//
// Nothing is thrown. Each file that cannot be re-cloned adds one (path,
// reason) to `failed` and never stops the others:
//   "is the keeper itself"
//   "the kept copy can't be read"
//   "can't be read"
//   "not a regular file"
//   "on a different volume — APFS clones can't cross volumes"
//   "has hard links elsewhere — left untouched"
//   "changed since the scan — left untouched"
//   "this file system doesn't support clones"
//   "clone failed: " + the system's text
//   "changed during reclaim — left untouched"
//   "couldn't replace: " + the system's text
// and a folder that cannot be listed, the item itself or a subfolder,
// adds "couldn't list the folder". A file already sharing the keeper's data
// (the same inode, or a clone of it) counts as reclaimed with nothing
// freed and is not touched.
//
// execute() runs on the caller's thread, one file after another, and keeps
// nothing between calls. Temporary clones an interrupted process leaves
// behind are not cleaned up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TarnwickCore/Cleanup/CleanupModel.hpp"

namespace tw::Recloner {

struct Failure {
  std::string path;
  std::string reason;

  friend bool operator==(const Failure&, const Failure&) = default;
};

struct Outcome {
  // File items re-cloned or already sharing the keeper's data, and folder
  // items in which nothing failed.
  std::vector<std::string> reclaimed;
  // One per file that could not be re-cloned (for a folder item, the file
  // inside it) and per folder that could not be listed.
  std::vector<Failure> failed;
  // The allocated bytes the replaced files occupied before.
  int64_t bytesFreed = 0;
};

using CancellationTest = std::function<bool()>;

// Only `path` and `isDir` of the items are read. `keeperPath` is the kept
// file, or the kept folder for folder items. Cancellation is noticed
// before each item and before each entry of a folder item; a folder item
// cut short adds the bytes freed so far and is listed nowhere.
Outcome execute(const std::vector<ResolvedItem>& items, const std::string& keeperPath,
                const CancellationTest& isCancelled = nullptr);

// For tests: called with the duplicate's path after its bytes were found
// equal to the keeper's and before the clone is made. Not thread-safe;
// pass nullptr to remove.
void setVerifiedHookForTesting(std::function<void(const std::string& duplicatePath)> hook);

}  // namespace tw::Recloner
