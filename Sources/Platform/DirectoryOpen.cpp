#include "Platform/DirectoryOpen.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/BulkAttributes.hpp"

namespace tw::platform {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls match(entry) for each entry of the directory, on a descriptor of
// its own so that the caller's read position is left alone; opens the first
// entry for which match answers true.
template <typename Match>
int openFirstMatching(int parentFd, Match&& match) {
  const int listFd = ::openat(parentFd, ".", kDirectoryFlags);
  if (listFd < 0) return -1;
  alignas(8) char dents[32768];
  int result = -1;
  int error = ENOENT;
  bool matched = false;
  while (!matched) {
    const ssize_t got = ::getdents64(listFd, dents, sizeof dents);
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t pos = 0; pos < got && !matched;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(dents + pos);
      pos += d->d_reclen;
      if (isDotOrDotDot(d->d_name) || !match(*d)) continue;
      matched = true;
      result = ::openat(parentFd, d->d_name, kDirectoryFlags);
      if (result < 0) error = errno;
    }
  }
  ::close(listFd);
  if (result < 0) errno = error;
  return result;
}

}  // namespace

int openDirectory(const char* path) noexcept { return ::open(path, kDirectoryFlags); }

int openDirectoryAt(int parentFd, const char* name) noexcept { return ::openat(parentFd, name, kDirectoryFlags); }

int openDirectoryByFileID(int parentFd, uint64_t fileID) noexcept {
  // The inode number in the directory entry is nearly always the one stat
  // reports; where a file system disagrees (overlays), ask stat.
  int fd = openFirstMatching(parentFd, [&](const struct dirent64& d) { return d.d_ino == fileID; });
  if (fd >= 0 || errno != ENOENT) return fd;
  return openFirstMatching(parentFd, [&](const struct dirent64& d) {
    struct statx st {};
    return ::statx(parentFd, d.d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &st) == 0 &&
           st.stx_ino == fileID;
  });
}

std::optional<DirectoryIdentity> directoryIdentity(int fd) noexcept {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &st) != 0) return std::nullopt;
  DirectoryIdentity identity;
  identity.dev = deviceId32(st.stx_dev_major, st.stx_dev_minor);
  identity.fileID = st.stx_ino;
  if (st.stx_mask & STATX_MNT_ID) identity.mountID = st.stx_mnt_id;
  return identity;
}

}  // namespace tw::platform
