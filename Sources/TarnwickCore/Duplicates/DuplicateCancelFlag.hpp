// A stop request shared between whoever may end a duplicate search and the
// search's threads. It is set once and never cleared: a new search gets a
// new flag. A search given `[&flag] { return flag.isCancelled(); }` notices
// the request at its next checkpoint.
//
// Thread-safe. Never throws.
#pragma once

#include <mutex>

namespace tw {

class DuplicateCancelFlag final {
 public:
  DuplicateCancelFlag() = default;
  DuplicateCancelFlag(const DuplicateCancelFlag&) = delete;
  DuplicateCancelFlag& operator=(const DuplicateCancelFlag&) = delete;

  void cancel() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    value_ = true;
  }

  bool isCancelled() const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  bool value_ = false;
};

}  // namespace tw
