/*
 * Turns a signal, which may interrupt any code, into a plain call from the event loop: the handler
 * writes a byte to a pipe, the notifier wakes on the read end, and readTaken() drains it into the
 * callback. The handler knows the object only through gWriteEnd, so that is set before the
 * handlers go in and cleared after the old ones are back.
 */
#include "App/Support/VizQuitSignals.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace tw {
namespace {

constexpr std::array<int, 2> kQuitSignals = {SIGTERM, SIGHUP};

// The write end of the live object's pipe, for the handler; -1 without one.
volatile sig_atomic_t gWriteEnd = -1;

struct sigaction gBefore[kQuitSignals.size()];

// Async-signal-safe: one byte per signal, never waiting (a full pipe drops
// it: the quit is under way already).
void takeSignal(int signal) {
  // write() may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const int fd = gWriteEnd;
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)::write(fd, &number, 1);
  }
  errno = saved;
}

}  // namespace

VizQuitSignals::VizQuitSignals(std::function<void(int signal)> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
  // Without a pipe the signals keep their dispositions, and pipe_[0] stays -1, which tells the
  // destructor there is nothing to undo.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readTaken(); });
  gWriteEnd = pipe_[1];
  for (size_t i = 0; i < kQuitSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = &takeSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(kQuitSignals[i], &action, &gBefore[i]);
  }
}

VizQuitSignals::~VizQuitSignals() {
  if (pipe_[0] < 0) return;
  for (size_t i = 0; i < kQuitSignals.size(); ++i) ::sigaction(kQuitSignals[i], &gBefore[i], nullptr);
  gWriteEnd = -1;
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void VizQuitSignals::readTaken() {
  unsigned char numbers[16];
  for (;;) {
    const ssize_t count = ::read(pipe_[0], numbers, sizeof numbers);
    // An interrupted read is tried again; an empty non-blocking pipe ends the loop.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t i = 0; i < count; ++i) {
      if (quit_) quit_(numbers[i]);
    }
  }
}

}  // namespace tw
