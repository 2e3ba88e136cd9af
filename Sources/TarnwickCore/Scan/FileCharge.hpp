// The bytes a walk charges for one non-directory entry, so that hard links
// and clone families are counted once:
// - the entry's allocated size by default;
// - 0 when it has 2 or more links and its (device, inode) was charged before;
// - for files of 131072 bytes or more on a file system that shares extents,
//   whose private size is below the allocated size: the allocated size for the
//   first member of a clone family met, the private size (never negative) for
//   every later one. Any failed query falls back to the allocated size.
// Only files that share blocks cost system calls (private size, open, fstat,
// physical offset of the middle byte, close); on file systems without shared
// extents no call is made at all.
//
// Thread-safe as long as the sets and `volumes` are shared only through their
// own locks. Never throws except on allocation failure.
#pragma once

#include <cstdint>
#include <string_view>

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

// `dirPath` is the path of the directory that listed `entry`.
int64_t chargedBytes(const BulkEntry& entry, std::string_view dirPath, const ChargeLedger& ledger);

}  // namespace tw
