/*
 * A watcher thread and the callers of closed() share one poll-and-read helper and one flag that,
 * once set, stays set.
 */
#include "twcleanup/InputClosure.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tw::cli {

namespace {

// Whether standard input has ended, waiting at most `waitMs` for news;
// what arrives is read and dropped.
bool inputEnded(int waitMs) {
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&input, 1, waitMs);
  if (ready < 0) return errno != EINTR;
  // Tested before POLLIN, so a hang-up counts as the end even with bytes still unread.
  if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  if ((input.revents & POLLIN) == 0) return false;
  char dropped[4096];
  const ssize_t got = ::read(STDIN_FILENO, dropped, sizeof dropped);
  return got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
}

}  // namespace

InputClosure::InputClosure(std::function<void()> onClose) : onClose_(std::move(onClose)) {
  thread_ = std::thread([this] {
    while (!done_.load()) {
      // When closed() saw the end first, the flag alone brings the thread here, and onClose_ still
      // runs.
      if (closed_.load() || inputEnded(100)) {
        closed_.store(true);
        if (onClose_) onClose_();
        return;
      }
    }
  });
}

bool InputClosure::closed() noexcept {
  if (!closed_.load() && inputEnded(0)) closed_.store(true);
  return closed_.load();
}

InputClosure::~InputClosure() {
  // Set before the join, which would otherwise last until the input closes.
  done_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace tw::cli
