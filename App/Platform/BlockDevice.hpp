// BlockDevice: what sysfs and udev's database say about the block device a
// file system sits on.
//
// A mounted device is often a stack: a partition of a disk, a dm-crypt or
// LVM mapping over a partition, a mapping over a loop device over a file.
// The reader walks the stack down through each device's "slaves" folder and
// reports what it met on the way (encryption, a loop device, a device
// reached over the network), then describes the whole disk at the bottom
// (the first one, by name, where a mapping spans several): its bus, its
// model, whether its medium is removable, and how the port it hangs on is
// fitted to the machine.
//
// udev's properties (/run/udev/data/b<major>:<minor>, its "E:" lines) win
// where they are present; without them the bus comes from the device's
// place in /sys/devices and the model from sysfs. Whether the medium is
// removable and how the port is fitted come from sysfs alone.
//
// Everything is read under a root folder ("" for the running system), so
// tests plant a fixture tree. Each read is a small file of a kernel or
// udev folder; none blocks. No libudev, no Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct BlockDeviceFacts {
  // How the nearest device above the disk that says so is fitted: a port
  // the machine marks as hard-wired inside (an internal card reader on a
  // USB header), one it marks as reachable from outside (a USB socket, a
  // PCIe device behind a Thunderbolt or USB4 port), or nothing said.
  enum class Port { unknown, fixed, external };

  std::string device;  // the kernel name of the mounted device: "sdb1", "dm-0"
  std::string disk;    // the whole disk at the bottom of its stack: "sdb"
  bool encrypted = false;      // a dm-crypt mapping lies in the stack
  bool diskImage = false;      // a loop device lies in the stack
  bool networkBacked = false;  // the disk is reached over the network (nbd, rbd, iSCSI)
  bool mediaRemovable = false;  // the disk's "removable" flag is 1
  // "usb", "ata", "nvme", "scsi", "virtio", "mmc", ... or empty.
  std::string bus;
  bool thunderbolt = false;  // a PCIe device behind an external port, not USB
  Port port = Port::unknown;
  std::string model;  // as udev or the device reports it; may be empty

  // Built into the machine: a USB device only on a port marked hard-wired
  // (a card reader), anything else unless it sits behind an external port
  // or its medium comes out.
  bool isInternal() const {
    const bool usb = bus == "usb";
    return usb ? port == Port::fixed : !thunderbolt && !mediaRemovable;
  }
  // Can be taken away: its medium, a USB device on an external port, or a
  // device behind a Thunderbolt port.
  bool isEjectable() const {
    return mediaRemovable || (bus == "usb" && port != Port::fixed) || thunderbolt;
  }

  friend bool operator==(const BlockDeviceFacts&, const BlockDeviceFacts&) = default;
};

class BlockDevices final {
 public:
  explicit BlockDevices(std::string systemRoot) : root_(std::move(systemRoot)) {}

  // The device numbered major:minor; nothing when sysfs does not know it
  // (an anonymous device, or sysfs cannot be read).
  std::optional<BlockDeviceFacts> byNumber(unsigned major, unsigned minor) const;
  // The device whose node the mount table names as a mount's source:
  // "/dev/<name>" or "/dev/mapper/<mapping name>"; nothing for other
  // sources (labels, by-uuid links, network sources).
  std::optional<BlockDeviceFacts> byNode(std::string_view source) const;

 private:
  std::optional<BlockDeviceFacts> describe(const std::string& devicePath) const;
  std::string root_;
};

}  // namespace tw
