// MainExecutor: where work that touches the display tree runs.
//
// Background loaders never touch a tree that views may be reading; they hand
// a closure to the executor, which runs it on the one thread that owns the
// tree. The app binds it to Qt's event loop; tests use ManualExecutor and
// drain it by hand, so they decide when deliveries happen.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tw {

class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  // Queues `work` to run later on the owning thread. Safe from any thread.
  virtual void post(std::function<void()> work) = 0;
};

// A queue that runs nothing until drain() is called.
class ManualExecutor final : public MainExecutor {
 public:
  void post(std::function<void()> work) override;
  // Runs every queued closure, including those queued while draining;
  // answers how many ran.
  int drain();
  size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace tw
