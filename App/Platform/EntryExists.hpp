// Whether an entry is at `path`, a symbolic link counting as itself: a
// dangling link is still an item that can go to the Trash. Never throws.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tw {

inline bool entryExists(const std::string& path) noexcept {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace tw
