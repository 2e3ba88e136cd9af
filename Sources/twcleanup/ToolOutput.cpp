#include "twcleanup/ToolOutput.hpp"

#include <unistd.h>

#include <cstdio>

#include "Platform/WriteAll.hpp"
#include "twcleanup/ToolExit.hpp"

namespace tw::cli {

void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void writeStandardError(std::string_view message) noexcept {
  // One write per message where the kernel allows it, so that lines from
  // the search's worker threads never interleave mid-line.
  platform::writeAll(STDERR_FILENO, message);
}

void refuse(std::string_view message, int status) {
  writeStandardError(message);
  throw ToolExit{status};
}

std::string oneDecimal(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace tw::cli
