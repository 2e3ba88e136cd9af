#include "App/Support/VizHeapTrim.hpp"

#include <pthread.h>

#include "Platform/MemoryAdvice.hpp"

namespace tw {

VizHeapTrim::VizHeapTrim(Trim trim, std::chrono::milliseconds quiet) : trim_(std::move(trim)), quiet_(quiet) {
  thread_ = std::thread([this] { run(); });
}

VizHeapTrim::~VizHeapTrim() {
  {
    std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void VizHeapTrim::request() {
  {
    std::lock_guard<std::mutex> held(lock_);
    pending_ = true;
    due_ = std::chrono::steady_clock::now() + quiet_;
  }
  changed_.notify_all();
}

void VizHeapTrim::runPending() {
  std::unique_lock<std::mutex> held(lock_);
  if (pending_) trimOnce(held);
}

int64_t VizHeapTrim::trims() const {
  std::lock_guard<std::mutex> held(lock_);
  return trims_;
}

// Runs the trim without the lock, so requests made meanwhile ask for the
// next one.
void VizHeapTrim::trimOnce(std::unique_lock<std::mutex>& held) {
  pending_ = false;
  held.unlock();
  if (trim_) trim_();
  held.lock();
  ++trims_;
}

void VizHeapTrim::run() {
  pthread_setname_np(pthread_self(), "heap-trim");
  std::unique_lock<std::mutex> held(lock_);
  while (!stopping_) {
    if (!pending_) {
      changed_.wait(held);
      continue;
    }
    // A request made meanwhile moves the due time on; the loop then waits
    // for the new one.
    changed_.wait_until(held, due_);
    if (pending_ && !stopping_ && std::chrono::steady_clock::now() >= due_) trimOnce(held);
  }
}

VizHeapTrim& VizHeapTrim::shared() {
  static VizHeapTrim* const trim = new VizHeapTrim([] { platform::returnFreeMemory(); }, std::chrono::milliseconds(1000));
  return *trim;
}

}  // namespace tw
