#include "twremove/TreeRemoval.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ranges>
#include <string_view>
#include <vector>

#include "Platform/BulkAttributes.hpp"
#include "Platform/FolderChain.hpp"
#include "Platform/PathText.hpp"
#include "Platform/RealFolder.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"

namespace tw::twremove {
namespace {

using Kind = RemovalOutcome::Kind;

// How often an entry that changes its type between the look and the act
// is looked at again before the path is given up.
constexpr int kAttempts = 3;

RemovalOutcome outcome(Kind kind, std::string reason = {}) {
  return RemovalOutcome{kind, std::move(reason), false, {}};
}

std::string errorText(int error) { return std::strerror(error); }

// The non-empty names between slashes.
std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> parts;
  for (const auto part : std::views::split(path, '/')) {
    if (!part.empty()) parts.emplace_back(part.begin(), part.end());
  }
  return parts;
}

// The rest of `path` below `prefix` ("" when `path` is `prefix`), or
// nothing when it does not lie there.
std::optional<std::string> below(const std::string& path, const std::string& prefix) {
  if (path == prefix) return std::string();
  if (prefix == "/") return path.substr(1);
  if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/') {
    return path.substr(prefix.size() + 1);
  }
  return std::nullopt;
}

bool onRootMount(const ScanRoot& root, uint32_t dev, std::optional<uint64_t> mountID) {
  if (dev != root.identity().dev) return false;
  return !root.identity().mountID || !mountID || *root.identity().mountID == *mountID;
}

struct EntryFacts {
  mode_t type = 0;
  bool onRootMount = false;
};

// The entry itself (never what a link names); errno set when it fails.
std::optional<EntryFacts> entryFacts(const ScanRoot& root, int parentFd, const std::string& name) {
  struct statx st {};
  if (::statx(parentFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &st) != 0) {
    return std::nullopt;
  }
  std::optional<uint64_t> mountID;
  if (st.stx_mask & STATX_MNT_ID) mountID = st.stx_mnt_id;
  return EntryFacts{static_cast<mode_t>(st.stx_mode & S_IFMT),
                    onRootMount(root, platform::deviceId32(st.stx_dev_major, st.stx_dev_minor), mountID)};
}

// The folder `name` of `parentFd`, opened without following a link and
// only when it lies on the root's mount; errno set (EXDEV for another
// mount) when not.
platform::UniqueFd openFolderOnRootMount(const ScanRoot& root, int parentFd, const std::string& name) {
  platform::UniqueFd fd(platform::openDirectoryAt(parentFd, name.c_str()));
  if (!fd) return fd;
  const auto identity = platform::directoryIdentity(fd.get());
  if (!identity) return platform::UniqueFd();
  if (!onRootMount(root, identity->dev, identity->mountID)) {
    errno = EXDEV;
    return platform::UniqueFd();
  }
  return fd;
}

// Every name in the open folder but "." and ".."; errno set and nothing
// when it cannot be read to the end.
std::optional<std::vector<std::string>> namesIn(int folderFd) {
  platform::UniqueFd listFd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!listFd) return std::nullopt;
  std::vector<std::string> names;
  alignas(8) char dents[32768];
  for (;;) {
    const ssize_t got = ::getdents64(listFd.get(), dents, sizeof dents);
    if (got < 0) return std::nullopt;
    if (got == 0) return names;
    for (ssize_t pos = 0; pos < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(dents + pos);
      pos += d->d_reclen;
      const std::string_view name(d->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
  }
}

// Empties the open folder depth first; the first failure's reason, or ""
// when everything inside went. A folder of another mount inside is left
// alone, which leaves its parents too.
std::string emptyFolder(const ScanRoot& root, platform::UniqueFd top) {
  struct Frame {
    platform::UniqueFd fd;
    std::vector<std::string> names;
    size_t next = 0;
    std::string name;  // its name in the frame below
  };
  std::string firstFailure;
  const auto note = [&](std::string reason) {
    if (firstFailure.empty()) firstFailure = std::move(reason);
  };
  const auto frameFor = [&](platform::UniqueFd fd, std::string name) {
    Frame frame{std::move(fd), {}, 0, std::move(name)};
    if (auto names = namesIn(frame.fd.get())) {
      frame.names = std::move(*names);
    } else {
      note(errorText(errno));
    }
    return frame;
  };

  std::vector<Frame> stack;
  stack.push_back(frameFor(std::move(top), {}));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.size()) {
      const std::string name = std::move(frame.name);
      stack.pop_back();
      if (!stack.empty() && ::unlinkat(stack.back().fd.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        note(errorText(errno));
      }
      continue;
    }
    const std::string name = frame.names[frame.next++];
    const int folderFd = frame.fd.get();
    const auto facts = entryFacts(root, folderFd, name);
    if (!facts) {
      if (errno != ENOENT) note(errorText(errno));
      continue;
    }
    if (!facts->onRootMount) {
      note("a mount point inside");
      continue;
    }
    if (facts->type == S_IFDIR) {
      platform::UniqueFd child = openFolderOnRootMount(root, folderFd, name);
      if (child) {
        stack.push_back(frameFor(std::move(child), name));
        continue;
      }
      if (errno == EXDEV) {
        note("a mount point inside");
        continue;
      }
      // Swapped for something else since the look: remove it as a name.
      if (errno != ELOOP && errno != ENOTDIR) {
        if (errno != ENOENT) note(errorText(errno));
        continue;
      }
    }
    if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      note(errno == EISDIR ? std::string("an entry changed while it was removed") : errorText(errno));
    }
  }
  return firstFailure;
}

RemovalOutcome removeEntry(const ScanRoot& root, int parentFd, const std::string& name) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto facts = entryFacts(root, parentFd, name);
    if (!facts) {
      if (errno == ENOENT) return outcome(Kind::absent);
      return outcome(Kind::failed, errorText(errno));
    }
    if (!facts->onRootMount) return outcome(Kind::refused, "a mount point");
    if (facts->type == S_IFDIR) {
      platform::UniqueFd folder = openFolderOnRootMount(root, parentFd, name);
      if (!folder) {
        if (errno == ENOENT) return outcome(Kind::absent);
        if (errno == EXDEV) return outcome(Kind::refused, "a mount point");
        if (errno == ELOOP || errno == ENOTDIR) continue;  // swapped since the look
        return outcome(Kind::failed, errorText(errno));
      }
      const std::string inside = emptyFolder(root, std::move(folder));
      if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return outcome(Kind::removed);
      return outcome(Kind::failed, inside.empty() ? errorText(errno) : inside);
    }
    if (::unlinkat(parentFd, name.c_str(), 0) == 0) return outcome(Kind::removed);
    if (errno == ENOENT) return outcome(Kind::absent);
    if (errno == EISDIR) continue;  // a folder now
    return outcome(Kind::failed, errorText(errno));
  }
  return outcome(Kind::failed, "the item kept changing while it was removed");
}

RemovalOutcome walkAndRemove(const ScanRoot& root, const std::string& rest) {
  const std::vector<std::string> steps = componentsOf(rest);
  platform::UniqueFd current;
  int at = root.fd();
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    platform::UniqueFd next = openFolderOnRootMount(root, at, steps[i]);
    if (!next) {
      if (errno == ENOENT) return outcome(Kind::absent);
      if (errno == EXDEV) return outcome(Kind::refused, "a mount point on the way");
      if (errno == ELOOP || errno == ENOTDIR) return outcome(Kind::refused, "a link or a file on the way");
      return outcome(Kind::failed, errorText(errno));
    }
    current = std::move(next);
    at = current.get();
  }
  return removeEntry(root, at, steps.back());
}

// Whether the link `name` in `holder` is a system link: it and the folder
// holding it belong to root, and no one else may write that folder, so no
// user can have placed it or changed where it leads.
bool isSystemLink(int holder, const std::string& name) {
  struct stat folder {};
  struct stat link {};
  return ::fstat(holder, &folder) == 0 && folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         ::fstatat(holder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
         link.st_uid == 0;
}

// The scan root `given` (normalized, absolute) walked to from "/" as the
// header describes; nothing, and `why` set, when it cannot be.
std::optional<platform::FolderChain> walkToScanRoot(const std::string& given, std::string& why) {
  for (const std::string& part : componentsOf(given)) {
    if (part == "." || part == "..") {
      why = "the scan root has a \".\" or \"..\" in it";
      return std::nullopt;
    }
  }
  platform::LinkWalk walk = platform::walkThroughLinks(given, isSystemLink);
  if (walk.refusedLink) {
    why = "the scan root's path goes through a link that is not the system's own";
    return std::nullopt;
  }
  if (walk.error != 0) {
    why = "the scan root cannot be opened: " + errorText(walk.error);
    return std::nullopt;
  }
  return std::move(walk.chain);
}

}  // namespace

std::optional<ScanRoot> ScanRoot::open(const std::string& scanRoot, const std::optional<ScanRootIdentity>& identity,
                                       std::string& why) {
  ScanRoot root;
  root.given_ = platform::normalizedPath(scanRoot);
  if (root.given_.empty() || root.given_.front() != '/') {
    why = "the scan root must be an absolute path";
    return std::nullopt;
  }
  std::optional<platform::FolderChain> chain = walkToScanRoot(root.given_, why);
  if (!chain) return std::nullopt;
  platform::UniqueFd fd(::fcntl(chain->folder(), F_DUPFD_CLOEXEC, 0));
  const auto reachedIdentity = fd ? platform::directoryIdentity(fd.get()) : std::nullopt;
  if (!reachedIdentity) {
    why = "the scan root cannot be examined: " + errorText(errno);
    return std::nullopt;
  }
  if (identity && (identity->device != reachedIdentity->dev || identity->inode != reachedIdentity->fileID)) {
    why = "the scan root is no longer the folder that was mapped";
    return std::nullopt;
  }
  root.reached_ = chain->path();
  root.identity_ = *reachedIdentity;
  root.fd_ = std::move(fd);
  return root;
}

RemovalOutcome removeBelow(const ScanRoot& root, const std::string& path) {
  if (path.empty() || path.front() != '/') return outcome(Kind::refused, "not an absolute path");
  const std::string normalized = platform::normalizedPath(path);
  const std::vector<std::string> parts = componentsOf(normalized);
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return outcome(Kind::refused, "a \".\" or \"..\" in the path");
  }
  std::optional<std::string> rest = below(normalized, root.given());
  if (!rest) rest = below(normalized, root.reached());
  if (!rest) return outcome(Kind::refused, "outside the scan root");
  if (rest->empty()) return outcome(Kind::refused, "the scan root itself");

  // The gate reads the names only: the walk below reaches the item through
  // real folders or not at all, so its walked form is where it lies, and
  // no name of the user's is resolved here as root.
  const std::string walked = (root.reached() == "/" ? std::string() : root.reached()) + "/" + *rest;
  if (!PathGuard::isDeletableAsWalked(normalized, root.given()) ||
      !PathGuard::isDeletableAsWalked(walked, root.reached())) {
    RemovalOutcome refused = outcome(Kind::refused, "refused by PathGuard");
    refused.blockedByGuard = true;
    return refused;
  }
  RemovalOutcome done = walkAndRemove(root, *rest);
  done.walked = walked;
  return done;
}

}  // namespace tw::twremove
