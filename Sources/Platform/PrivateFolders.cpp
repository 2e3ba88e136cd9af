#include "Platform/PrivateFolders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "Platform/FileDescriptor.hpp"

namespace tw::platform {
namespace {

std::string enclosingFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

int makeFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (folder != "/" && folder.find('/') != std::string::npos) {
    if (const int err = makeFolders(enclosingFolder(folder)); err != 0) return err;
  }
  if (::mkdir(folder.c_str(), 0700) == 0) return 0;
  // Made meanwhile by someone else: fine if it is a folder.
  if (errno == EEXIST && ::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  return errno;
}

// The user whose rights this thread's file steps have: the effective user,
// or the one a root program acts for (setfsuid). Asking to become an
// impossible id changes nothing and answers the current one.
uid_t fileSystemUser() noexcept { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }

bool openToOthers(const struct stat& st) { return (st.st_mode & 077) != 0; }

// A regular file of `owner` with one name that others may read or write.
bool narrowable(const struct stat& st, uid_t owner) {
  return S_ISREG(st.st_mode) && st.st_uid == owner && st.st_nlink == 1 && openToOthers(st);
}

void narrowFilesIn(int folder, uid_t owner) {
  UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr) return;
  listing.release();
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !narrowable(st, owner)) continue;
    // Should a FIFO or a device take the name after the look, the open
    // neither waits for a peer nor adopts a terminal.
    const UniqueFd file(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file && ::fstat(file.get(), &st) == 0 && narrowable(st, owner)) {
      (void)::fchmod(file.get(), st.st_mode & 07700);
    }
  }
  ::closedir(dir);
}

}  // namespace

int makePrivateFolders(const std::string& folder) noexcept {
  try {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return makeFolders(trimmed);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int makePrivateDataFolder(const std::string& folder) noexcept {
  const int made = makePrivateFolders(folder);
  if (made != 0) return made;
  const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!opened || ::fstat(opened.get(), &st) != 0) return 0;
  const uid_t user = fileSystemUser();
  if (!S_ISDIR(st.st_mode) || st.st_uid != user) return 0;
  if (openToOthers(st)) (void)::fchmod(opened.get(), st.st_mode & 07700);
  narrowFilesIn(opened.get(), user);
  return 0;
}

}  // namespace tw::platform
