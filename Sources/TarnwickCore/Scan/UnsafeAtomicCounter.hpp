// UnsafeAtomicCounter: one signed 64-bit value behind its own mutex.
//
// Shared by the scan engine (cancel flag, progress counters), each DirNode's
// pending count, the build meter and the duplicate finder. Every read and
// every add takes the lock; there is deliberately no compare-and-swap, so a
// "store" is a read followed by an add of the difference.
//
// Thread-safe. Never throws.
#pragma once

#include <cstdint>
#include <mutex>

namespace tw {

class UnsafeAtomicCounter final {
 public:
  explicit UnsafeAtomicCounter(int64_t start = 0) noexcept : value_(start) {}

  UnsafeAtomicCounter(const UnsafeAtomicCounter&) = delete;
  UnsafeAtomicCounter& operator=(const UnsafeAtomicCounter&) = delete;

  int64_t value() const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
  }

  // Adds delta and returns the value held before the add.
  int64_t add(int64_t delta) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    int64_t before = value_;
    value_ += delta;
    return before;
  }

 private:
  mutable std::mutex lock_;
  int64_t value_;
};

}  // namespace tw
