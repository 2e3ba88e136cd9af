// Looking at a folder's entries by metadata alone, from a descriptor whose
// place on disk can be checked after it was opened.
//
// openLookupDirectory opens the directory at `path` only as the base of
// *at() calls (fstatat, readlinkat): nothing is opened for reading, so it
// needs search permission on the folder's parents, not read permission on
// the folder, and it can never block on or act on a FIFO or device.
// Symbolic links along the way, the last one included, are followed: the
// caller checks where it landed with descriptorPath. Returns a descriptor
// the caller closes, or -1 with errno set.
//
// descriptorPath answers the absolute path under which the kernel knows an
// open descriptor now, with every link resolved; nothing when it cannot
// tell (no /proc mounted, or the object has been removed).
//
// Never throws.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

int openLookupDirectory(const char* path) noexcept;

std::optional<std::string> descriptorPath(int fd) noexcept;

}  // namespace tw::platform
