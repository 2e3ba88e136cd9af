// Where a folder really lies, through the links its user chose to put on
// the way.
//
// realFolder walks the absolute `path` from "/" one folder at a time
// (FolderChain) and puts in place of each symbolic link on the way the
// place that link leads to, as long as no one but root and `user` can have
// placed the link or changed where it leads: the link belongs to root or
// to `user`, and so does the folder that holds it, which others may not
// write, nor its group unless the folder is the user's and its group the
// user's alone (isPrivateGroup: a umask of 002 leaves the group's write
// bit on every folder the user makes), nor another user or group its ACL
// names (GroupClassWriters). A system's "/home" leading to
// "/var/home", an automounter's link to a home, a "~/.local/share" that
// the user's dotfile manager made a link: each is followed. A link another user owns, or one
// in a folder others may write, is not: the answer keeps it as it was
// found, with everything after it as given, so every open that refuses a
// link on its way refuses that one as before. So does a name that is
// missing or cannot be reached (what is not there yet is made later where
// the answer says), and a walk past 40 links (the kernel's own limit). "."
// is skipped and ".." goes to the folder above the one reached, as the
// kernel takes them. Up to the first name kept as given, the answer has no
// link on its way and no "//", "." or ".."; a relative `path` is answered
// as it is.
//
// Every step is a lookup with the calling thread's own rights: a root
// program acting for a user resolves with that user's file-system identity.
// Never throws except std::bad_alloc.
//
// walkThroughLinks is that walk with the judge of links given: it follows
// each link on the way for which `follows(holder, name)` (the folder
// holding it, its name) answers true, and stops at the first name it
// cannot take. It answers the folders reached (chain), the names not
// walked, from the one that stopped it (rest, empty when the whole path was
// walked), and that step's errno (error, 0 when the whole path was
// walked): ELOOP for a link `follows` refused (refusedLink is then set) or
// one past the 40th, else the open's, or readlink's (ENAMETOOLONG for a
// target it cannot hold).
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/FolderChain.hpp"

namespace tw::platform {

std::string realFolder(std::string_view path, uid_t user);

// Why realFolder does not follow the link `name` in the folder `holder`
// for `user`, as a clause to follow the link's path: "it belongs to bob
// (uid 1001)", "it lies in a folder that anyone may write", ...; empty when
// it follows it.
std::string linkRefusal(int holder, const std::string& name, uid_t user);

struct LinkWalk {
  FolderChain chain;
  std::deque<std::string> rest;
  int error = 0;
  bool refusedLink = false;
};

LinkWalk walkThroughLinks(std::string_view path, const std::function<bool(int, const std::string&)>& follows);

// walkThroughLinks following the links realFolder follows for `user`.
LinkWalk walkThroughChosenLinks(std::string_view path, uid_t user);

// For a walk that stopped at a link (refusedLink), and was walked for
// `user`: "the link <its path> is not followed: " + linkRefusal.
std::string refusalOf(const LinkWalk& walk, uid_t user);

// refusalOf the walk to `path` with the links realFolder follows for
// `user`, when it stops at a link it does not follow; nothing otherwise.
std::optional<std::string> refusedLinkOnTheWay(std::string_view path, uid_t user);

}  // namespace tw::platform
