// When a file or folder came into being on its file system.
//
// macOS records the day an item was added to a folder in its metadata; the
// nearest thing Linux keeps is the inode's birth time, which statx reports
// where the file system stores one (ext4, btrfs, xfs, tmpfs; not every
// network or FUSE file system). A copy gets a new birth time, a rename
// within one file system keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw::platform {

// The birth time of the item at `path`, in whole seconds since 1970 with
// the fraction dropped (toward zero); a symbolic link is not followed.
// Absent when the item cannot be examined or its file system keeps no
// birth time. Never blocks on a remote file system's server to refresh.
std::optional<int64_t> fileBirthTimeSec(const std::string& path) noexcept;

}  // namespace tw::platform
