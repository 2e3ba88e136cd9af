#include "Platform/FileBirthTime.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace tw::platform {

std::optional<int64_t> fileBirthTimeSec(const std::string& path) noexcept {
  struct statx attributes {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_BTIME, &attributes) != 0) {
    return std::nullopt;
  }
  if ((attributes.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  int64_t seconds = attributes.stx_btime.tv_sec;
  // tv_nsec counts forward from tv_sec, so before 1970 the whole second
  // toward zero is one more.
  if (seconds < 0 && attributes.stx_btime.tv_nsec > 0) seconds += 1;
  return seconds;
}

}  // namespace tw::platform
