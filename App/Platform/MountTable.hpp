// MountTable: the kernel's table of this process's mounts
// (/proc/self/mountinfo), and which mount holds a path.
//
// Each line of the table reads
//   id parent major:minor root mount-point options [optional...] - type source super-options
// with the kernel's octal escapes ("\040" for a space) in the text fields;
// every field is kept decoded. A line without that shape is skipped, so a
// table from a newer kernel with more optional fields still parses.
//
// The table is read under a root folder ("" for the running system) so
// that tests can hand it a planted file. Plain reads, no Qt.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct MountEntry {
  // The device the kernel reports for the mount. Major 0 is an anonymous
  // device: no block device at all (tmpfs, proc, network file systems) or
  // one the file system hides behind its own number (btrfs).
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the part of the file system mounted here
  std::string mountPoint;
  std::string options;     // per-mount options ("rw,relatime")
  std::string type;        // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;      // "/dev/sda1", "//server/share", "server:/export"
  std::string superOptions;

  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

class MountTable final {
 public:
  explicit MountTable(std::string_view text);

  // <systemRoot>/proc/self/mountinfo; nothing when it cannot be read.
  static std::optional<MountTable> read(const std::string& systemRoot);

  const std::vector<MountEntry>& entries() const { return entries_; }

  // The mount that holds the absolute `path`, taken as written (no link is
  // resolved): the longest mount point that is the path or a "/"-bounded
  // prefix of it; of equal ones the later line, which hides the earlier.
  // nullptr when none does. Valid while the table lives.
  const MountEntry* holding(std::string_view path) const;

 private:
  std::vector<MountEntry> entries_;
};

// What the kernel says of the file system holding a path, without the
// table: statfs's type number and stat's device. Nothing when either call
// fails. May wait as long as the file system takes to answer (a network
// server that is gone), like any other look at the path.
struct PathFileSystem {
  int64_t magic = 0;
  unsigned major = 0;
  unsigned minor = 0;
};
std::optional<PathFileSystem> pathFileSystem(const std::string& path);

}  // namespace tw
