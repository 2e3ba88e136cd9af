/*
 * Answers questions about a file's disk blocks from its FIEMAP extent map. ReflinkVolumes caches
 * per device whether the file system type can share extents; privateSize walks the map in batches
 * and adds up the unshared lengths; physicalOffset looks up the one extent that covers a byte.
 * Both queries get their request buffer from newFiemap and report failure through errno.
 */
#include "Platform/CloneExtents.hpp"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>

namespace tw::platform {
namespace {

constexpr int64_t kXfsMagic = 0x58465342;       // "XFSB"
constexpr int64_t kBcachefsMagic = 0xca451a4e;
constexpr int64_t kOcfs2Magic = 0x7461636f;

constexpr unsigned kExtentsPerCall = 64;

struct FiemapDeleter {
  void operator()(struct fiemap* p) const { std::free(p); }
};

std::unique_ptr<struct fiemap, FiemapDeleter> newFiemap(unsigned extents) {
  // The extent array follows the header in the same block. calloc zeroes the request fields that
  // callers do not set, and FiemapDeleter matches it with free.
  size_t bytes = sizeof(struct fiemap) + extents * sizeof(struct fiemap_extent);
  auto* p = static_cast<struct fiemap*>(std::calloc(1, bytes));
  return std::unique_ptr<struct fiemap, FiemapDeleter>(p);
}

}  // namespace

bool fileSystemTypeSharesExtents(int64_t fsType) noexcept {
  return fsType == static_cast<int64_t>(BTRFS_SUPER_MAGIC) || fsType == kXfsMagic ||
         fsType == kBcachefsMagic || fsType == kOcfs2Magic;
}

bool ReflinkVolumes::sharesExtents(uint32_t dev, int fdOnDevice) {
  // Held across fstatfs too, so two threads cannot both add the same device.
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [known, shares] : known_) {
    if (known == dev) return shares;
  }
  struct statfs fs {};
  if (::fstatfs(fdOnDevice, &fs) != 0) return false;
  const bool shares = fileSystemTypeSharesExtents(static_cast<int64_t>(fs.f_type));
  known_.emplace_back(dev, shares);
  return shares;
}

std::optional<int64_t> privateSize(const char* path) noexcept {
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<int64_t> result = privateSize(fd);
  // close may overwrite errno, which the caller needs when the query failed.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return result;
}

std::optional<int64_t> privateSize(int fd) noexcept {
  auto map = newFiemap(kExtentsPerCall);
  if (!map) {
    errno = ENOMEM;
    return std::nullopt;
  }
  int64_t privateBytes = 0;
  uint64_t start = 0;
  for (;;) {
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = 0;
    map->fm_extent_count = kExtentsPerCall;
    map->fm_mapped_extents = 0;
    if (::ioctl(fd, FS_IOC_FIEMAP, map.get()) != 0) return std::nullopt;
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& e = map->fm_extents[i];
      if (!(e.fe_flags & FIEMAP_EXTENT_SHARED)) privateBytes += static_cast<int64_t>(e.fe_length);
      // The next batch starts where this extent ends. A file with 100 extents takes two calls,
      // returning 64 and then 36.
      start = e.fe_logical + e.fe_length;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
    // A batch that is not full also means the end, in case no extent carries the last flag.
    if (last || map->fm_mapped_extents < kExtentsPerCall) break;
  }
  return privateBytes;
}

std::optional<int64_t> physicalOffset(int fd, int64_t logicalOffset) noexcept {
  if (logicalOffset < 0) {
    errno = EINVAL;
    return std::nullopt;
  }
  auto map = newFiemap(1);
  if (!map) {
    errno = ENOMEM;
    return std::nullopt;
  }
  map->fm_start = static_cast<uint64_t>(logicalOffset);
  map->fm_length = 1;
  map->fm_extent_count = 1;
  if (::ioctl(fd, FS_IOC_FIEMAP, map.get()) != 0) return std::nullopt;
  const struct fiemap_extent& e = map->fm_extents[0];
  // An extent that does not cover the byte counts as a hole, just like an empty answer.
  if (map->fm_mapped_extents == 0 || e.fe_logical > static_cast<uint64_t>(logicalOffset) ||
      e.fe_logical + e.fe_length <= static_cast<uint64_t>(logicalOffset)) {
    errno = ENXIO;
    return std::nullopt;
  }
  if (e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC)) {
    errno = ENODATA;
    return std::nullopt;
  }
  // Adds the distance into the extent: byte 5000 in an extent at logical 4096 and physical 1048576
  // lies at 1049480.
  return static_cast<int64_t>(e.fe_physical + (static_cast<uint64_t>(logicalOffset) - e.fe_logical));
}

}  // namespace tw::platform
