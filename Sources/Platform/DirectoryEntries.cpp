/*
 * Lists an open directory through a second descriptor, which belongs to the DIR stream once
 * fdopendir succeeds, so closedir releases it.
 */
#include "Platform/DirectoryEntries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tw::platform {

std::optional<std::vector<std::string>> directoryEntryNames(int dirFd) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (listFd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    // A failed fdopendir leaves listFd to be closed here, and close may overwrite errno.
    const int error = errno;
    ::close(listFd);
    errno = error;
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and only an error sets errno.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    names.emplace_back(name);
  }
  // A listing cut short would make a folder look smaller than it is.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    errno = error;
    return std::nullopt;
  }
  return names;
}

}  // namespace tw::platform
