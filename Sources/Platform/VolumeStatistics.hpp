// The counters of the file system that holds a path, and where it is mounted.
//
// Linux has no single call that gives both (macOS's statfs does): the sizes
// come from statvfs, the mount point from /proc/self/mountinfo. The volume
// layer above compares the mount point with a scan root character for
// character, so it is reported exactly as the mount table spells it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

struct FileSystemStatistics {
  int64_t totalBytes = 0;      // every block
  int64_t freeBytes = 0;       // every free block, the reserved ones included
  int64_t availableBytes = 0;  // free blocks an unprivileged user may take
  // The mount point of the mount that holds the path; empty when the mount
  // table cannot be read or the path cannot be resolved.
  std::string mountPoint;
};

// Nothing when statvfs of the path fails. Byte counts stop at INT64_MAX.
std::optional<FileSystemStatistics> fileSystemStatistics(const std::string& path);

// The mount point, in mountinfo text, of the mount holding `canonicalPath`
// (absolute, symbolic links resolved): the longest mount point that is the
// path or a "/"-bounded prefix of it; of equal ones the later line, since a
// later mount on the same point hides the earlier. Octal escapes of the
// table ("\040" for a space) are decoded. Nothing when no line fits.
std::optional<std::string> mountPointIn(std::string_view mountinfo, std::string_view canonicalPath);

// A field of the mount table with the kernel's octal escapes ("\040" for a
// space, "\011", "\012", "\134") decoded; other text is kept as it is.
std::string unescapeMountField(std::string_view field);

// The executable that lists a volume's local (copy-on-write) snapshots, as
// macOS's "/usr/bin/tmutil listlocalsnapshots" does. Linux has no such
// tool: always nothing, so callers report the count as unknown.
inline std::optional<std::string> localSnapshotListingTool() { return std::nullopt; }

}  // namespace tw::platform
