/*
 * Writes a fake /sys, /proc and /run below a scratch root, so that volume readers can be tried on
 * devices the machine does not have. Everything is made of plain files, folders and relative
 * links: device() lays down one block device, partition() and mapping() build on it, and file()
 * and link() do the writing. Paths are given as on a real system, with a leading slash, and are
 * appended to the root. plantLaptop() combines these into one set of disks that differ in how they
 * are attached and described.
 */
#include "App/Platform/SystemTree.hpp"

#include <filesystem>

#include "Support/FileText.hpp"

namespace tw::testing {

void SystemTree::mountinfo(const std::string& text) const { file("/proc/self/mountinfo", text); }

void SystemTree::device(const std::string& path, const std::string& number,
                        std::initializer_list<std::pair<std::string, std::string>> attributes) const {
  // For "/sys/devices/virtual/block/loop0" the name is "loop0", and cutting the four characters of
  // "/sys" makes the link target "../../devices/virtual/block/loop0". A path outside /sys would
  // give links that lead nowhere.
  const std::string name = path.substr(path.rfind('/') + 1);
  file(path + "/dev", number + "\n");
  // Present for each device, and empty unless mapping() fills it, so a reader can tell a device
  // with nothing below it by listing the folder.
  std::filesystem::create_directories(root_ + path + "/slaves");
  for (const auto& [attribute, text] : attributes) file(path + "/" + attribute, text);
  // Both link folders lie two levels below /sys, as the kernel's do.
  link("/sys/dev/block", number, "../.." + path.substr(4));
  link("/sys/class/block", name, "../.." + path.substr(4));
}

void SystemTree::partition(const std::string& diskPath, const std::string& name, const std::string& number) const {
  // The partition's folder lies inside the disk's, so a reader finds the disk by going one folder
  // up.
  device(diskPath + "/" + name, number, {{"partition", "1\n"}});
}

void SystemTree::mapping(int index, const std::string& number, const std::string& name, const std::string& uuid,
                         std::initializer_list<std::string> lower) const {
  const std::string path = "/sys/devices/virtual/block/dm-" + std::to_string(index);
  device(path, number, {{"dm/name", name + "\n"}, {"dm/uuid", uuid + "\n"}, {"removable", "0\n"}});
  // The kernel puts links here; these are empty files, so only their names say which devices lie
  // below.
  for (const std::string& below : lower) file(path + "/slaves/" + below, "");
}

void SystemTree::udev(const std::string& number, const std::string& text) const {
  // udev names a block device's entry by "b" and its number, such as "b8:16".
  file("/run/udev/data/b" + number, text);
}

void SystemTree::file(const std::string& path, const std::string& text) const {
  std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
  writeText(root_ + path, text);
}

void SystemTree::plantLaptop() const {
  const std::string pci = "/sys/devices/pci0000:00";
  const std::string usb = pci + "/0000:00:14.0";
  const std::string nvme = pci + "/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
  device(nvme, "259:0", {{"removable", "0\n"}});
  partition(nvme, "nvme0n1p1", "259:1");
  partition(nvme, "nvme0n1p2", "259:2");
  mapping(0, "253:0", "luks-1f2e", "CRYPT-LUKS2-1f2e-luks-1f2e", {"nvme0n1p2"});
  // Stacked on dm-0, which itself lies on nvme0n1p2, so a reader has to go down two mappings to
  // reach the disk.
  mapping(1, "253:1", "vg-root", "LVM-abcdef", {"dm-0"});

  const std::string stick = usb + "/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
  device(stick, "8:16", {{"removable", "1\n"}, {"device/model", "sysfs model\n"}});
  partition(stick, "sdb1", "8:17");
  udev("8:16", "S:disk/by-id/usb-Kingston\nE:ID_BUS=usb\nE:ID_MODEL=DataTraveler_3.0\n"
               "E:ID_PATH=pci-0000:00:14.0-usb-0:1:1.0-scsi-0:0:0:0\n");
  // This file belongs to the USB device, several folders above the disk, and holds a word; the
  // disk's own "removable" holds 0 or 1. The two can disagree, as for sdd, whose medium is
  // removable on a fixed port.
  file(usb + "/usb2/2-1/removable", "removable\n");
  const std::string plain = usb + "/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc";
  device(plain, "8:32", {{"removable", "0\n"}, {"device/model", "Portable SSD    \n"}});
  partition(plain, "sdc1", "8:33");
  file(usb + "/usb3/3-2/removable", "unknown\n");
  const std::string reader = usb + "/usb1/1-3/1-3:1.0/host8/target8:0:0/8:0:0:0/block/sdd";
  device(reader, "8:48", {{"removable", "1\n"}});
  partition(reader, "sdd1", "8:49");
  file(usb + "/usb1/1-3/removable", "fixed\n");

  const std::string sata = pci + "/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
  device(sata, "8:0", {{"removable", "0\n"}});
  partition(sata, "sda1", "8:1");
  udev("8:1", "E:ID_BUS=ata\nE:ID_MODEL=Samsung_SSD_870\n");
  const std::string thunderbolt = pci + "/0000:00:07.0/0000:20:00.0/0000:21:01.0/0000:22:00.0/nvme/nvme1/nvme1n1";
  device(thunderbolt, "259:8", {{"removable", "0\n"}});
  partition(thunderbolt, "nvme1n1p1", "259:9");
  file(pci + "/0000:00:07.0/0000:20:00.0/removable", "removable\n");
  const std::string sd = pci + "/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0";
  device(sd, "179:0", {{"removable", "1\n"}});
  partition(sd, "mmcblk0p1", "179:1");

  const std::string virtualBlock = "/sys/devices/virtual/block";
  device(virtualBlock + "/loop0", "7:0", {{"removable", "0\n"}});
  device(virtualBlock + "/loop1", "7:1", {{"removable", "0\n"}});
  mapping(2, "253:2", "vault", "CRYPT-LUKS2-9a9a-vault", {"loop1"});
  device(virtualBlock + "/nbd0", "43:0", {{"removable", "0\n"}});
}

void SystemTree::link(const std::string& folder, const std::string& name, const std::string& target) const {
  std::filesystem::create_directories(root_ + folder);
  // create_symlink fails on an existing name, so an old link goes first and a device can be
  // planted again. Removing a name that is not there is no error.
  std::filesystem::remove(root_ + folder + "/" + name);
  std::filesystem::create_symlink(target, root_ + folder + "/" + name);
}

}  // namespace tw::testing
