/*
 * Reads a file with pread while asking the kernel to discard pages that were not in the page cache
 * beforehand. The constructor takes a mincore snapshot through a short-lived mapping; each read
 * then advances readEnd_ and has dropUpTo settle the whole pages below it, and the destructor
 * settles the rest. dropped_ only moves forward, which suits reads at rising offsets.
 */
#include "Platform/CacheSparingRead.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tw::platform {

// The page size is used as a divisor, so a failed sysconf (-1) is raised to 1.
CacheSparingReader::CacheSparingReader(int fd, int64_t size) noexcept
    : fd_(fd), pageBytes_(std::max<long>(::sysconf(_SC_PAGESIZE), 1)) {
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (size <= 0) return;
  // A mapping that is never touched reads nothing; mincore only reports.
  void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) return;
  try {
    // Rounds up so a partial last page gets a flag: 10000 bytes in 4096-byte pages need 3.
    wasCached_.resize(static_cast<size_t>((size + pageBytes_ - 1) / pageBytes_));
  } catch (...) {
    ::munmap(map, static_cast<size_t>(size));
    return;
  }
  if (::mincore(map, static_cast<size_t>(size), wasCached_.data()) != 0) wasCached_.clear();
  ::munmap(map, static_cast<size_t>(size));
}

CacheSparingReader::~CacheSparingReader() {
  // Readahead may have fetched beyond the last read; the file's end bounds it.
  const int saved = errno;
  dropUpTo(INT64_MAX);
  errno = saved;
}

void CacheSparingReader::dropUpTo(int64_t upTo) noexcept {
  const int64_t known = static_cast<int64_t>(wasCached_.size());
  const auto cached = [&](int64_t page) { return page < known && (wasCached_[static_cast<size_t>(page)] & 1) != 0; };
  // Rounds down, leaving a partly read page for a later call: with 4096-byte pages, upTo 10000
  // gives page 2 and dropped_ becomes 8192.
  const int64_t endPage = upTo == INT64_MAX ? INT64_MAX : upTo / pageBytes_;
  int64_t page = dropped_ / pageBytes_;
  while (page < endPage) {
    if (cached(page)) {
      ++page;
      continue;
    }
    int64_t run = page + 1;
    if (page >= known) {
      run = endPage;  // nothing was inspected from here on
    } else {
      while (run < endPage && run < known && !cached(run)) ++run;
    }
    if (run == INT64_MAX) {
      ::posix_fadvise(fd_, static_cast<off_t>(page * pageBytes_), 0, POSIX_FADV_DONTNEED);  // to the end
      break;
    }
    ::posix_fadvise(fd_, static_cast<off_t>(page * pageBytes_), static_cast<off_t>((run - page) * pageBytes_),
                    POSIX_FADV_DONTNEED);
    page = run;
  }
  if (upTo != INT64_MAX) dropped_ = std::max(dropped_, endPage * pageBytes_);
}

ssize_t CacheSparingReader::read(void* buffer, size_t length, int64_t offset) noexcept {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  int failure = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Kept aside because dropUpTo makes system calls before errno is handed back.
      failure = errno;
      break;
    }
  }
  readEnd_ = std::max(readEnd_, offset + static_cast<int64_t>(done));
  // Only behind the reader: what readahead fetched ahead is about to be read.
  dropUpTo(readEnd_);
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

}  // namespace tw::platform
