/*
 * Calls write() until the view is empty, cutting off what each call took, so an empty buffer
 * succeeds at once.
 */
#include "App/Viz/VizWriteAll.hpp"

#include <unistd.h>

#include <cerrno>

namespace tw {

bool vizWriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

}  // namespace tw
