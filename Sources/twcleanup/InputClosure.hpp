// "--until-input-closes": the program that started the run holds the other
// end of its standard input and closes it to stop the run (its user cancelled,
// or it went away). A run as root cannot be signalled by the user who asked
// for it; this is the stop that user has.
//
// While the object lives, a thread of its own polls standard input every
// 100 ms and reads and drops whatever comes. At its end (end of file, a
// hang-up or a read error) closed() turns true and `onClose` runs once, on
// that thread (closed() noticing it first sets closed() alone). The
// destructor ends the watch within one poll.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tw::cli {

class InputClosure final {
 public:
  explicit InputClosure(std::function<void()> onClose);
  ~InputClosure();
  InputClosure(const InputClosure&) = delete;
  InputClosure& operator=(const InputClosure&) = delete;

  // Also looks at the input itself, so that an input closed before a step
  // is seen at that step, whenever the thread polls next.
  bool closed() noexcept;

 private:
  std::function<void()> onClose_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace tw::cli
