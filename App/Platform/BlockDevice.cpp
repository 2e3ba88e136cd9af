#include "App/Platform/BlockDevice.hpp"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "Platform/AtomicFile.hpp"

namespace tw {
namespace {

// The content of a small file without its trailing white space; nothing
// when it cannot be read.
std::optional<std::string> readSmall(const std::string& path) {
  std::string text;
  if (platform::readWholeFile(path, text) != 0) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

std::optional<std::string> linkText(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(length));
}

// The target of a link found in `folder`, as an absolute path with "." and
// ".." folded. sysfs links are relative and the folders that hold them
// are real folders, so folding by text gives the kernel's answer.
std::string resolve(const std::string& folder, const std::string& target) {
  std::vector<std::string_view> parts;
  const std::string joined = target.starts_with('/') ? target : folder + "/" + target;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (const std::string_view part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

// Where the link `name` in the system folder `folder` leads, in the
// system's spelling; nothing when there is no such link.
std::optional<std::string> follow(const std::string& root, const std::string& folder, const std::string& name) {
  const std::optional<std::string> target = linkText(root + folder + "/" + name);
  if (!target) return std::nullopt;
  return resolve(folder, *target);
}

std::string lastComponent(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

std::string parentDirectory(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash));
}

// The entry names of a folder, sorted; empty when it cannot be listed.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// "usb2" for prefix "usb": the prefix and a number, nothing else.
bool numbered(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The bus a disk hangs on, from the controllers on its path in
// /sys/devices. A USB controller anywhere above decides: a SATA or NVMe
// disk in a USB enclosure is a USB disk.
std::string busFromPath(std::string_view devicePath) {
  bool usb = false, ata = false, nvme = false, virtio = false, mmc = false, scsi = false;
  std::string_view rest = devicePath;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    usb = usb || numbered(part, "usb");
    ata = ata || numbered(part, "ata");
    nvme = nvme || part == "nvme";
    virtio = virtio || numbered(part, "virtio");
    mmc = mmc || part == "mmc_host";
    scsi = scsi || numbered(part, "host");
  }
  if (usb) return "usb";
  if (ata) return "ata";
  if (nvme) return "nvme";
  if (virtio) return "virtio";
  if (mmc) return "mmc";
  return scsi ? "scsi" : "";
}

struct UdevProperties {
  std::string bus;    // ID_BUS
  std::string model;  // ID_MODEL
  std::string path;   // ID_PATH
};

UdevProperties udevProperties(const std::string& file) {
  UdevProperties out;
  std::string text;
  if (platform::readWholeFile(file, text) != 0) return out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.starts_with("E:ID_BUS=")) out.bus = line.substr(9);
    if (line.starts_with("E:ID_MODEL=")) out.model = line.substr(11);
    if (line.starts_with("E:ID_PATH=")) out.path = line.substr(10);
  }
  return out;
}

}  // namespace

std::optional<BlockDeviceFacts> BlockDevices::byNumber(unsigned major, unsigned minor) const {
  const std::optional<std::string> path =
      follow(root_, "/sys/dev/block", std::to_string(major) + ":" + std::to_string(minor));
  if (!path) return std::nullopt;
  return describe(*path);
}

std::optional<BlockDeviceFacts> BlockDevices::byNode(std::string_view source) const {
  const std::string folder = "/sys/class/block";
  std::string name;
  if (source.starts_with("/dev/mapper/")) {
    const std::string_view mapping = source.substr(12);
    for (const std::string& candidate : namesIn(root_ + folder)) {
      if (candidate.starts_with("dm-") && readSmall(root_ + folder + "/" + candidate + "/dm/name") == mapping) {
        name = candidate;
        break;
      }
    }
  } else if (source.starts_with("/dev/") && source.find('/', 5) == std::string_view::npos) {
    name = source.substr(5);
  }
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::optional<std::string> path = follow(root_, folder, name);
  if (!path) return std::nullopt;
  return describe(*path);
}

std::optional<BlockDeviceFacts> BlockDevices::describe(const std::string& devicePath) const {
  BlockDeviceFacts facts;
  facts.device = lastComponent(devicePath);

  // Down the stack, depth first, slaves in name order; the first device
  // with no slave left to follow is the bottom. Each device is visited
  // once, so even a tree that loops ends.
  std::string bottom;
  std::set<std::string> visited;
  std::vector<std::string> pending = {devicePath};
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    if (!visited.insert(path).second) continue;
    const std::string name = lastComponent(path);
    facts.diskImage = facts.diskImage || numbered(name, "loop");
    if (name.starts_with("dm-")) {
      facts.encrypted = facts.encrypted || readSmall(root_ + path + "/dm/uuid").value_or("").starts_with("CRYPT-");
    }
    std::vector<std::string> below;
    for (const std::string& slave : namesIn(root_ + path + "/slaves")) {
      std::optional<std::string> slavePath = follow(root_, "/sys/class/block", slave);
      if (slavePath && !visited.contains(*slavePath)) below.push_back(std::move(*slavePath));
    }
    if (below.empty() && bottom.empty()) bottom = path;
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
  if (bottom.empty()) return std::nullopt;

  const std::string disk = readSmall(root_ + bottom + "/partition") ? parentDirectory(bottom) : bottom;
  facts.disk = lastComponent(disk);
  facts.diskImage = facts.diskImage || numbered(facts.disk, "loop");
  facts.mediaRemovable = readSmall(root_ + disk + "/removable") == "1";

  const std::optional<std::string> number = readSmall(root_ + disk + "/dev");
  const UdevProperties udev =
      number ? udevProperties(root_ + "/run/udev/data/b" + *number) : UdevProperties{};
  facts.bus = !udev.bus.empty() ? udev.bus : busFromPath(disk);
  facts.model = !udev.model.empty() ? udev.model : readSmall(root_ + disk + "/device/model").value_or("");
  facts.networkBacked = numbered(facts.disk, "nbd") || numbered(facts.disk, "rbd") ||
                        udev.path.find("-iscsi-") != std::string::npos;

  // Up from the disk: the first device that says how its port is fitted
  // decides ("unknown" says nothing, so the walk goes on). The disk's own
  // "removable" is about its medium, so the walk starts above it.
  for (std::string up = parentDirectory(disk); up.starts_with("/sys/devices/"); up = parentDirectory(up)) {
    const std::optional<std::string> fitted = readSmall(root_ + up + "/removable");
    if (fitted == "fixed") facts.port = BlockDeviceFacts::Port::fixed;
    if (fitted == "removable") facts.port = BlockDeviceFacts::Port::external;
    if (facts.port != BlockDeviceFacts::Port::unknown) break;
  }
  facts.thunderbolt = facts.bus != "usb" && facts.port == BlockDeviceFacts::Port::external;
  return facts;
}

}  // namespace tw
