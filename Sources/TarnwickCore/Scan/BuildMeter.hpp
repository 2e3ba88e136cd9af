// The progress of building the display tree: done and total counters that
// the building threads advance and the progress bar reads once a frame.
//
// Each counter has its own lock and a setting is a read followed by an add
// of the difference, so an advance() racing with set() is never lost.
// fraction() reads total, then done: not one atomic pair, which a progress
// bar does not need. Thread-safe; never throws.
#pragma once

#include <cstdint>
#include <optional>

#include "TarnwickCore/Scan/UnsafeAtomicCounter.hpp"

namespace tw {

class BuildMeter final {
 public:
  BuildMeter() = default;
  BuildMeter(const BuildMeter&) = delete;
  BuildMeter& operator=(const BuildMeter&) = delete;

  // done and total 0: the fraction is absent again.
  void reset() noexcept;
  // done 0, total at least 1.
  void begin(int64_t total) noexcept;
  // done at least 0, total at least 1.
  void set(int64_t done, int64_t total) noexcept;
  // Adds n to done when n is above 0.
  void advance(int64_t n) noexcept;
  // done / total within 0...1; absent while total is below 1.
  std::optional<double> fraction() const noexcept;

 private:
  static void store(UnsafeAtomicCounter& counter, int64_t value) noexcept;

  UnsafeAtomicCounter doneCount_{0};
  UnsafeAtomicCounter totalCount_{0};
};

}  // namespace tw
