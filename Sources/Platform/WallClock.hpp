// The wall clock in whole seconds since the Unix epoch, the unit in which
// transcripts, caches and usage records store their times. A day is a fixed
// 86,400 of those seconds: ages are counted in days without regard to
// calendars or leap seconds. Never throws.
#pragma once

#include <chrono>
#include <cstdint>

namespace tw::platform {

inline constexpr int64_t kSecondsPerDay = 86'400;

inline int64_t wallClockSeconds() noexcept {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tw::platform
