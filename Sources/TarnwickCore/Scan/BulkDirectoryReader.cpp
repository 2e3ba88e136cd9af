/*
 * Lists a directory through repeated bulk attribute calls and turns the packed records into
 * BulkEntry values. Both read() overloads end in readInto(), which runs the retries and passes
 * each filled buffer to parseAppending(). That steps from record to record by their length words,
 * and decodeRecord() takes the fields out in packing order, passing names through
 * decodeUtf8Lossy(). The raw buffer belongs to the thread and is overwritten by the next call, so
 * entries copy what they keep.
 */
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/BulkAttributes.hpp"

namespace tw {
namespace {

namespace pf = tw::platform;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at s[i], or the length of its
// maximal invalid prefix (at least 1) negated.
int sequenceAt(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // C0 and C1 could only start overlong forms and F5 and above would pass U+10FFFF, so they fall
  // through to the last branch, as a stray continuation byte does.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // The narrowed second byte shuts out overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // k is also the number of good bytes so far. E2 82 41 fails at k = 2 and gives -2: E2 82
    // becomes one replacement and 41 is then read afresh as "A".
    if (i + static_cast<size_t>(k) >= s.size()) return -k;
    const unsigned char c = byte(i + static_cast<size_t>(k));
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return -k;
  }
  return need + 1;
}

template <typename T>
T load(const unsigned char* at) {
  // Copied rather than read through a cast pointer, since a field in a packed record need not be
  // aligned for its type.
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Reads packed values in order, refusing to pass the end of the record.
class FieldReader {
 public:
  FieldReader(const unsigned char* at, const unsigned char* end) : at_(at), end_(end) {}
  template <typename T>
  bool next(T& out) {
    if (static_cast<size_t>(end_ - at_) < sizeof(T)) return false;
    out = load<T>(at_);
    at_ += sizeof(T);
    return true;
  }
  bool skip(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n) return false;
    at_ += n;
    return true;
  }
  const unsigned char* position() const { return at_; }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
};

// Decodes one record into `e`; false when the record is malformed.
bool decodeRecord(const unsigned char* start, const unsigned char* end, BulkEntry& e) {
  // Starts behind the record's length word, which parseAppending() has already checked.
  FieldReader r(start + sizeof(uint32_t), end);
  uint32_t returned[pf::kAttrBitMapCount];
  for (uint32_t& mask : returned) {
    if (!r.next(mask)) return false;
  }
  // These masks tell which attributes the record really carries. An absent one takes no bytes, so
  // the tests below must stay in packing order: one read too many or too few shifts every later
  // field.
  const uint32_t c = returned[0], d = returned[2], f = returned[3];
  if (c & pf::kCmnError) {
    uint32_t error;
    if (!r.next(error)) return false;
    e.error = static_cast<int32_t>(error);
  }
  if (c & pf::kCmnName) {
    // The name's offset counts from this reference, not from the record's start, so the position
    // is taken before the two reads move it.
    const unsigned char* ref = r.position();
    int32_t offset;
    uint32_t length;
    if (!r.next(offset) || !r.next(length)) return false;
    if (length > 0) {
      const unsigned char* name = ref + offset;
      if (offset < 0 || name < start || name > end || static_cast<size_t>(end - name) < length) return false;
      // The stored length includes the terminating NUL, which is left out here.
      const std::string_view stored(reinterpret_cast<const char*>(name), length - 1);
      e.name = decodeUtf8Lossy(stored);
      e.lossyName = e.name != stored;
    }
  }
  if (c & pf::kCmnDevId && !r.next(e.devID)) return false;
  if (c & pf::kCmnObjType) {
    uint32_t type;
    if (!r.next(type)) return false;
    e.isDir = type == pf::kVDir;
    e.isSymlink = type == pf::kVLnk;
  }
  // The time is seconds followed by nanoseconds; the second half is unused but must be skipped to
  // reach the flags.
  if (c & pf::kCmnModTime && !(r.next(e.mtimeSec) && r.skip(sizeof(int64_t)))) return false;
  if (c & pf::kCmnFlags && !r.next(e.flags)) return false;
  if (c & pf::kCmnFileId && !r.next(e.fileID)) return false;
  if (d & pf::kDirMountStatus) {
    uint32_t status;
    if (!r.next(status)) return false;
    e.isMountPoint = (status & pf::kDirMntStatusMntPoint) != 0;
  }
  if (f & pf::kFileLinkCount && !r.next(e.linkCount)) return false;
  if (f & pf::kFileTotalSize && !r.next(e.logicalSize)) return false;
  if (f & pf::kFileAllocSize && !r.next(e.allocSize)) return false;
  return true;
}

// One buffer per thread, grown to the largest size asked and reused, so that
// listing thousands of directories does not allocate and fault in a fresh
// buffer for each.
unsigned char* threadBuffer(size_t size) {
  thread_local std::unique_ptr<unsigned char[]> buffer;
  thread_local size_t capacity = 0;
  if (size > capacity || !buffer) {
    // Frees the old buffer before allocating the larger one, so the two are not held together; its
    // contents are not needed.
    buffer.reset();
    buffer.reset(new unsigned char[size > 0 ? size : 1]);
    capacity = size;
  }
  return buffer.get();
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

pf::AttrList scanRequest() {
  pf::AttrList request;
  // kCmnReturnedAttrs asks for the masks that decodeRecord() expects at the head of each record.
  request.commonattr = pf::kCmnReturnedAttrs | pf::kCmnName | pf::kCmnDevId | pf::kCmnObjType |
                       pf::kCmnModTime | pf::kCmnFlags | pf::kCmnFileId | pf::kCmnError;
  request.dirattr = pf::kDirMountStatus;
  request.fileattr = pf::kFileLinkCount | pf::kFileTotalSize | pf::kFileAllocSize;
  return request;
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {  // fast path: most names are valid
    int n = sequenceAt(bytes, i);
    if (n < 0) break;
    i += static_cast<size_t>(n);
  }
  // Everything before i is known to be valid and is copied in one piece; the loop below starts at
  // the first bad sequence.
  std::string out(bytes.substr(0, i));
  while (i < bytes.size()) {
    int n = sequenceAt(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

void AttrBufferParser::parseAppending(std::span<const unsigned char> buffer, int64_t entryCount,
                                      std::vector<BulkEntry>& out) {
  if (buffer.empty() || entryCount <= 0) return;
  const unsigned char* at = buffer.data();
  const unsigned char* const end = buffer.data() + buffer.size();
  for (int64_t i = 0; i < entryCount; ++i) {
    if (end - at < static_cast<std::ptrdiff_t>(sizeof(uint32_t))) return;
    const uint32_t length = load<uint32_t>(at);
    // A length below 4 could not even cover its own word, and a length of 0 would keep the loop on
    // the same record.
    if (length < sizeof(uint32_t) || length > static_cast<size_t>(end - at)) return;
    BulkEntry entry;
    if (!decodeRecord(at, at + length, entry)) return;
    out.push_back(std::move(entry));
    at += length;
  }
}

std::vector<BulkEntry> AttrBufferParser::parse(std::span<const unsigned char> buffer, int64_t entryCount) {
  std::vector<BulkEntry> out;
  parseAppending(buffer, entryCount, out);
  return out;
}

DirReadResult BulkDirectoryReader::read(const std::string& path, int64_t bufferSize) noexcept {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return DirReadError::openFailed(errno);
  FdCloser closer{fd};
  return read(fd, bufferSize);
}

DirReadResult BulkDirectoryReader::read(int dirFd, int64_t bufferSize) noexcept {
  std::vector<BulkEntry> entries;
  if (std::optional<DirReadError> failure = readInto(dirFd, bufferSize, entries)) return *failure;
  return entries;
}

std::optional<DirReadError> BulkDirectoryReader::readInto(int dirFd, int64_t bufferSize,
                                                          std::vector<BulkEntry>& entries) noexcept {
  static const pf::AttrList request = scanRequest();
  size_t size = bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0;
  // From 262144 bytes the attempts use 262144, 524288, 1048576 and 2097152.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt, size *= 2) {
    // An earlier attempt may have added entries before it failed; as the directory is rewound,
    // keeping them would list them twice.
    entries.clear();
    if (::lseek(dirFd, 0, SEEK_SET) < 0) return DirReadError::readFailed(errno);
    unsigned char* buffer = threadBuffer(size);
    for (;;) {
      int count = pf::getattrlistbulk(dirFd, request, buffer, size, 0);
      if (count > 0) {
        AttrBufferParser::parseAppending(std::span<const unsigned char>(buffer, size), count, entries);
        continue;
      }
      // A count of 0 marks the end of the directory, the only successful way out.
      if (count == 0) return std::nullopt;
      break;
    }
    // Saved before clear(), since freeing the names may change errno.
    const int error = errno;
    entries.clear();
    // Only ERANGE, a buffer too small for an entry, can be helped by a larger one.
    if (error != ERANGE) return DirReadError::readFailed(error);
  }
  return DirReadError::readFailed(ERANGE);
}

}  // namespace tw
