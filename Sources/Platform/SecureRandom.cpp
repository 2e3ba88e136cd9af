#include "Platform/SecureRandom.hpp"

#include <sys/random.h>

#include <cerrno>

namespace tw::platform {

bool fillSecureRandom(unsigned char* bytes, size_t count) noexcept {
  size_t filled = 0;
  while (filled < count) {
    // Large requests may come back short; interrupted ones are asked again.
    const ssize_t got = ::getrandom(bytes + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace tw::platform
