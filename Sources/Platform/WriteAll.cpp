/*
 * Calls write until the view is empty, dropping from its front whatever each call took.
 */
#include "Platform/WriteAll.hpp"

#include <unistd.h>

#include <cerrno>

namespace tw::platform {

int writeAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // The view would not shrink here, so looping on could spin forever.
    if (put == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return 0;
}

}  // namespace tw::platform
