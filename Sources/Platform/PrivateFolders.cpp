#include "Platform/PrivateFolders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "Platform/AccountDatabase.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/FileSystemIdentity.hpp"
#include "Platform/PathText.hpp"
#include "Platform/RealFolder.hpp"

namespace tw::platform {
namespace {

std::string enclosingFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder `name` in the folder `holder` (AT_FDCWD: `name` is a
// path), whose status is `holderInfo`, with mode 0700; 0 or the errno. A
// root program acting as itself makes it in another user's folder with
// that user's identity: a folder of root's there would shut its owner out.
int makeOneFolder(int holder, const char* name, const struct stat& holderInfo) {
  std::optional<FileSystemIdentity> owner;
  if (currentFileSystemUser() == 0 && holderInfo.st_uid != 0) {
    const std::optional<AccountEntry> account = accountOf(holderInfo.st_uid);
    const gid_t group = account ? account->group : holderInfo.st_gid;
    owner.emplace(holderInfo.st_uid, group, std::vector<gid_t>{group});
    if (!owner->taken()) return EPERM;
  }
  return ::mkdirat(holder, name, 0700) == 0 ? 0 : errno;
}

int makeFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::string enclosing = enclosingFolder(folder);
  if (folder != "/" && folder.find('/') != std::string::npos) {
    if (const int err = makeFolders(enclosing); err != 0) return err;
  }
  struct stat holder {};
  if (::stat(enclosing.c_str(), &holder) != 0) return errno;
  const int made = makeOneFolder(AT_FDCWD, folder.c_str(), holder);
  if (made == 0) return 0;
  // Made meanwhile by someone else: fine if it is a folder.
  if (made == EEXIST && ::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  return made;
}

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

// The names of `walk` not walked yet, made one after the other from the
// folder it reached; 0 or the errno of the failing step.
int makeRest(LinkWalk& walk) {
  while (!walk.rest.empty()) {
    const std::string& name = walk.rest.front();
    if (name == ".") {
      walk.rest.pop_front();
      continue;
    }
    // Past a missing folder there is nothing above to go back to.
    if (name == "..") return ENOENT;
    struct stat holder {};
    if (::fstat(walk.chain.folder(), &holder) != 0) return errno;
    if (const int made = makeOneFolder(walk.chain.folder(), name.c_str(), holder); made != 0 && made != EEXIST) {
      return made;
    }
    if (const int error = walk.chain.descend(name, false); error != 0) return error;
    walk.rest.pop_front();
  }
  return 0;
}

HeldFolder refused(int error, std::string reason) {
  HeldFolder held;
  held.error = error;
  held.reason = std::move(reason);
  return held;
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

HeldFolder openPrivateDataFolder(const std::string& folder) noexcept {
  try {
    const uid_t user = currentFileSystemUser();
    std::string absolute = folder;
    if (absolute.empty() || absolute.front() != '/') {
      const std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
      if (!here) return refused(errno, "the current folder cannot be named");
      absolute = joinedPath(here.get(), absolute);
    }
    LinkWalk walk = walkThroughChosenLinks(absolute, user);
    if (walk.chain.error() != 0) return refused(walk.chain.error(), "\"/\" cannot be opened");
    // Where the walk stands: the name it could not take, or the folder reached.
    const auto here = [&walk] {
      return walk.rest.empty() ? walk.chain.path() : joinedPath(walk.chain.path(), walk.rest.front());
    };
    if (walk.refusedLink) return refused(ELOOP, refusalOf(walk, user));
    if (walk.error == ENOENT) walk.error = makeRest(walk);
    if (walk.error != 0) return refused(walk.error, here() + ": " + std::strerror(walk.error));
    HeldFolder held;
    held.folder.reset(::openat(walk.chain.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held.folder) {
      const int error = errno;
      return refused(error, here() + ": " + std::strerror(error));
    }
    held.path = walk.chain.path();
    struct stat st {};
    if (::fstat(held.folder.get(), &st) == 0 && st.st_uid == user) {
      if (openToOthers(st)) (void)::fchmod(held.folder.get(), st.st_mode & 07700);
      narrowFilesIn(held.folder.get(), user);
    }
    return held;
  } catch (const std::bad_alloc&) {
    return refused(ENOMEM, std::strerror(ENOMEM));
  }
}

int makePrivateDataFolder(const std::string& folder) noexcept { return openPrivateDataFolder(folder).error; }

}  // namespace tw::platform
