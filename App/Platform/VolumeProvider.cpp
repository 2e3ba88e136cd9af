/*
 * Turns the mount table into the sorted list of volumes and answers which of them holds a path.
 * volumes() reads the table afresh, lets listedMounts() filter and deduplicate it, and then gives
 * each remaining mount its space, label and device facts. A mount's device is looked up by its
 * number where it has a real one and through its source node otherwise. holding() and covers()
 * work only on a list the caller already has and touch no disk.
 */
#include "App/Platform/VolumeProvider.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <dirent.h>
#include <limits.h>

#include "App/Platform/BlockDevice.hpp"
#include "App/Platform/MountTable.hpp"
#include "Platform/AtomicFile.hpp"

namespace tw {
namespace {

constexpr std::string_view startupName = "Startup Disk";

// File systems of the kernel itself: nothing a user stores files on.
constexpr std::array<std::string_view, 22> pseudoTypes = {
    "proc",     "sysfs",      "cgroup",    "cgroup2",  "devtmpfs",  "devpts",     "mqueue",  "debugfs",
    "tracefs",  "securityfs", "pstore",    "bpf",      "configfs",  "fusectl",    "hugetlbfs", "autofs",
    "binfmt_misc", "rpc_pipefs", "nsfs",   "efivarfs", "selinuxfs", "fuse.portal"};

bool isUnder(std::string_view path, std::string_view folder) {
  // The character after the prefix must be a slash: "/dev" covers "/dev/shm" but not "/devices".
  // For the folder "/" this matches nothing but "/" itself, which is why holding() treats the root
  // separately.
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool leftOut(const MountEntry& mount) {
  if (std::find(pseudoTypes.begin(), pseudoTypes.end(), mount.type) != pseudoTypes.end()) return true;
  const std::string_view point = mount.mountPoint;
  for (std::string_view folder : {"/proc", "/sys", "/dev", "/run/user", "/boot"}) {
    if (isUnder(point, folder)) return true;
  }
  // Memory the system keeps for its own runtime and scratch files.
  if (mount.type == "tmpfs" && (isUnder(point, "/run") || isUnder(point, "/tmp"))) return true;
  // Only overlays below the container stores go; one mounted at "/", as inside a container, stays
  // listed.
  if (mount.type == "overlay" && (isUnder(point, "/var/lib/docker") || isUnder(point, "/var/lib/containers"))) {
    return true;
  }
  return mount.type == "squashfs" && isUnder(point, "/snap");
}

std::string lastComponent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// udev's "\xNN" escapes, as in ID_FS_LABEL_ENC and /dev/disk/by-label.
std::string decodeUdev(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both hex digits are checked first because std::stoi throws on text that is no number.
    // "My\x20Disk" becomes "My Disk"; an incomplete escape is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string readLink(const std::string& path) {
  std::array<char, PATH_MAX> buffer{};
  // readlink() writes no terminating zero, so the string is built from the returned length. A
  // failure gives an empty string, which the callers take as "no link".
  const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), static_cast<size_t>(length)) : std::string();
}

// The kernel name of the device under `mount` ("sdb1", "dm-0"), or empty.
std::string kernelName(const std::string& root, const MountEntry& mount) {
  // Major 0 marks an anonymous device number, as btrfs and network mounts have, with no entry
  // under /sys/dev/block. For a real one such as 8:17 the link ends in the kernel name, "sdb1".
  if (mount.major != 0) {
    const std::string target =
        readLink(root + "/sys/dev/block/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor));
    if (!target.empty()) return lastComponent(target);
  }
  if (!mount.source.starts_with("/dev/")) return {};
  // /dev/mapper/<name> is a link to the dm-N node.
  const std::string target = readLink(root + mount.source);
  // A source that is no link is the device node itself, so its own last component is the name.
  return lastComponent(target.empty() ? mount.source : target);
}

std::optional<std::string> udevLabel(const std::string& root, const std::string& number) {
  std::string text;
  if (platform::readWholeFile(root + "/run/udev/data/b" + number, text) != 0) return std::nullopt;
  std::optional<std::string> plain;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The encoded label wins as soon as it is seen, since udev replaces some characters in the
    // plain one. The plain label is only remembered, because the encoded line may still follow.
    if (line.starts_with("E:ID_FS_LABEL_ENC=") && line.size() > 18) return decodeUdev(line.substr(18));
    if (line.starts_with("E:ID_FS_LABEL=") && line.size() > 14) plain = std::string(line.substr(14));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return plain;
}

std::optional<std::string> byLabel(const std::string& root, const std::string& device) {
  // Without this check an empty device would match any entry whose link can't be read, as both
  // sides would be empty.
  if (device.empty()) return std::nullopt;
  const std::string folder = root + "/dev/disk/by-label";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> label;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (lastComponent(readLink(folder + "/" + name)) == device) {
      label = decodeUdev(name);
      break;
    }
  }
  ::closedir(dir);
  return label;
}

std::optional<std::string> labelOf(const std::string& root, const MountEntry& mount, const std::string& device) {
  std::string number;
  if (mount.major != 0) {
    number = std::to_string(mount.major) + ":" + std::to_string(mount.minor);
  } else if (!device.empty()) {
    // A btrfs mount has no usable number of its own, but its device does: sysfs holds it as "8:2"
    // and a newline, which is cut off before the number goes into the udev file name.
    std::string text;
    if (platform::readWholeFile(root + "/sys/class/block/" + device + "/dev", text) == 0) {
      number = text.substr(0, text.find_first_of(" \n"));
    }
  }
  if (!number.empty()) {
    if (std::optional<std::string> label = udevLabel(root, number); label && !label->empty()) return label;
  }
  return byLabel(root, device);
}

std::optional<VolumeProvider::Space> statvfsSpace(const std::string& mountPoint) {
  struct statvfs fs {};
  if (::statvfs(mountPoint.c_str(), &fs) != 0) return std::nullopt;
  // Block counts are in units of f_frsize; f_bsize steps in only when that is zero. With 1000
  // blocks of 4096 bytes the total is 4096000. f_bavail leaves out the blocks reserved for root,
  // so volumes() counts those as used.
  const auto unit = static_cast<int64_t>(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
  return VolumeProvider::Space{static_cast<int64_t>(fs.f_blocks) * unit, static_cast<int64_t>(fs.f_bavail) * unit};
}

// Natural order, case folded: "Disk 2" before "disk 10".
bool namesAscend(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      size_t ei = i;
      size_t ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string_view na = a.substr(i, ei - i);
      std::string_view nb = b.substr(j, ej - j);
      // Without leading zeros the longer run is the larger number and equal lengths compare as
      // text, so no run of digits can overflow. "2" against "10" is decided by length; "07" and
      // "7" tie, and the comparison goes on behind them.
      na.remove_prefix(std::min(na.find_first_not_of('0'), na.size()));
      nb.remove_prefix(std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    const int fa = std::tolower(ca);
    const int fb = std::tolower(cb);
    if (fa != fb) return fa < fb;
    ++i;
    ++j;
  }
  // Compares what is left, not the whole lengths, because runs such as "07" and "7" move the two
  // positions by different amounts. Equal names give false both ways, as a sort needs.
  return a.size() - i < b.size() - j;
}

// The mounts worth listing, one per mount point, the later of two on the
// same point (it hides the earlier).
std::vector<const MountEntry*> listedMounts(const std::string& root, const MountTable& table) {
  // The result points into the table's entries, so the table must outlive it.
  std::vector<const MountEntry*> kept;
  for (const MountEntry& mount : table.entries()) {
    if (leftOut(mount)) continue;
    // A bind of a single file (a container's /etc/hosts) is no volume.
    // Whole file systems (root "/") are never looked at here, so a gone
    // network server cannot hold the list up at this step.
    struct stat info {};
    if (mount.root != "/" && (::stat((root + mount.mountPoint).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
      continue;
    }
    std::erase_if(kept, [&](const MountEntry* other) { return other->mountPoint == mount.mountPoint; });
    kept.push_back(&mount);
  }
  // A device shown twice: keep its first whole mount; a bind of one of its
  // folders, or of the same part again, adds nothing. A btrfs subvolume
  // shares its device number with the top volume and is a volume of its
  // own all the same.
  std::vector<const MountEntry*> out;
  for (const MountEntry* mount : kept) {
    const bool anonymous = mount->major == 0;
    // Each mount is checked against those already accepted. With 8:2 listed whole, a bind of its
    // "/data" is a repeat; binds of "/a" and "/b" with no whole mount before them both stay.
    // Anonymous numbers must agree in the source as well.
    const bool repeat = std::any_of(out.begin(), out.end(), [&](const MountEntry* other) {
      const bool sameDevice = anonymous ? other->major == 0 && other->minor == mount->minor &&
                                              other->source == mount->source
                                        : other->major == mount->major && other->minor == mount->minor;
      const bool part = other->root == "/" && mount->type != "btrfs";
      return sameDevice && (other->root == mount->root || part);
    });
    if (!repeat) out.push_back(mount);
  }
  return out;
}

}  // namespace

VolumeProvider::VolumeProvider(Sources sources) : sources_(std::move(sources)) {
  if (!sources_.space) sources_.space = statvfsSpace;
}

std::vector<VolumeInfo> VolumeProvider::volumes() const {
  const std::optional<MountTable> table = MountTable::read(sources_.systemRoot);
  if (!table) return {};
  const BlockDevices devices(sources_.systemRoot);
  std::vector<VolumeInfo> out;
  for (const MountEntry* mount : listedMounts(sources_.systemRoot, *table)) {
    const std::optional<Space> space = sources_.space(mount->mountPoint);
    // Keeps the promise that a listed volume has a total above zero, and drops mounts that can't
    // be measured.
    if (!space || space->total < 1) continue;
    VolumeInfo volume;
    volume.path = mount->mountPoint;
    volume.fileSystemType = mount->type;
    volume.total = space->total;
    volume.available = std::max<int64_t>(0, space->available);
    volume.used = std::max<int64_t>(0, volume.total - volume.available);
    volume.isStartup = volume.path == "/";
    const std::string device = kernelName(sources_.systemRoot, *mount);
    if (std::optional<std::string> label = labelOf(sources_.systemRoot, *mount, device)) volume.name = *label;
    // The last component of "/" is empty, so the startup volume needs a name of its own.
    if (volume.name.empty()) volume.name = volume.isStartup ? std::string(startupName) : lastComponent(volume.path);
    std::optional<BlockDeviceFacts> facts =
        mount->major != 0 ? devices.byNumber(mount->major, mount->minor) : std::nullopt;
    // If this finds nothing either, isInternal and isRemovable stay unset, which means unknown
    // rather than false.
    if (!facts) facts = devices.byNode(mount->source);
    if (facts) {
      volume.isInternal = facts->isInternal();
      volume.isRemovable = facts->isEjectable();
    }
    if (sources_.kind) volume.kind = sources_.kind(volume.path);
    out.push_back(std::move(volume));
  }
  std::stable_sort(out.begin(), out.end(), [](const VolumeInfo& a, const VolumeInfo& b) {
    if (a.isStartup != b.isStartup) return a.isStartup;
    // Names are tried both ways because different spellings can tie, such as "Disk" and "disk";
    // the path then settles the order.
    if (namesAscend(a.name, b.name)) return true;
    if (namesAscend(b.name, a.name)) return false;
    return a.path < b.path;
  });
  return out;
}

const VolumeInfo* VolumeProvider::holding(const std::vector<VolumeInfo>& volumes, std::string_view path) {
  const VolumeInfo* best = nullptr;
  for (const VolumeInfo& volume : volumes) {
    const std::string_view point = volume.path;
    const bool holds = point == "/" ? path.starts_with('/') : isUnder(path, point);
    // The deepest mount wins: with "/" and "/media/stick" listed, "/media/stick/a" belongs to the
    // stick and "/media/sticky" to "/".
    if (holds && (!best || point.size() > best->path.size())) best = &volume;
  }
  return best;
}

bool VolumeProvider::covers(const std::vector<VolumeInfo>& volumes, std::string_view volumePath,
                            std::string_view scanPath) {
  const VolumeInfo* holder = holding(volumes, scanPath);
  // When no listed volume holds the path, only a scan of exactly the volume's own path counts as
  // covered.
  return holder ? holder->path == volumePath : scanPath == volumePath;
}

}  // namespace tw
