#include "helperd/DaemonLog.hpp"

#include <unistd.h>

#include <string>

#include "Platform/WriteAll.hpp"

namespace tw::helperd {

void log(std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(text.size() + 11);
    line.append("helperd: ").append(text).push_back('\n');
    platform::writeAll(STDERR_FILENO, line);
  } catch (...) {
    // Out of memory while logging: the line is lost, the daemon goes on.
  }
}

}  // namespace tw::helperd
