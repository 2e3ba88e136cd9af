/*
 * Collects a descriptor's bytes up to end of input and cuts them into paths at NUL bytes. Reading
 * alternates poll and read, so the time limit applies to each wait, not to the whole transfer.
 * Input over the size limit yields no list, not a shortened one.
 */
#include "twremove/PathList.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw::twremove {

std::vector<std::string> splitPathList(std::string_view bytes) {
  std::vector<std::string> paths;
  size_t start = 0;
  // A final NUL moves start to the size and adds nothing, while two NULs in a row give an empty
  // path, which is kept.
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    paths.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

std::optional<std::string> readAllInput(int fd, size_t maxBytes, std::chrono::milliseconds idleTimeout,
                                        std::string& why) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    struct pollfd ready {fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(idleTimeout.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      why = "no input arrived in time";
      return std::nullopt;
    }
    if (polled < 0) {
      why = std::string("input: ") + std::strerror(errno);
      return std::nullopt;
    }
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      why = std::string("input: ") + std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) return bytes;
    // Tested before the append, so bytes never grows past maxBytes; exactly maxBytes is accepted.
    if (bytes.size() + static_cast<size_t>(got) > maxBytes) {
      why = "the list of paths is too long";
      return std::nullopt;
    }
    bytes.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace tw::twremove
