// Lists one directory with every entry's scan attributes, many entries per
// system call, nothing stat-ed on our side.
//
// BulkDirectoryReader::read(path, bufferSize) opens the directory (never
// following a final symbolic link, never blocking), fills a buffer of
// `bufferSize` bytes with the platform's bulk enumeration until it reports
// the end, and decodes each buffer with AttrBufferParser::parse. The result
// is either every entry in the order the file system returned them, or a
// DirReadError: a directory is listed whole or not at all. When the buffer
// cannot hold even one entry the directory is re-read from its start with a
// doubled buffer, at most four attempts in all, then readFailed(ERANGE).
// read(dirFd, bufferSize) does the same on a directory the caller opened
// (and still owns), rewinding it for each attempt. readInto(dirFd,
// bufferSize, entries) lists into `entries` instead (cleared first, its
// room kept), so a caller that lists many directories can reuse one vector;
// on failure `entries` holds nothing of the directory. Never throws (an
// allocation failure terminates, as everywhere else).
//
// AttrBufferParser::parse(buffer, entryCount) decodes `entryCount` packed
// records (the format of Platform/BulkAttributes.hpp) from the start of the
// buffer; an empty buffer gives an empty list. Absent attributes keep their
// defaults, names are UTF-8 with every invalid sequence replaced by U+FFFD
// (and `lossyName` set), and entries with a non-zero `error` are returned
// too. Decoding stops early,
// without reading past the buffer, at a record whose length does not fit.
//
// Both are stateless and safe to call from any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

struct BulkEntry {
  std::string name;
  bool isDir = false;
  bool isSymlink = false;
  uint32_t devID = 0;
  uint64_t fileID = 0;
  int64_t mtimeSec = 0;
  uint32_t flags = 0;       // the st_flags bits
  uint32_t linkCount = 0;   // files only; 0 for directories
  int64_t logicalSize = 0;  // files only
  int64_t allocSize = 0;    // files only
  int32_t error = 0;        // non-zero when the entry's attributes could not be read
  // The stored name was not valid UTF-8, so `name` holds U+FFFD in place of
  // some bytes and may well be the name of another entry: it must never be
  // used to reach this one, nor be shown as this entry's path.
  bool lossyName = false;
  bool isMountPoint = false;  // directories only: the root of another mount

  static constexpr uint32_t kDatalessFlag = 0x40000000;
  bool isDataless() const noexcept { return (flags & kDatalessFlag) != 0; }

  friend bool operator==(const BulkEntry&, const BulkEntry&) = default;
};

class DirReadError final {
 public:
  enum class Kind { openFailed, readFailed };

  static DirReadError openFailed(int32_t errnum) noexcept { return {Kind::openFailed, errnum}; }
  static DirReadError readFailed(int32_t errnum) noexcept { return {Kind::readFailed, errnum}; }

  Kind kind() const noexcept { return kind_; }
  int32_t errnum() const noexcept { return errnum_; }

  friend bool operator==(const DirReadError&, const DirReadError&) = default;

 private:
  DirReadError(Kind kind, int32_t errnum) noexcept : kind_(kind), errnum_(errnum) {}
  Kind kind_;
  int32_t errnum_;
};

using DirReadResult = std::variant<std::vector<BulkEntry>, DirReadError>;

class BulkDirectoryReader final {
 public:
  BulkDirectoryReader() = delete;

  // The starting buffer size the scan engine uses.
  static constexpr int64_t kDefaultBufferSize = 262144;
  static constexpr int kMaxAttempts = 4;

  static DirReadResult read(const std::string& path, int64_t bufferSize) noexcept;
  static DirReadResult read(int dirFd, int64_t bufferSize) noexcept;
  static std::optional<DirReadError> readInto(int dirFd, int64_t bufferSize, std::vector<BulkEntry>& entries) noexcept;
};

class AttrBufferParser final {
 public:
  AttrBufferParser() = delete;

  static std::vector<BulkEntry> parse(std::span<const unsigned char> buffer, int64_t entryCount);

  // The same decoding, appending to `out` (the reader's path).
  static void parseAppending(std::span<const unsigned char> buffer, int64_t entryCount,
                             std::vector<BulkEntry>& out);
};

// `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

}  // namespace tw
