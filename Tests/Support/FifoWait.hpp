// Running a call that might wait on a FIFO without letting it hold up the
// test run.
//
// answerWithinTime() runs `call` on a thread of its own and waits for its
// answer at most `limit`. A call that has not answered by then waits on one
// of `fifos`: a writer opened and closed on each lets a reading call go on
// (its open returns, its read ends), and a reader held open on each until
// the call answers lets a writing call go on (its open returns, its write
// fills the pipe), so the test can end; the answer is then kStillWaiting,
// whatever the call answers after.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Support/WaitLimit.hpp"

namespace tw::testing {

inline constexpr const char* kStillWaiting = "still waiting";

std::string answerWithinTime(const std::function<std::string()>& call, const std::vector<std::string>& fifos,
                             std::chrono::milliseconds limit = kWaitLimit);

}  // namespace tw::testing
