// Reads of a file's content that leave the page cache as they found it.
//
// A duplicate search reads gigabytes once; if they settled in the page cache
// they would push out what the rest of the system is working with. A
// CacheSparingReader notes, when it is made, which pages of the file the
// cache holds; it reads with the kernel's sequential readahead, and drops
// again (POSIX_FADV_DONTNEED) every page it read that was not cached
// before: behind the reading position as it advances, and the rest when it
// goes. Pages that were cached before stay cached. Where the cache cannot
// be inspected, every page read is dropped.
//
// One reader per open file and thread. Never throws; failures are reported
// through errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw::platform {

class CacheSparingReader final {
 public:
  // `fd` is an open regular file of `size` bytes; it must stay open for the
  // reader's life.
  CacheSparingReader(int fd, int64_t size) noexcept;
  ~CacheSparingReader();
  CacheSparingReader(const CacheSparingReader&) = delete;
  CacheSparingReader& operator=(const CacheSparingReader&) = delete;

  // Reads up to `length` bytes at `offset` into `buffer`, repeating
  // interrupted and short reads; fewer than `length` only at the end of the
  // file. Returns the count, or -1 with errno set when a read fails.
  ssize_t read(void* buffer, size_t length, int64_t offset) noexcept;

 private:
  // Drops the pages in [dropped_, upTo) that were not cached at the start.
  void dropUpTo(int64_t upTo) noexcept;

  int fd_;
  int64_t pageBytes_;
  int64_t dropped_ = 0;                   // every page below this offset is settled
  int64_t readEnd_ = 0;                   // the end of what was read
  std::vector<unsigned char> wasCached_;  // one flag per page; empty: none known
};

}  // namespace tw::platform
