/*
 * Drains one shared index counter from the calling thread and its helpers, and keeps the first
 * exception under a lock. The counter, flag and lock live in this call's frame, so the helpers
 * must be joined before it returns or rethrows.
 */
#include "TarnwickCore/Duplicates/ConcurrentIteration.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tw {

void concurrentPerform(size_t iterations, const std::function<void(size_t index)>& body) {
  if (iterations == 0) return;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::exception_ptr firstError;

  auto work = [&] {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= iterations) return;
      try {
        body(index);
      } catch (...) {
        std::lock_guard<std::mutex> guard(errorLock);
        if (!firstError) firstError = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };

  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  // The caller counts as a worker: 8 cores and 3 items give 2 helpers.
  const size_t helpers = std::min(cores, iterations) - 1;
  std::vector<std::thread> threads;
  // Reserved before a thread starts, so adding one cannot reallocate and throw while others run
  // unjoined.
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace tw
