/*
 * Opens first and judges the descriptor afterwards, so that the file checked is the very one
 * handed out; a descriptor that fails a later step is closed before -1 is answered.
 */
#include "Platform/RegularFileOpen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tw::platform {

int openRegularFile(const std::string& path, int flags, mode_t mode) noexcept {
  return openRegularFileAt(AT_FDCWD, path, flags, mode);
}

int openRegularFileAt(int folder, const std::string& name, int flags, mode_t mode) noexcept {
  const int fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    // Kept aside because close may set errno itself; a failed fstat passes on its own errno.
    const int error = !known ? errno : (S_ISDIR(info.st_mode) ? EISDIR : ENXIO);
    ::close(fd);
    errno = error;
    return -1;
  }
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace tw::platform
