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

}  // namespace tw::platform
