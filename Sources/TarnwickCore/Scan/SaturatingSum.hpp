// Sums of sizes that stop at the ends of int64_t instead of overflowing.
//
// Sizes come from file systems and from snapshot files a user can edit, so
// a sum of them must never be undefined behaviour: saturatingAdd(a, b) is
// a + b, or INT64_MAX / INT64_MIN when the true sum lies beyond them.
// Never throws.
#pragma once

#include <cstdint>
#include <limits>

namespace tw {

constexpr int64_t saturatingAdd(int64_t a, int64_t b) noexcept {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// a += b, saturating.
constexpr void saturatingAccumulate(int64_t& a, int64_t b) noexcept { a = saturatingAdd(a, b); }

}  // namespace tw
