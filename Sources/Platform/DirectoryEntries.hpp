// The names in one open directory, for walks that stay relative to
// descriptors.
//
// The directory is read through a descriptor of its own (openat "."), so
// the caller's descriptor keeps its read position and stays usable for
// *at() calls. "." and ".." are left out; the other names come in the
// order the file system gives, as raw bytes.
//
// Never throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// Nothing, with errno set, when the directory cannot be read to its end.
std::optional<std::vector<std::string>> directoryEntryNames(int dirFd);

}  // namespace tw::platform
