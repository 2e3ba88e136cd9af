// VizSerialQueue: one named thread that runs the work handed to it, one
// item at a time, in the order it was handed over.
//
// The thread starts with the queue and runs for the life of the process:
// queues are made once and never destroyed, so work handed over during
// exit still finds its thread. Work must not throw.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace tw {

class VizSerialQueue final {
 public:
  // `name` names the thread (at most 15 bytes are kept).
  explicit VizSerialQueue(const std::string& name);
  VizSerialQueue(const VizSerialQueue&) = delete;
  VizSerialQueue& operator=(const VizSerialQueue&) = delete;

  // Queues `work` and returns at once. Any thread.
  void async(std::function<void()> work);
  // Queues `work` and returns once it has run. Never from the queue's own
  // thread.
  void sync(const std::function<void()>& work);

 private:
  void run(std::string name);

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> work_;
};

}  // namespace tw
