// What the file system knows about blocks shared between files (copy-on-write
// clones), read from the extent map (FS_IOC_FIEMAP).
//
// ReflinkVolumes answers, per device, whether its file system can share
// extents at all; it asks the file system (fstatfs on an open descriptor)
// once per device and is thread-safe. Callers consult it first, so that on
// file systems without shared extents (ext4, tmpfs...) no per-file call is
// made. Only a successful answer is remembered: one file that vanished or
// cannot be opened must not decide for a whole device. Device numbers can be
// reused after an unmount, so keep one instance per walk rather than per
// process.
//
// privateSize and physicalOffset return std::nullopt with errno set on
// failure and never throw.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tw::platform {

class ReflinkVolumes final {
 public:
  ReflinkVolumes() = default;
  ReflinkVolumes(const ReflinkVolumes&) = delete;
  ReflinkVolumes& operator=(const ReflinkVolumes&) = delete;

  // Whether the file system of device `dev` can share extents between files.
  // `fdOnDevice` is any open descriptor on that device, used until one
  // answer for `dev` has been had; a failed fstatfs answers false and is
  // not remembered.
  bool sharesExtents(uint32_t dev, int fdOnDevice);

 private:
  std::mutex lock_;
  std::vector<std::pair<uint32_t, bool>> known_;
};

// Whether a statfs f_type names a file system that supports reflinks.
bool fileSystemTypeSharesExtents(int64_t fsType) noexcept;

// Bytes allocated to the file at `path` (not following a final symbolic
// link) that no other file shares: the sum of its extents not flagged
// shared. Fails with the errno of open or of the extent query.
std::optional<int64_t> privateSize(const char* path) noexcept;

// The same for an open file.
std::optional<int64_t> privateSize(int fd) noexcept;

// The byte offset on the device of the file's byte at `logicalOffset`.
// Fails (ENXIO) for a hole, or (ENODATA) when the block has no stable
// address yet (delayed allocation, unknown location).
std::optional<int64_t> physicalOffset(int fd, int64_t logicalOffset) noexcept;

}  // namespace tw::platform
