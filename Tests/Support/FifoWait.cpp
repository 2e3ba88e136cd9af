#include "Support/FifoWait.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <vector>

namespace tw::testing {

std::string answerWithinTime(const std::function<std::string()>& call, const std::vector<std::string>& fifos,
                             std::chrono::milliseconds limit) {
  std::future<std::string> answer = std::async(std::launch::async, call);
  if (answer.wait_for(limit) == std::future_status::ready) return answer.get();
  // A call may meet the FIFOs one after the other. A reader stays open
  // until the call answers: closed under a write, it would end the process.
  std::vector<int> readers;
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    for (const std::string& fifo : fifos) {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (reader >= 0) readers.push_back(reader);
    }
  }
  answer.get();
  for (int reader : readers) ::close(reader);
  return kStillWaiting;
}

}  // namespace tw::testing
