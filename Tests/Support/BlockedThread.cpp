/*
 * Reads a thread's current system call from /proc and polls it until the thread sleeps in one of
 * the wanted calls or time runs out.
 */
#include "Support/BlockedThread.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

namespace tw::testing {

pid_t currentThreadID() { return ::gettid(); }

std::optional<long> blockedIn(pid_t tid) {
  // "running", or the number of the call it sleeps in and its arguments.
  std::ifstream state("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  // The word "running" does not parse as a number, and a file that cannot be opened yields none
  // either; both end as nothing.
  if (state >> call) return call;
  return std::nullopt;
}

bool waitUntilBlockedIn(pid_t tid, std::initializer_list<long> calls, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::optional<long> call = blockedIn(tid);
    if (call && std::find(calls.begin(), calls.end(), *call) != calls.end()) return true;
    // Checked after the look at the thread, so even a zero limit gets one look.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tw::testing
