// Removing one path below the scan root as root, where every name may be
// hostile: the user, or anyone who can write to a folder on the way, may
// swap a name for a symbolic link or a mount at any moment.
//
// ScanRoot::open resolves the scan root once (realpath) and opens that
// canonical path one component at a time from "/", never following a link,
// so the descriptor it keeps is the folder the canonical text names. Each
// path is then:
//   refused when it is not absolute, has a "." or ".." component, does not
//   lie strictly below the scan root (as given or canonical), or when
//   PathGuard refuses it, judged both as given against the scan root given
//   and as the walked form (canonical root + the rest) against the
//   canonical root;
//   reached from the root's descriptor one component at a time: every
//   folder on the way is opened with O_NOFOLLOW | O_DIRECTORY | O_NONBLOCK
//   | O_CLOEXEC and must lie on the root's mount (statx mount id, else the
//   device), so a link or a mount on the way refuses the path;
//   removed with unlinkat relative to its parent: a link is removed as a
//   link, a folder is emptied depth first through descriptors opened the
//   same way and then removed; a mount point (the item itself, or one
//   found inside a folder) is never entered or removed.
// A path that is not there (or whose parent is not) is "absent". Nothing
// is ever opened except folders, and those without blocking, so a FIFO or
// a device node is removed as a name, never read.
//
// Never throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string>

#include "Platform/DirectoryOpen.hpp"
#include "Platform/FileDescriptor.hpp"

namespace tw::twremove {

struct RemovalOutcome {
  enum class Kind { removed, absent, refused, failed };
  Kind kind = Kind::failed;
  // Why it was refused or failed: one line of text, no path in it.
  std::string reason;
  // PathGuard refused it (the deletion log says "blocked").
  bool blockedByGuard = false;
};

class ScanRoot final {
 public:
  // Nothing (and `why` set) when the root cannot be resolved or opened.
  static std::optional<ScanRoot> open(const std::string& scanRoot, std::string& why);

  const std::string& given() const { return given_; }
  const std::string& canonical() const { return canonical_; }
  int fd() const { return fd_.get(); }
  const platform::DirectoryIdentity& identity() const { return identity_; }

 private:
  ScanRoot() = default;
  std::string given_;      // normalized
  std::string canonical_;  // realpath
  platform::UniqueFd fd_;
  platform::DirectoryIdentity identity_;
};

RemovalOutcome removeBelow(const ScanRoot& root, const std::string& path);

}  // namespace tw::twremove
