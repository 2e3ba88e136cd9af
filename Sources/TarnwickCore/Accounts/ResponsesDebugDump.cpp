#include "TarnwickCore/Accounts/ResponsesDebugDump.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "Platform/Preferences.hpp"
#include "Platform/WriteAll.hpp"

namespace tw {

bool ResponsesDebugDump::ownMarkerExists(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return !S_ISLNK(info.st_mode) && info.st_uid == ::geteuid();
}

bool ResponsesDebugDump::switchedOn() const {
  if (std::getenv("TARNWICK_DEBUG_RESPONSES") != nullptr) return true;
  if (platform::Preferences::standard()->boolean("tw.debug.responses").value_or(false)) return true;
  return ownMarkerExists(markerPath);
}

bool ResponsesDebugDump::append(const std::string& path, std::string_view body, int status, std::string_view model) {
  // O_NONBLOCK: a planted FIFO must not hold the call up waiting for a reader.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info {};
  // A second name would let someone else's hard link aim our entries at a
  // file of ours they chose.
  const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                    info.st_nlink == 1;
  bool written = false;
  if (ours) {
    std::string entry = "\n===== response model=";
    entry += model;
    entry += " status=" + std::to_string(status) + " bytes=" + std::to_string(body.size()) + " =====\n";
    entry += body;
    written = platform::writeAll(fd, entry) == 0;
  }
  ::close(fd);
  return written;
}

void ResponsesDebugDump::record(std::string_view body, int status, std::string_view model) const {
  if (switchedOn()) append(logPath, body, status, model);
}

}  // namespace tw
