// Bulk directory enumeration with packed attributes.
//
// getattrlistbulk(dirfd, request, buffer, bufferSize, options) fills `buffer`
// with as many whole entries of the open directory as fit and returns their
// count; 0 once every entry has been returned; -1 with errno on failure, ERANGE
// when the buffer cannot hold even the next single entry. Successive calls on
// the same descriptor continue where the previous one stopped ("." and ".."
// are never returned); after ERANGE the descriptor's position is unspecified,
// so reopen (or rewind) the directory to read it again.
//
// Record format, one per entry, packed without alignment requirements
// (readers must memcpy):
//   u32 length            bytes from this record's start to the next one
//   u32 returned[5]       attribute masks actually present: common, volume,
//                         directory, file, fork
//   then, only when its bit is in returned[], in this order:
//   u32 error             kCmnError: errno of a failed attribute lookup
//   i32 off, u32 len      kCmnName: name bytes at `off` from this reference,
//                         `len` including the terminating NUL
//   u32 devid             kCmnDevId
//   u32 objtype           kCmnObjType: kVReg, kVDir, kVLnk...
//   i64 sec, i64 nsec     kCmnModTime
//   u32 flags             kCmnFlags (always 0 here: no dataless files)
//   u64 fileid            kCmnFileId
//   u32 mountstatus       kDirMountStatus   directories only: kDirMntStatusMntPoint
//                         when the entry is the root of another mount
//   u32 linkcount         kFileLinkCount  } non-directories only
//   u64 totalsize         kFileTotalSize  }
//   u64 allocsize         kFileAllocSize  } blocks x 512
//   the name bytes and NUL, then padding to a multiple of 8.
// When an entry's attributes cannot be read, only the returned masks, the
// error and the name are present.
//
// Linux has no such call: each entry comes from getdents64 on the descriptor
// and one statx relative to it (not following symbolic links). Only the
// attribute bits listed here are understood; others are never returned.
// A directory entry is a mount point when its mount id differs from the
// listed directory's (a bind mount of the same file system keeps the device
// number, so the device alone cannot tell).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::platform {

inline constexpr uint16_t kAttrBitMapCount = 5;

inline constexpr uint32_t kCmnName = 0x00000001;
inline constexpr uint32_t kCmnDevId = 0x00000002;
inline constexpr uint32_t kCmnObjType = 0x00000008;
inline constexpr uint32_t kCmnModTime = 0x00000400;
inline constexpr uint32_t kCmnFlags = 0x00040000;
inline constexpr uint32_t kCmnFileId = 0x02000000;
inline constexpr uint32_t kCmnError = 0x20000000;
inline constexpr uint32_t kCmnReturnedAttrs = 0x80000000;

inline constexpr uint32_t kDirMountStatus = 0x00000008;
inline constexpr uint32_t kDirMntStatusMntPoint = 0x00000001;

inline constexpr uint32_t kFileLinkCount = 0x00000001;
inline constexpr uint32_t kFileTotalSize = 0x00000002;
inline constexpr uint32_t kFileAllocSize = 0x00000004;

// Object types.
inline constexpr uint32_t kVNon = 0;
inline constexpr uint32_t kVReg = 1;
inline constexpr uint32_t kVDir = 2;
inline constexpr uint32_t kVBlk = 3;
inline constexpr uint32_t kVChr = 4;
inline constexpr uint32_t kVLnk = 5;
inline constexpr uint32_t kVSock = 6;
inline constexpr uint32_t kVFifo = 7;

struct AttrList {
  uint16_t bitmapcount = kAttrBitMapCount;
  uint16_t reserved = 0;
  uint32_t commonattr = 0;
  uint32_t volattr = 0;
  uint32_t dirattr = 0;
  uint32_t fileattr = 0;
  uint32_t forkattr = 0;
};

int getattrlistbulk(int dirfd, const AttrList& request, void* buffer, size_t bufferSize,
                    uint64_t options) noexcept;

// The 32-bit device id of a device number, the same for a dev_t that stat
// reports and for the major/minor pair statx reports.
uint32_t deviceId32(uint64_t dev) noexcept;
uint32_t deviceId32(unsigned major, unsigned minor) noexcept;

}  // namespace tw::platform
