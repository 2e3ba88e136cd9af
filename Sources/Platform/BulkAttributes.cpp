/*
 * Emulates a bulk directory listing on Linux: names come from getdents64, attributes from statx,
 * and both are packed as variable-length records into the caller's buffer. getattrlistbulk turns
 * the request into a statx mask, notes the listed directory's mount id when asked, then has
 * packEntry add records until a batch of names ends or one does not fit. The descriptor's
 * directory position is the state carried between calls, so it is moved back when a name was read
 * but not returned. fixedSize and packEntry must agree on which fields exist and how wide they
 * are.
 */
#include "Platform/BulkAttributes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw::platform {
namespace {

// Request bits outside these three masks never reach the returned masks. A new attribute needs its
// bit here, its width in fixedSize, its write in packEntry and, if statx must be asked for it, its
// bit in statxMaskFor.
constexpr uint32_t kSupportedCommon = kCmnName | kCmnDevId | kCmnObjType | kCmnModTime | kCmnFlags |
                                      kCmnFileId | kCmnError | kCmnReturnedAttrs;
constexpr uint32_t kSupportedDir = kDirMountStatus;
constexpr uint32_t kSupportedFile = kFileLinkCount | kFileTotalSize | kFileAllocSize;

uint32_t objectTypeOf(uint16_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return kVReg;
    case S_IFDIR: return kVDir;
    case S_IFBLK: return kVBlk;
    case S_IFCHR: return kVChr;
    case S_IFLNK: return kVLnk;
    case S_IFSOCK: return kVSock;
    case S_IFIFO: return kVFifo;
    default: return kVNon;
  }
}

// kCmnDevId has no line here because statx fills in the device numbers whatever the mask says.
unsigned statxMaskFor(const AttrList& request) {
  unsigned mask = STATX_TYPE;  // always: file attributes depend on the kind
  if (request.commonattr & kCmnModTime) mask |= STATX_MTIME;
  if (request.commonattr & kCmnFileId) mask |= STATX_INO;
  if (request.fileattr & kFileLinkCount) mask |= STATX_NLINK;
  if (request.fileattr & kFileTotalSize) mask |= STATX_SIZE;
  if (request.fileattr & kFileAllocSize) mask |= STATX_BLOCKS;
  if (request.dirattr & kDirMountStatus) mask |= STATX_MNT_ID;
  return mask;
}

// Appends one record to a buffer; tracks the write position.
class RecordWriter {
 public:
  explicit RecordWriter(unsigned char* at) : start_(at), at_(at) {}
  // The argument's type sets the field width, which is why callers cast: a uint32_t advances the
  // position by 4, an int64_t by 8. memcpy is needed because fields can land on unaligned
  // addresses.
  template <typename T>
  void put(T value) {
    std::memcpy(at_, &value, sizeof value);
    at_ += sizeof value;
  }
  unsigned char* position() const { return at_; }
  unsigned char* start() const { return start_; }

 private:
  unsigned char* start_;
  unsigned char* at_;
};

// Bytes before the name: the length word and five masks make 24, and each present field adds its
// width. With kCmnName and kCmnObjType that is 24 + 8 + 4 = 36.
size_t fixedSize(const uint32_t returned[kAttrBitMapCount]) {
  size_t n = sizeof(uint32_t) * (1 + kAttrBitMapCount);
  const uint32_t c = returned[0], d = returned[2], f = returned[3];
  if (c & kCmnError) n += 4;
  if (c & kCmnName) n += 8;
  if (c & kCmnDevId) n += 4;
  if (c & kCmnObjType) n += 4;
  if (c & kCmnModTime) n += 16;
  if (c & kCmnFlags) n += 4;
  if (c & kCmnFileId) n += 8;
  if (d & kDirMountStatus) n += 4;
  if (f & kFileLinkCount) n += 4;
  if (f & kFileTotalSize) n += 8;
  if (f & kFileAllocSize) n += 8;
  return n;
}

// 42 becomes 49 and, with the low three bits cleared, 48; a multiple of 8 stays as it is.
size_t roundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

// The listed directory's mount id, to tell the mount points among its
// entries; absent when the kernel does not report mount ids.
struct ListedDirectory {
  bool hasMountID = false;
  uint64_t mountID = 0;
};

// Compares mount ids when both sides have one, else falls back to the mount-root attribute.
// stx_attributes_mask tells whether that attribute is reported at all; if not, the answer is
// false.
bool isMountPoint(const struct statx& st, const ListedDirectory& listed) {
  if (listed.hasMountID && (st.stx_mask & STATX_MNT_ID)) return st.stx_mnt_id != listed.mountID;
  return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// Packs one entry at `out`; returns its length, or 0 when it does not fit in
// `room` bytes.
size_t packEntry(unsigned char* out, size_t room, const char* name, const struct statx* st, int error,
                 const AttrList& request, const ListedDirectory& listed) {
  uint32_t returned[kAttrBitMapCount] = {};
  returned[0] = request.commonattr & kSupportedCommon;
  // A failed lookup leaves nothing usable in `st`, so clearing the other bits also keeps the
  // writes below from reading it.
  if (error != 0) {
    returned[0] &= (kCmnReturnedAttrs | kCmnError | kCmnName);
  } else {
    // Readers recognise success by the missing bit, not by an error field of zero.
    returned[0] &= ~kCmnError;
    if (objectTypeOf(st->stx_mode) != kVDir) {
      returned[3] = request.fileattr & kSupportedFile;
    } else {
      returned[2] = request.dirattr & kSupportedDir;
    }
  }
  const size_t nameBytes = std::strlen(name) + 1;
  const size_t fixed = fixedSize(returned);
  const size_t length = roundUp8(fixed + ((returned[0] & kCmnName) ? nameBytes : 0));
  // Tested before the first write, so a refused entry leaves the buffer untouched. A real record
  // has at least 24 bytes, so 0 is unambiguous.
  if (length > room) return 0;

  RecordWriter w(out);
  w.put(static_cast<uint32_t>(length));
  for (uint32_t mask : returned) w.put(mask);
  const uint32_t c = returned[0], d = returned[2], f = returned[3];
  if (c & kCmnError) w.put(static_cast<uint32_t>(error));
  if (c & kCmnName) {
    const unsigned char* ref = w.position();
    // The offset counts from this reference, not from the record. With name and object type, the
    // reference is at byte 24 and the name at 36, so 12 is stored.
    w.put(static_cast<int32_t>(out + fixed - ref));
    w.put(static_cast<uint32_t>(nameBytes));
  }
  if (c & kCmnDevId) w.put(deviceId32(st->stx_dev_major, st->stx_dev_minor));
  if (c & kCmnObjType) w.put(objectTypeOf(st->stx_mode));
  if (c & kCmnModTime) {
    w.put(static_cast<int64_t>(st->stx_mtime.tv_sec));
    w.put(static_cast<int64_t>(st->stx_mtime.tv_nsec));
  }
  if (c & kCmnFlags) w.put(uint32_t{0});
  if (c & kCmnFileId) w.put(static_cast<uint64_t>(st->stx_ino));
  if (d & kDirMountStatus) w.put(isMountPoint(*st, listed) ? kDirMntStatusMntPoint : uint32_t{0});
  if (f & kFileLinkCount) w.put(static_cast<uint32_t>(st->stx_nlink));
  if (f & kFileTotalSize) w.put(static_cast<int64_t>(st->stx_size));
  // statx counts blocks in units of 512 bytes whatever the file system's block size: 8 blocks are
  // 4096 bytes.
  if (f & kFileAllocSize) w.put(static_cast<int64_t>(st->stx_blocks * 512));
  unsigned char* tail = out + fixed;
  if (c & kCmnName) {
    std::memcpy(tail, name, nameBytes);
    tail += nameBytes;
  }
  // Zeroes the up to 7 padding bytes, so no old buffer content shows through.
  std::memset(tail, 0, static_cast<size_t>(out + length - tail));
  return length;
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

uint32_t deviceId32(uint64_t dev) noexcept { return static_cast<uint32_t>(dev); }

// Rebuilds the dev_t first, so that both overloads cut the same 64-bit number down to its low 32
// bits.
uint32_t deviceId32(unsigned major, unsigned minor) noexcept {
  return deviceId32(static_cast<uint64_t>(makedev(major, minor)));
}

int getattrlistbulk(int dirfd, const AttrList& request, void* buffer, size_t bufferSize,
                    uint64_t /*options*/) noexcept {
  if (request.bitmapcount != kAttrBitMapCount || buffer == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Where the next unreturned entry starts, so that a full buffer can hand
  // the rest of the directory to the next call. Unknown until the first
  // entry of this call has been read; only an ERANGE failure needs it then.
  off_t resumeAt = -1;
  const unsigned statxMask = statxMaskFor(request);
  ListedDirectory listed;
  if (request.dirattr & kDirMountStatus) {
    struct statx self {};
    // If this fails or brings no mount id, hasMountID stays false and isMountPoint uses its
    // fallback.
    if (::statx(dirfd, "", AT_EMPTY_PATH, STATX_MNT_ID, &self) == 0 && (self.stx_mask & STATX_MNT_ID)) {
      listed.hasMountID = true;
      listed.mountID = self.stx_mnt_id;
    }
  }
  auto* out = static_cast<unsigned char*>(buffer);
  size_t used = 0;
  int count = 0;
  alignas(8) char dents[32768];
  for (;;) {
    ssize_t got = ::getdents64(dirfd, dents, sizeof dents);
    // The loop comes back here only while count is 0, so a read error never discards packed
    // entries.
    if (got < 0) return -1;
    if (got == 0) return count;
    for (ssize_t pos = 0; pos < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(dents + pos);
      // Records vary in length; stepping on before the checks lets `continue` skip an entry
      // without looping on it.
      pos += d->d_reclen;
      if (isDotOrDotDot(d->d_name)) {
        resumeAt = d->d_off;
        continue;
      }
      struct statx st {};
      int error = 0;
      if (::statx(dirfd, d->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, statxMask, &st) != 0) {
        error = errno;
        if (!(request.commonattr & kCmnError)) {
          resumeAt = d->d_off;
          continue;  // nowhere to report it: leave the entry out
        }
      }
      size_t length = packEntry(out + used, bufferSize - used, d->d_name, &st, error, request, listed);
      if (length == 0) {
        // d_off is the position after its entry. If A and B fit but C does not, this seeks to B's
        // d_off and the next call starts with C, dropping the rest of the batch in `dents`.
        if (resumeAt >= 0 && ::lseek(dirfd, resumeAt, SEEK_SET) < 0) return -1;
        if (count == 0) {
          errno = ERANGE;
          return -1;
        }
        return count;
      }
      used += length;
      ++count;
      resumeAt = d->d_off;
    }
    // A batch that gave entries ends the call: the next call's read finds
    // either more entries or the end, without a read past the end here.
    if (count > 0) return count;
  }
}

}  // namespace tw::platform
