// VolumeProvider: the mounted volumes a user may want to map, as the start
// screen lists them: the startup volume ("/") first, the others by name
// (natural order, case folded; digits compare as numbers), then by path.
//
// Read from the mount table (/proc/self/mountinfo) and statvfs. Left out:
//  - kernel and pseudo file systems (proc, sysfs, cgroup, devtmpfs, ...),
//    and everything mounted under /proc, /sys, /dev or /run/user;
//  - tmpfs under /run, /dev and /tmp; container layers (overlay under
//    /var/lib/docker or /var/lib/containers); snap packages (squashfs
//    under /snap); the boot partitions (/boot and below);
//  - a mount hidden by a later one on the same mount point, a second
//    mount of the same part of the same device, and a bind of a part of a
//    device that is already listed whole (a container's /etc/hosts);
//  - volumes whose statvfs fails or reports no blocks.
// A file system of its own on /home (or anywhere else) is a volume of its
// own, whatever device it lives on.
//
// Names: the file-system label (udev's ID_FS_LABEL, else a link in
// /dev/disk/by-label), else the mount point's last component; "/" without
// a label is "Startup Disk".
//
// The description ("startup disk", "USB drive", ...) comes from the flow
// layer above this one: the app passes VolumeIdentity::kind as `kind`;
// without it the description is empty. Whether a volume is internal or
// removable comes from the block device under it (BlockDevices).
//
// Everything is read under a root folder ("" for the running system), and
// statvfs can be replaced, so tests plant a fixture. statvfs may wait as
// long as a gone network server takes to answer, like any look at it.
// No Qt. Any thread; nothing is cached.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct VolumeInfo {
  std::string path;       // the mount point
  std::string name;       // label, else the last component
  std::string kind;       // VolumeIdentity's description ("startup disk", ...)
  std::string fileSystemType;
  int64_t total = 0;      // bytes; always > 0
  int64_t available = 0;  // bytes an ordinary user may still fill
  int64_t used = 0;       // max(0, total - available)
  bool isStartup = false;  // mounted at "/"
  // From the block device under the volume; nothing without one.
  std::optional<bool> isInternal;
  std::optional<bool> isRemovable;  // its medium comes out, or its port is outside

  friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

class VolumeProvider final {
 public:
  struct Space {
    int64_t total = 0;
    int64_t available = 0;
  };
  // Where the facts come from. Empty members mean the running system.
  struct Sources {
    std::string systemRoot;  // prefix of /proc, /sys, /run and /dev
    // statvfs of a mount point (as the table writes it, without the root).
    std::function<std::optional<Space>(const std::string& mountPoint)> space;
    // The description of the volume at a mount point; empty: none.
    std::function<std::string(const std::string& mountPoint)> kind;
  };

  explicit VolumeProvider(Sources sources = {});

  // The volumes as they are mounted now; empty when the table is unreadable.
  std::vector<VolumeInfo> volumes() const;

  // Of `volumes`, the one holding the absolute `path` as written: the
  // longest mount point that is the path or a "/"-bounded prefix of it.
  // nullptr when none does. Valid while `volumes` lives.
  static const VolumeInfo* holding(const std::vector<VolumeInfo>& volumes, std::string_view path);

  // Whether a scan of `scanPath` lies on the volume at `volumePath`: the
  // path is the volume's or below it, and no other listed volume mounted
  // deeper holds it (a USB stick under /media is not part of "/").
  static bool covers(const std::vector<VolumeInfo>& volumes, std::string_view volumePath,
                     std::string_view scanPath);

 private:
  Sources sources_;
};

}  // namespace tw
