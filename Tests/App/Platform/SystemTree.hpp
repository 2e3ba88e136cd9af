// SystemTree: a planted copy of the kernel and udev files the volume
// readers look at (/proc/self/mountinfo, block devices in /sys, udev's
// database in /run), under a scratch folder that stands for "/".
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace tw::testing {

class SystemTree final {
 public:
  explicit SystemTree(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }

  void mountinfo(const std::string& text) const;

  // A block device at `path` (below /sys/devices) numbered `number`
  // ("8:16"), with the links /sys/dev/block/<number> and
  // /sys/class/block/<name> the kernel makes and any further attribute
  // files (relative to the device's folder).
  void device(const std::string& path, const std::string& number,
              std::initializer_list<std::pair<std::string, std::string>> attributes = {}) const;
  // A partition of the disk at `diskPath`, named `name`.
  void partition(const std::string& diskPath, const std::string& name, const std::string& number) const;
  // A device-mapper device dm-<index> mapping `lower` (kernel names), with
  // its mapping name and uuid.
  void mapping(int index, const std::string& number, const std::string& name, const std::string& uuid,
               std::initializer_list<std::string> lower) const;
  // udev's database entry of the device numbered `number`.
  void udev(const std::string& number, const std::string& text) const;
  // Any file below the root.
  void file(const std::string& path, const std::string& text) const;

  // The block devices of a laptop (no mount table):
  //  nvme0n1 (259:0), internal NVMe; partitions nvme0n1p1 (259:1) and
  //    nvme0n1p2 (259:2); dm-0 (253:0) "luks-1f2e", LUKS on nvme0n1p2;
  //    dm-1 (253:1) "vg-root", LVM on dm-0;
  //  sdb (8:16), USB stick that udev describes (model "DataTraveler_3.0",
  //    sysfs says "sysfs model"), on a port marked external; sdb1 (8:17);
  //  sdc (8:32), USB disk udev has not seen, fixed medium, its hub port
  //    "unknown", sysfs model "Portable SSD" padded; sdc1 (8:33);
  //  sdd (8:48), card reader on a USB port marked fixed; sdd1 (8:49);
  //  sda (8:0), internal SATA; sda1 (8:1), udev data on the partition only;
  //  nvme1n1 (259:8), NVMe behind a PCIe port marked external (Thunderbolt);
  //    nvme1n1p1 (259:9);
  //  mmcblk0 (179:0), SD card in a PCI reader; mmcblk0p1 (179:1);
  //  loop0 (7:0); loop1 (7:1) under dm-2 (253:2) "vault", LUKS;
  //  nbd0 (43:0), a network block device.
  void plantLaptop() const;

 private:
  void link(const std::string& folder, const std::string& name, const std::string& target) const;
  std::string root_;
};

}  // namespace tw::testing
