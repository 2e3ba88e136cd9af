/*
 * Turns byte ranges into whole pages for madvise, whose result is ignored; huge-page advice and
 * release round inwards, so bytes outside the range keep their pages as they are, while
 * prefaulting rounds outwards to cover the partly used pages at both ends.
 */
#include "Platform/MemoryAdvice.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace tw::platform {

void adviseHugePages(void* start, size_t bytes) noexcept {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(start);
  // With a start of 0x2ff000 and an end of 0x500000, both roundings give 0x400000, so no whole
  // huge page fits and the call is skipped.
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void prefaultForWriting(void* start, size_t bytes) noexcept {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older headers lack it
#endif
  constexpr uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<uintptr_t>(start);
  const uintptr_t first = begin & ~(kPage - 1);
  const uintptr_t last = (begin + bytes + kPage - 1) & ~(kPage - 1);
  if (bytes == 0 || last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

void releasePages(void* start, size_t bytes) noexcept {
  constexpr uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<uintptr_t>(start);
  // Rounding outwards here would also discard a neighbour's bytes on a shared edge page.
  const uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (begin + bytes) & ~(kPage - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void returnFreeMemory() noexcept { ::malloc_trim(0); }

}  // namespace tw::platform
