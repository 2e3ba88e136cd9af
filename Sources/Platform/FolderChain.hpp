// A folder reached from "/" one name at a time, never through a symbolic
// link, for moving something into a place that was judged by its path.
//
// Each step opens the next name relative to the folder before it (only as
// the base of *at() calls: O_PATH, O_DIRECTORY, O_NOFOLLOW). A link
// anywhere on the way, even one that was there all along, stops the walk
// (ELOOP), so path() is where folder() lay when it was opened: the path is
// resolved once, by the walk, and what a caller judges from path() is what
// it then acts on through folder(). descend() with `make` creates a
// missing folder first, relative to the folder before it, with mode 0777
// less the umask, as mkdir -p would; removeMade() takes such folders back.
//
// stillInPlace() tells whether every name on the way still leads to the
// folder opened through it. A folder moved, removed or swapped for a link
// since the walk answers false: a caller that moved something into folder()
// asks afterwards, and takes it back when the place has changed, so that
// nothing lands elsewhere and is reported as being at path().
//
// Move-only; never throws (a step that cannot allocate answers ENOMEM).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "Platform/FileDescriptor.hpp"

namespace tw::platform {

class FolderChain final {
 public:
  // Starts at "/"; error() is set when even that cannot be opened.
  FolderChain() noexcept;

  FolderChain(FolderChain&&) noexcept = default;
  FolderChain& operator=(FolderChain&&) noexcept = default;

  // Opens the folder `name` (one component, neither "." nor "..") in
  // folder() and goes on from there. 0, or the errno of the failing step,
  // the chain then unchanged: ELOOP for a link, ENOTDIR for anything else
  // that is no folder, ENOENT for a missing name when `make` is false,
  // EINVAL for a name that is not one component.
  int descend(std::string_view name, bool make) noexcept;

  // Descends through every component of `relative` ("a/b/c"; empty
  // components are skipped) until one fails; 0 or that step's errno.
  int descendPath(std::string_view relative, bool make) noexcept;

  // The last folder opened, or -1 when "/" could not be opened.
  int folder() const noexcept { return steps_.empty() ? -1 : steps_.back().fd.get(); }
  // "/" and the names descended through: "/a/b".
  const std::string& path() const noexcept { return path_; }
  // The errno of opening "/", else 0.
  int error() const noexcept { return error_; }

  bool stillInPlace() const noexcept;

  // Leaves the folders that descend() made at the end of the chain, the
  // last first, removing each from the folder opened before it while its
  // name there still leads to it and it is empty (what someone put in it
  // meanwhile keeps it). For a place found moved: what was made for it
  // must not stay wherever the place went.
  void removeMade() noexcept;

 private:
  struct Step {
    UniqueFd fd;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    bool made = false;
  };

  std::vector<Step> steps_;
  std::string path_ = "/";
  int error_ = 0;
};

}  // namespace tw::platform
