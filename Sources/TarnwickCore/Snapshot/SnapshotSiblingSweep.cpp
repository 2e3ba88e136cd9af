#include "TarnwickCore/Snapshot/SnapshotSiblingSweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

void unlinkIfStill(int folder, const char* name, int fd) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) ::unlinkat(folder, name, 0);
}

void removeUnlessHeld(int folder, const char* name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  // Should a FIFO or a device take the name after the check, the open
  // neither waits for a peer nor adopts a terminal.
  const int fd = ::openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;  // another user's, say: it stays until its owner sweeps
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkIfStill(folder, name, fd);
  ::close(fd);
}

void removeUnheldSiblings(int folder, std::string_view snapshotName, std::initializer_list<std::string_view> kinds,
                          std::string_view spared) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(snapshotName)) continue;
    const std::string_view kind = name.substr(snapshotName.size());
    if (!spared.empty() && kind.starts_with(spared)) continue;
    for (const std::string_view wanted : kinds) {
      if (!kind.starts_with(wanted)) continue;
      removeUnlessHeld(folder, entry->d_name);
      break;
    }
  }
  ::closedir(dir);
}

}  // namespace tw
