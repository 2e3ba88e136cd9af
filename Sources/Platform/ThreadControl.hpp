// Worker threads with a chosen stack size, and the per-thread switches a walk
// of the file system sets on its workers.
//
// Linux has neither quality-of-service classes nor cloud-evicted (dataless)
// files, so those two switches do nothing here; callers still make them so
// the intent stays visible where threads are started.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace tw::platform {

// One started thread, joined by join() or at destruction. Move-only.
class StackThread final {
 public:
  StackThread() = default;
  StackThread(StackThread&& other) noexcept;
  StackThread& operator=(StackThread&& other) noexcept;
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  ~StackThread();

  // Starts `body` on a new thread with a stack of `stackBytes`. Throws
  // std::system_error when the thread cannot be created.
  static StackThread start(size_t stackBytes, std::function<void()> body);

  void join() noexcept;
  bool joinable() const noexcept { return started_; }

 private:
  pthread_t handle_{};
  bool started_ = false;
};

// The user-initiated quality-of-service class for the calling thread. No-op.
void setUserInitiatedQoSForThisThread() noexcept;

// Stops listing, stat-ing or opening a dataless file on the calling thread
// from downloading its content. No-op: Linux has no dataless files.
void disableDatalessMaterializationForThisThread() noexcept;

}  // namespace tw::platform
