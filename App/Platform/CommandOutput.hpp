// commandOutput: runs a small program and takes what it prints, waiting a
// bounded time, for reading a desktop setting through the desktop's own
// tool.
//
// The program is found on PATH and started without a shell; its standard
// input is /dev/null and its errors are dropped. The output is kept up to
// 64 KiB. A program still running at `timeout` is killed and reaped.
// Answers the output when the program exited with status 0 in time;
// nothing when it could not be started, failed, or ran too long. Any
// thread; never throws except std::bad_alloc.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tw {

std::optional<std::string> commandOutput(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace tw
