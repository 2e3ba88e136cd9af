/*
 * Recurses through a folder tree on open descriptors, holding one open per level of depth.
 * `visit_` gets an entry before the walk descends into it. A stop unwinds through every level,
 * while a subfolder that cannot be listed ends only its own branch.
 */
#include "TarnwickCore/Duplicates/FolderWalk.hpp"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "Platform/DirectoryEntries.hpp"
#include "Platform/DirectoryOpen.hpp"
#include "Platform/FileDescriptor.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"

namespace tw {
namespace {

class Walk {
 public:
  Walk(const std::function<WalkStep(const FolderEntry&)>& visit,
       const std::function<void(const std::string&)>& unlistable)
      : visit_(visit), unlistable_(unlistable) {}

  WalkEnd folder(int dirFd, const std::string& prefix) {
    // The names are read in full before the first visit, so a file that `visit_` creates in this
    // folder, such as Recloner's temporary clone, is not visited itself.
    std::optional<std::vector<std::string>> names = platform::directoryEntryNames(dirFd);
    if (!names) return WalkEnd::unlistable;
    std::sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) { return textLess(a, b); });
    for (const std::string& name : *names) {
      struct stat st {};
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (visit_(FolderEntry{dirFd, name, rel, st}) == WalkStep::stop) return WalkEnd::stopped;
      if (!S_ISDIR(st.st_mode)) continue;
      platform::UniqueFd sub(platform::openDirectoryAt(dirFd, name.c_str()));
      struct stat opened {};
      WalkEnd inner = WalkEnd::unlistable;
      // The name may have passed to another folder since the lstat; `inner` then stays unlistable,
      // and the subfolder is reported instead of entered.
      if (sub && ::fstat(sub.get(), &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino) {
        inner = folder(sub.get(), rel);
      }
      if (inner == WalkEnd::stopped) return WalkEnd::stopped;
      if (inner == WalkEnd::unlistable && unlistable_) unlistable_(rel);
    }
    return WalkEnd::finished;
  }

 private:
  const std::function<WalkStep(const FolderEntry&)>& visit_;
  const std::function<void(const std::string&)>& unlistable_;
};

}  // namespace

WalkEnd walkFolder(int topFd, const std::function<WalkStep(const FolderEntry&)>& visit,
                   const std::function<void(const std::string& relativePath)>& unlistable) {
  return Walk(visit, unlistable).folder(topFd, "");
}

}  // namespace tw
