// A pre-order walk of everything below one open folder, for the duplicate
// tools that read and replace files in folders other users may control.
//
// The walk stays relative to open directories: each subfolder is opened
// from its parent's descriptor without following a link, and only when it
// is still the folder just examined (device and inode), so a folder
// swapped for a link or another folder mid-walk is not entered. Entries
// come in text order of their names within each folder, a folder before
// its contents; `visit` sees each with its status (lstat) and the
// descriptor of the folder holding it, valid during the call only. Entries
// whose status cannot be read are passed over. A subfolder that cannot be
// opened or listed is reported to `unlistable`, when given, and passed over.
//
// Never throws except what the callbacks throw and std::bad_alloc.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace tw {

struct FolderEntry {
  int dirFd;                         // the folder holding the entry
  const std::string& name;           // one component
  const std::string& relativePath;   // from the walk's top, "/"-separated
  const struct stat& status;         // lstat
};

enum class WalkStep { proceed, stop };

// How a walk ended: every entry visited (unlistable subfolders aside),
// stopped by `visit`, or not begun because the top folder cannot be listed
// (then `unlistable` is not called for it).
enum class WalkEnd { finished, stopped, unlistable };

WalkEnd walkFolder(int topFd, const std::function<WalkStep(const FolderEntry&)>& visit,
                const std::function<void(const std::string& relativePath)>& unlistable = nullptr);

}  // namespace tw
