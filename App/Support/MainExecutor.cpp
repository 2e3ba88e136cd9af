/*
 * Closures wait in a mutex-guarded queue until drain() runs them on its caller's thread, in
 * posting order.
 */
#include "App/Support/MainExecutor.hpp"

namespace tw {

void ManualExecutor::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
}

int ManualExecutor::drain() {
  int ran = 0;
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the mutex released, so the closure may itself post().
    next();
    ++ran;
  }
}

size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace tw
