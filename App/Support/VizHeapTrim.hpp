// VizHeapTrim: hands the heap's free pages back to the system once heavy
// work has settled.
//
// glibc keeps what a large build frees (a scan's records once its
// snapshot is written, the arrays a scene drops when it rebuilds for a
// drill or a deletion) in its arenas, so without a trim the app stays at
// the resident size of its largest moment and creeps up with every
// rebuild that lands its arrays elsewhere. Whoever finishes such work
// calls request(); once no request has come for `quiet`, the trim runs
// once on the object's own thread ("heap-trim"), whatever the number of
// requests before it. A trim takes each arena's lock only while it trims
// that arena, so other threads wait at most that long to allocate.
//
// shared() trims with platform::returnFreeMemory() after 1 s of quiet and lives for
// the whole process. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tw {

class VizHeapTrim final {
 public:
  using Trim = std::function<void()>;

  VizHeapTrim(Trim trim, std::chrono::milliseconds quiet);
  // Stops the thread; a trim still waiting for its quiet is dropped.
  ~VizHeapTrim();
  VizHeapTrim(const VizHeapTrim&) = delete;
  VizHeapTrim& operator=(const VizHeapTrim&) = delete;

  // Asks for a trim `quiet` after this call, replacing any later one
  // asked before. Returns at once.
  void request();

  // Runs a trim still waiting for its quiet now, on the caller's thread;
  // nothing when none waits.
  void runPending();

  // The trims run so far.
  int64_t trims() const;

  static VizHeapTrim& shared();

 private:
  void run();
  void trimOnce(std::unique_lock<std::mutex>& held);

  const Trim trim_;
  const std::chrono::milliseconds quiet_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool pending_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point due_{};
  int64_t trims_ = 0;
  std::thread thread_;
};

}  // namespace tw
