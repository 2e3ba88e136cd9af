/*
 * Walks a path from "/" name by name, putting a link's target in place of the link when a judge
 * accepts it. walkThroughLinks does the work and leaves in a LinkWalk the folder reached and the
 * names still ahead; the other walks give it linkRefusal as the judge. Their callers turn the
 * result into a path or a sentence saying why a link stopped it.
 */
#include "Platform/RealFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ranges>
#include <utility>

#include "Platform/AccountDatabase.hpp"
#include "Platform/GroupClassWriters.hpp"
#include "Platform/PathText.hpp"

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

// Where the link `name` in `holder` leads; nothing (errno set) when it
// cannot be read.
std::optional<std::string> linkTarget(int holder, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlinkat(holder, name.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  // readlinkat cuts a long target without an error, so a full buffer counts as cut: 4095 bytes
  // fit, 4096 do not. Refusing a length of zero lets the caller take front() of the target.
  if (length == 0 || static_cast<size_t>(length) == target.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  target.resize(static_cast<size_t>(length));
  return target;
}

}  // namespace

// A folder its group may write still counts as closed when that group is
// the user's alone: with a umask of 002, every folder the user makes is so.
// One whose ACL lets another user or group write does not.
std::string linkRefusal(int holder, const std::string& name, uid_t user) {
  const auto trusted = [user](uid_t owner) { return owner == 0 || owner == user; };
  struct stat folder {};
  struct stat link {};
  if (::fstat(holder, &folder) != 0) return std::string("its folder cannot be looked at: ") + std::strerror(errno);
  if (!trusted(folder.st_uid)) return "it lies in a folder of " + accountText(folder.st_uid);
  if ((folder.st_mode & S_IWOTH) != 0) return "it lies in a folder that anyone may write";
  if (::fstatat(holder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::string("it cannot be looked at: ") + std::strerror(errno);
  }
  if (!S_ISLNK(link.st_mode)) return "it is no longer a link";
  if (!trusted(link.st_uid)) return "it belongs to " + accountText(link.st_uid);
  // Asked last, once the owners and the others' write bit have passed. The empty answer, which
  // lets the link be followed, comes only from here.
  switch (groupClassWriters(holder, folder, user)) {
    case GroupClassWriters::none: return {};
    case GroupClassWriters::owningGroup:
      if (folder.st_uid == user && isPrivateGroup(folder.st_gid, user)) return {};
      return "it lies in a folder that its group (gid " + std::to_string(folder.st_gid) + ") may write";
    case GroupClassWriters::others: break;
  }
  return "it lies in a folder whose access list lets other users or groups write";
}

LinkWalk walkThroughLinks(std::string_view path, const std::function<bool(int, const std::string&)>& follows) {
  LinkWalk walk;
  walk.rest = namesIn(path);
  std::deque<std::string>& pending = walk.rest;
  if ((walk.error = walk.chain.error()) != 0) return walk;
  int links = 0;
  while (!pending.empty()) {
    const std::string& name = pending.front();
    if (name == "..") {
      // The folder above the one reached, walked to again from "/": only
      // real folders lie on that way.
      const std::string& reached = walk.chain.path();
      FolderChain above;
      if ((walk.error = above.error()) != 0) return walk;
      // The substr gives "/a" for "/a/b" and an empty text for "/a". `reached` refers into
      // walk.chain, so it must be used before the chain is replaced below.
      if ((walk.error = above.descendPath(reached.substr(0, reached.rfind('/')), false)) != 0) return walk;
      walk.chain = std::move(above);
      pending.pop_front();
      continue;
    }
    if (name == ".") {
      pending.pop_front();
      continue;
    }
    if ((walk.error = walk.chain.descend(name, false)) == 0) {
      pending.pop_front();
      continue;
    }
    // ELOOP is taken as the sign of a link; any other error ends the walk with the name still at
    // the front of rest.
    if (walk.error != ELOOP) return walk;
    if (!follows(walk.chain.folder(), name)) {
      walk.refusedLink = true;
      return walk;
    }
    // The 41st link ends the walk here, with the ELOOP from descend still in error and refusedLink
    // unset.
    if (++links > kMaxLinks) return walk;
    const std::optional<std::string> target = linkTarget(walk.chain.folder(), name);
    if (!target) {
      walk.error = errno;
      return walk;
    }
    // A relative target goes on from the folder holding the link, where the chain still stands.
    if (target->front() == '/') {
      FolderChain fromRoot;
      if ((walk.error = fromRoot.error()) != 0) return walk;
      walk.chain = std::move(fromRoot);
    }
    pending.pop_front();
    // The target's names go before those left: "link", "x" with the target "a/b" becomes "a", "b",
    // "x".
    std::deque<std::string> names = namesIn(*target);
    pending.insert(pending.begin(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  }
  // A last link to "." would otherwise leave the ELOOP of its descend here.
  walk.error = 0;
  return walk;
}

LinkWalk walkThroughChosenLinks(std::string_view path, uid_t user) {
  return walkThroughLinks(path,
                          [user](int holder, const std::string& name) { return linkRefusal(holder, name, user).empty(); });
}

std::string refusalOf(const LinkWalk& walk, uid_t user) {
  // Needs a walk with refusedLink set, whose rest begins with the link. The walk keeps no reason,
  // so linkRefusal looks again.
  const std::string& name = walk.rest.front();
  return "the link " + joinedPath(walk.chain.path(), name) +
         " is not followed: " + linkRefusal(walk.chain.folder(), name, user);
}

std::optional<std::string> refusedLinkOnTheWay(std::string_view path, uid_t user) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const LinkWalk walk = walkThroughChosenLinks(path, user);
  if (!walk.refusedLink) return std::nullopt;
  return refusalOf(walk, user);
}

std::string realFolder(std::string_view path, uid_t user) {
  if (path.empty() || path.front() != '/') return std::string(path);
  const LinkWalk walk = walkThroughChosenLinks(path, user);
  if (walk.chain.error() != 0) return std::string(path);
  std::string real = walk.chain.path();
  // After a stop the rest is added unresolved, ".." included: "/home" with "x" and "y" left gives
  // "/home/x/y".
  for (const std::string& name : walk.rest) {
    if (real.back() != '/') real += '/';
    real += name;
  }
  return real;
}

}  // namespace tw::platform
