#include "Platform/LookupDirectory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace tw::platform {

int openLookupDirectory(const char* path) noexcept {
  return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::optional<std::string> descriptorPath(int fd) noexcept {
  try {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(256, '\0');
    for (;;) {
      const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
      if (got < 0) return std::nullopt;
      if (static_cast<size_t>(got) < target.size()) {
        target.resize(static_cast<size_t>(got));
        break;
      }
      target.resize(target.size() * 2);
    }
    // The kernel marks a removed object by appending this text, which a
    // live folder's own name could also end with; only the link count
    // tells the two apart.
    constexpr std::string_view kRemoved = " (deleted)";
    struct stat info {};
    if (target.empty() || target.front() != '/') return std::nullopt;
    if (target.ends_with(kRemoved) && (::fstat(fd, &info) != 0 || info.st_nlink == 0)) return std::nullopt;
    return target;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tw::platform
