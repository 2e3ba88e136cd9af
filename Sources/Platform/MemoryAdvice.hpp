// Hints to the kernel about how the process uses large blocks of memory.
// Never fails: a hint the kernel refuses changes nothing but speed.
#pragma once

#include <cstddef>

namespace tw::platform {

// Asks for huge pages behind the whole 2 MiB pages inside [start, start+bytes),
// so that filling a large array costs a few page faults instead of one per
// 4 KiB. Blocks too small to hold a huge page are left alone.
void adviseHugePages(void* start, size_t bytes) noexcept;

// Maps in, writable, the pages of [start, start+bytes) in one call, which is
// much cheaper than taking a page fault on each as an array fills it. Does
// nothing where the kernel cannot do it.
void prefaultForWriting(void* start, size_t bytes) noexcept;

// Gives the system back the pages wholly inside [start, start+bytes) of a
// block the caller keeps but holds nothing in for now: they leave the
// resident size at once and read as zeros when touched again. Only for
// memory whose contents no longer matter.
void releasePages(void* start, size_t bytes) noexcept;

// Hands the free memory the allocator keeps back to the system, so that a
// large block just freed does not stay in the process's resident size
// while long-lived data grows beside it. Costs a walk over the allocator's
// free lists: call it after freeing something large, not per allocation.
void returnFreeMemory() noexcept;

}  // namespace tw::platform
