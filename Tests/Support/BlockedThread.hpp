// Where another thread of this process waits, as the kernel tells it: a
// test that must act only once a thread sleeps in a given call (a read on a
// socket, the wait on a condition) waits for that instead of sleeping and
// hoping the thread got there.
//
// currentThreadID() is the calling thread's kernel id, to hand to the test.
// blockedIn() is the number of the system call thread `tid` sleeps in
// (SYS_poll, SYS_futex, ... from <sys/syscall.h>), nothing while it runs.
// waitUntilBlockedIn() answers true once thread `tid` sleeps in one of
// `calls`, false when it has not within `limit`.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>

#include "Support/WaitLimit.hpp"

namespace tw::testing {

pid_t currentThreadID();
std::optional<long> blockedIn(pid_t tid);
bool waitUntilBlockedIn(pid_t tid, std::initializer_list<long> calls, std::chrono::milliseconds limit = kWaitLimit);

}  // namespace tw::testing
