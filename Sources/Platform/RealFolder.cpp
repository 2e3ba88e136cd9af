#include "Platform/RealFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <ranges>

#include "Platform/AccountDatabase.hpp"
#include "Platform/FolderChain.hpp"

namespace tw::platform {
namespace {

// The kernel's own limit for one lookup.
constexpr int kMaxLinks = 40;

// The non-empty names between slashes.
std::deque<std::string> namesIn(std::string_view path) {
  std::deque<std::string> names;
  for (const auto name : std::views::split(path, '/')) {
    if (!name.empty()) names.emplace_back(name.begin(), name.end());
  }
  return names;
}

// Whether the link `name` in `holder` can only have been placed, and aimed,
// by root or `user`. A folder its group may write still counts as closed
// when that group is the user's alone: with a umask of 002, every folder
// the user makes is so.
bool chosenLink(int holder, const std::string& name, uid_t user) {
  const auto trusted = [user](uid_t owner) { return owner == 0 || owner == user; };
  struct stat folder {};
  struct stat link {};
  if (::fstat(holder, &folder) != 0 || !trusted(folder.st_uid) || (folder.st_mode & S_IWOTH) != 0) return false;
  if (::fstatat(holder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode) ||
      !trusted(link.st_uid)) {
    return false;
  }
  return (folder.st_mode & S_IWGRP) == 0 || (folder.st_uid == user && isPrivateGroup(folder.st_gid, user));
}

std::optional<std::string> linkTarget(int holder, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlinkat(holder, name.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) == target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  return target;
}

// The folder above the one `chain` reached, walked to again from "/": only
// real folders lie on that way.
std::optional<FolderChain> folderAbove(const FolderChain& chain) {
  FolderChain above;
  const std::string& path = chain.path();
  if (above.error() != 0 || above.descendPath(path.substr(0, path.rfind('/')), false) != 0) return std::nullopt;
  return above;
}

}  // namespace

std::string realFolder(std::string_view path, uid_t user) {
  if (path.empty() || path.front() != '/') return std::string(path);
  std::deque<std::string> pending = namesIn(path);
  FolderChain chain;
  if (chain.error() != 0) return std::string(path);
  int links = 0;
  while (!pending.empty()) {
    const std::string& name = pending.front();
    if (name == "." || name == "..") {
      if (name == "..") {
        std::optional<FolderChain> above = folderAbove(chain);
        if (!above) break;
        chain = std::move(*above);
      }
      pending.pop_front();
      continue;
    }
    const int error = chain.descend(name, false);
    if (error == 0) {
      pending.pop_front();
      continue;
    }
    if (error != ELOOP || ++links > kMaxLinks || !chosenLink(chain.folder(), name, user)) break;
    const std::optional<std::string> target = linkTarget(chain.folder(), name);
    if (!target) break;
    if (target->front() == '/') {
      FolderChain fromRoot;
      if (fromRoot.error() != 0) break;
      chain = std::move(fromRoot);
    }
    pending.pop_front();
    std::deque<std::string> names = namesIn(*target);
    pending.insert(pending.begin(), names.begin(), names.end());
  }
  std::string real = chain.path();
  for (const std::string& name : pending) {
    if (real.back() != '/') real += '/';
    real += name;
  }
  return real;
}

}  // namespace tw::platform
