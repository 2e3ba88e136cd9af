// Removing one path below the scan root as root, where every name may be
// hostile: the user, or anyone who can write to a folder on the way, may
// swap a name for a symbolic link or a mount at any moment.
//
// ScanRoot::open walks to the scan root from "/" one component at a time
// (platform::walkThroughLinks over a FolderChain: each folder opened
// relative to the one before, never through a link), so the descriptor it keeps is the folder it reached
// and reached() is that folder's path. A "." or ".." in the scan root is
// refused. A link on the way is followed only when it is a system link:
// the link and the folder holding it belong to root and no one else may
// write that folder (mode without group or other write), so no user can
// have placed it ("/home" leading to "/var/home"); its target is walked
// the same way, a "." or ".." in it taken from the folders already
// reached, at most 40 links in all. Any other link refuses the root. Given
// the identity the map measured, the folder reached must be that one
// (device and inode). Each path is then:
//   refused when it is not absolute, has a "." or ".." component, does not
//   lie strictly below the scan root (as given or as reached), or when
//   PathGuard refuses it on its names alone (isDeletableAsWalked), judged
//   both as given against the scan root given and as the walked form
//   (reached root + the rest) against the reached root: no name is
//   resolved as root, so what a user's link leads to, and whether anything
//   is there, never changes the answer;
//   reached from the root's descriptor one component at a time: every
//   folder on the way is opened with O_NOFOLLOW | O_DIRECTORY | O_NONBLOCK
//   | O_CLOEXEC and must lie on the root's mount (statx mount id, else the
//   device), so a link or a mount on the way refuses the path ("a link or
//   a file on the way", whatever lies behind it);
//   removed with unlinkat relative to its parent: a link is removed as a
//   link, a folder is emptied depth first through descriptors opened the
//   same way and then removed; a mount point (the item itself, or one
//   found inside a folder) is never entered or removed.
// A path that is not there (or whose parent is not) is "absent". Nothing
// is ever opened except folders, and those without blocking, so a FIFO or
// a device node is removed as a name, never read. What was removed is
// named by its walked form: the path the tool reached it by.
//
// Never throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string>

#include "Platform/DirectoryOpen.hpp"
#include "Platform/FileDescriptor.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw::twremove {

struct RemovalOutcome {
  enum class Kind { removed, absent, refused, failed };
  Kind kind = Kind::failed;
  // Why it was refused or failed: one line of text, no path in it.
  std::string reason;
  // PathGuard refused it (the deletion log says "blocked").
  bool blockedByGuard = false;
  // The path as the tool walked to it: the reached root and the rest.
  // Empty when it was refused before the walk.
  std::string walked;
};

class ScanRoot final {
 public:
  // Nothing (and `why` set) when the root cannot be walked to as described
  // above, or when `identity` is given and the folder reached is another.
  static std::optional<ScanRoot> open(const std::string& scanRoot, const std::optional<ScanRootIdentity>& identity,
                                      std::string& why);

  const std::string& given() const { return given_; }
  const std::string& reached() const { return reached_; }
  int fd() const { return fd_.get(); }
  const platform::DirectoryIdentity& identity() const { return identity_; }

 private:
  ScanRoot() = default;
  std::string given_;    // normalized
  std::string reached_;  // the path of the folder reached
  platform::UniqueFd fd_;
  platform::DirectoryIdentity identity_;
};

RemovalOutcome removeBelow(const ScanRoot& root, const std::string& path);

}  // namespace tw::twremove
