// How long a test waits for something it expects to happen.
//
// A test waits for its condition and goes on the moment it holds, so a long
// limit costs nothing while all is well: it only has to outlast a machine
// whose every core is busy with other work (a parallel ctest, other builds,
// a small CI host) and the sanitizers, which slow every step several times
// over. Every wait for an expected outcome uses this limit, or a multiple of
// it for work that is long in itself. A check that something does NOT
// happen over a while keeps its own short span: a slow machine only makes
// that easier to pass. And a check that code returned before a limit of its
// own sets that limit far above this one, so the two cannot meet.
#pragma once

#include <chrono>

namespace tw::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 3;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(20) * kSanitizerSlowdown;
// The same, for Qt's waits, which count in milliseconds.
inline constexpr int kWaitLimitMs = static_cast<int>(kWaitLimit.count());

}  // namespace tw::testing
