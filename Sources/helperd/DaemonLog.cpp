#include "helperd/DaemonLog.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tw::helperd {

void log(std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(text.size() + 11);
    line.append("helperd: ").append(text).push_back('\n');
    size_t written = 0;
    while (written < line.size()) {
      const ssize_t put = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;
      written += static_cast<size_t>(put);
    }
  } catch (...) {
    // Out of memory while logging: the line is lost, the daemon goes on.
  }
}

}  // namespace tw::helperd
