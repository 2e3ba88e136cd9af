/*
 * Walks down from "/" by opening each name relative to the descriptor of the step before, keeping
 * every descriptor with its device and inode in steps_. The constructor adds the root step and
 * descend() each later one, with path_ growing alongside. stillInPlace() and removeMade() look the
 * stored names up again in the stored parent descriptors and compare identities.
 */
#include "Platform/FolderChain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

namespace tw::platform {
namespace {

constexpr int kChainStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why `name` in `at` could not be opened as a folder: an open that refuses
// links answers ENOTDIR for a link as for a file, and only the link is ELOOP.
int stepFailure(int at, const char* name, int error) {
  struct stat info {};
  // The error comes in as a parameter because this fstatat may overwrite errno.
  if (error == ENOTDIR && ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) return ELOOP;
  return error;
}

}  // namespace

// On failure steps_ stays empty, which is what the other methods test; error_ only tells why.
FolderChain::FolderChain() noexcept {
  try {
    Step root;
    root.fd.reset(::open("/", kChainStepFlags));
    struct stat info {};
    if (!root.fd || ::fstat(root.fd.get(), &info) != 0) {
      error_ = errno;
      return;
    }
    root.device = info.st_dev;
    root.inode = info.st_ino;
    steps_.push_back(std::move(root));
  } catch (const std::bad_alloc&) {
    error_ = ENOMEM;
  }
}

int FolderChain::descend(std::string_view name, bool make) noexcept {
  if (steps_.empty()) return error_;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return EINVAL;
  }
  try {
    Step next;
    next.name = std::string(name);
    const int at = folder();
    if (make) {
      next.made = ::mkdirat(at, next.name.c_str(), 0777) == 0;
      // An existing name is left for the open below to judge, and its made stays false, so
      // removeMade() won't remove it.
      if (!next.made && errno != EEXIST) return errno;
    }
    next.fd.reset(::openat(at, next.name.c_str(), kChainStepFlags));
    if (!next.fd) return stepFailure(at, next.name.c_str(), errno);
    struct stat info {};
    if (::fstat(next.fd.get(), &info) != 0) return errno;
    next.device = info.st_dev;
    next.inode = info.st_ino;
    // Built before steps_ changes, so that a failed allocation leaves both members as they were.
    std::string longer = path_;
    if (longer != "/") longer += '/';
    longer += next.name;
    steps_.push_back(std::move(next));
    path_ = std::move(longer);
    return 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

// Steps opened before a failing component stay in the chain.
int FolderChain::descendPath(std::string_view relative, bool make) noexcept {
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string_view name = relative.substr(0, slash);
    relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash + 1);
    if (name.empty()) continue;
    if (const int error = descend(name, make); error != 0) return error;
  }
  return 0;
}

bool FolderChain::stillInPlace() const noexcept {
  // Starts at 1 because "/" has no parent step to look it up in.
  for (size_t i = 1; i < steps_.size(); ++i) {
    struct stat info {};
    if (::fstatat(steps_[i - 1].fd.get(), steps_[i].name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_dev != steps_[i].device || info.st_ino != steps_[i].inode) {
      return false;
    }
  }
  return !steps_.empty();
}

void FolderChain::removeMade() noexcept {
  while (steps_.size() > 1 && steps_.back().made) {
    const Step& last = steps_.back();
    const int at = steps_[steps_.size() - 2].fd.get();
    struct stat info {};
    if (::fstatat(at, last.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        info.st_dev == last.device && info.st_ino == last.inode) {
      ::unlinkat(at, last.name.c_str(), AT_REMOVEDIR);
    }
    // The separator goes too, unless the parent is "/": "/a/b" has three steps and loses 2
    // characters, "/a" has two and loses 1. This must precede pop_back(), since last refers into
    // steps_.
    path_.resize(path_.size() - last.name.size() - (steps_.size() > 2 ? 1 : 0));
    steps_.pop_back();
  }
}

}  // namespace tw::platform
