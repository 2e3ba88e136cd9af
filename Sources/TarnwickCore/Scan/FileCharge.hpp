// The bytes a walk charges for one non-directory entry, so that hard links
// and clone families are counted once:
// - the entry's allocated size by default;
// - 0 when it has 2 or more links and its (device, inode) was charged before;
// - for files of 131072 bytes or more on a file system that shares extents,
//   whose private size is below the allocated size: the allocated size for the
//   first member of a clone family met, the private size (never negative) for
//   every later one. Any failed query falls back to the allocated size, for
//   that file alone.
// Only files that share blocks cost system calls (open, fstat, private size,
// physical offset of the middle byte, close); on file systems without shared
// extents no call is made at all. The file is opened relative to the listing
// directory's descriptor without following links or blocking, and queried
// only when it is still the regular file that was listed (same device and
// inode): a walk running as root must not hang on a FIFO or read a file
// swapped in after the listing. A lossy name (see BulkEntry) never reaches a
// file, so such an entry is charged its allocated size.
//
// Thread-safe as long as the sets and `volumes` are shared only through their
// own locks. Never throws except on allocation failure.
#pragma once

#include <cstdint>

#include "Platform/CloneExtents.hpp"
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"
#include "TarnwickCore/Scan/CloneDedup.hpp"
#include "TarnwickCore/Scan/ShardedInodeSet.hpp"

namespace tw {

inline constexpr int64_t kCloneCheckMinBytes = 131072;

struct ChargeLedger {
  ShardedInodeSet& inodes;
  CloneDedup::FamilySet& cloneFamilies;
  platform::ReflinkVolumes& volumes;
};

// `dirFd` is the open directory that listed `entry`, on device `dirDev`.
int64_t chargedBytes(const BulkEntry& entry, int dirFd, uint32_t dirDev, const ChargeLedger& ledger);

}  // namespace tw
