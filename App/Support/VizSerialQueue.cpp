/*
 * Hands work from other threads to one detached thread through a mutex-guarded deque; sync() is
 * async() with a promise that the queued wrapper fulfils.
 */
#include "App/Support/VizSerialQueue.hpp"

#include <pthread.h>

#include <future>
#include <thread>

namespace tw {

VizSerialQueue::VizSerialQueue(const std::string& name) {
  std::thread([this, name] { run(name); }).detach();
}

void VizSerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    work_.push_back(std::move(work));
  }
  changed_.notify_one();
}

void VizSerialQueue::sync(const std::function<void()>& work) {
  std::promise<void> ran;
  std::future<void> done = ran.get_future();
  async([&] {
    work();
    ran.set_value();
  });
  // On the queue's own thread this would wait forever, as the wrapper runs only after the current
  // item returns.
  done.wait();
}

void VizSerialQueue::run(std::string name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [this] { return !work_.empty(); });
      next = std::move(work_.front());
      work_.pop_front();
    }
    // Runs outside the lock, so an item may itself call async().
    next();
  }
}

}  // namespace tw
