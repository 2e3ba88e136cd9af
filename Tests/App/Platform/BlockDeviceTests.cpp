/*
 * Tests how a block device, given by its number or by the node a mount names, is followed down
 * through partitions, mappings and arrays to a disk, and which facts are then reported for it. A
 * tree planted in a scratch folder takes the place of the system's own, so the results do not
 * depend on the machine's disks. The fixture plants the common devices before each test, and tests
 * add to them or change them. Lookups must read the tree anew, since a test changes a udev entry
 * between two calls and expects the second to show it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "App/Platform/BlockDevice.hpp"
#include "App/Platform/SystemTree.hpp"
#include "Support/Scratch.hpp"

namespace tw {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in tw itself, beside
// the type, and not in the unnamed namespace below.
void PrintTo(const BlockDeviceFacts& f, std::ostream* out) {
  *out << "{" << f.device << " " << f.disk << " encrypted=" << f.encrypted << " image=" << f.diskImage
       << " network=" << f.networkBacked << " removable=" << f.mediaRemovable << " bus=" << f.bus
       << " thunderbolt=" << f.thunderbolt << " port=" << static_cast<int>(f.port) << " model=" << f.model << "}";
}

namespace {

using Port = BlockDeviceFacts::Port;

class BlockDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.plantLaptop();
    // Shares major number 259 with the NVMe disk at 259:8, so the major number alone cannot tell
    // what kind of device this is.
    tree.partition("/sys/devices/virtual/block/loop0", "loop0p1", "259:20");
    // A RAID1 of the SATA partition and the USB disk, listed in name order.
    tree.device("/sys/devices/virtual/block/md127", "9:127", {{"removable", "0\n"}});
    // sdc1 is planted before sda1, so a result of sda comes from the names and not from the order
    // of creation.
    tree.file("/sys/devices/virtual/block/md127/slaves/sdc1", "");
    tree.file("/sys/devices/virtual/block/md127/slaves/sda1", "");
  }

  // Must be declared before tree and devices, because members are initialized in order of
  // declaration and both take its path.
  testing::ScratchDir scratch;
  testing::SystemTree tree{scratch.path()};
  BlockDevices devices{scratch.path()};
};

TEST_F(BlockDeviceTest, DescribesTheDiskAtTheBottomOfEachStack) {
  struct Case {
    const char* what;
    unsigned major, minor;
    BlockDeviceFacts facts;
  };
  // The facts are listed in the order PrintTo writes them. For 253:1, the walk goes from dm-1 to
  // dm-0 to nvme0n1: device keeps the name asked for, encrypted comes from the LUKS layer on the
  // way, and disk and bus come from the bottom.
  const Case cases[] = {
      {"USB stick partition, from udev", 8, 17,
       {"sdb1", "sdb", false, false, false, true, "usb", false, Port::external, "DataTraveler_3.0"}},
      {"USB disk from sysfs alone", 8, 33,
       {"sdc1", "sdc", false, false, false, false, "usb", false, Port::unknown, "Portable SSD"}},
      {"card reader on an internal header", 8, 49,
       {"sdd1", "sdd", false, false, false, true, "usb", false, Port::fixed, ""}},
      {"SATA partition: the disk's udev entry counts, not the partition's", 8, 1,
       {"sda1", "sda", false, false, false, false, "ata", false, Port::unknown, ""}},
      {"LVM over LUKS over NVMe", 253, 1,
       {"dm-1", "nvme0n1", true, false, false, false, "nvme", false, Port::unknown, ""}},
      {"the LUKS mapping itself", 253, 0,
       {"dm-0", "nvme0n1", true, false, false, false, "nvme", false, Port::unknown, ""}},
      {"NVMe behind a Thunderbolt port", 259, 8,
       {"nvme1n1", "nvme1n1", false, false, false, false, "nvme", true, Port::external, ""}},
      {"SD card in a PCI reader", 179, 0,
       {"mmcblk0", "mmcblk0", false, false, false, true, "mmc", false, Port::unknown, ""}},
      {"loop device", 7, 0, {"loop0", "loop0", false, true, false, false, "", false, Port::unknown, ""}},
      {"partition of a loop device", 259, 20,
       {"loop0p1", "loop0", false, true, false, false, "", false, Port::unknown, ""}},
      {"encrypted file container", 253, 2,
       {"dm-2", "loop1", true, true, false, false, "", false, Port::unknown, ""}},
      {"network block device", 43, 0, {"nbd0", "nbd0", false, false, true, false, "", false, Port::unknown, ""}},
      {"RAID: the first member by name", 9, 127,
       {"md127", "sda", false, false, false, false, "ata", false, Port::unknown, ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(devices.byNumber(c.major, c.minor), c.facts) << c.what;
  }
}

TEST_F(BlockDeviceTest, UdevWinsOverTheDevicesPlaceAndSysfsModel) {
  // udev knows an iSCSI disk that sysfs places under a plain SCSI host.
  const std::string iscsi = "/sys/devices/platform/host9/session1/target9:0:0/9:0:0:0/block/sde";
  tree.device(iscsi, "8:64", {{"removable", "0\n"}, {"device/model", "VIRTUAL-DISK\n"}});
  EXPECT_EQ(devices.byNumber(8, 64)->bus, "scsi");
  EXPECT_EQ(devices.byNumber(8, 64)->model, "VIRTUAL-DISK");
  EXPECT_FALSE(devices.byNumber(8, 64)->networkBacked);
  tree.udev("8:64", "E:ID_BUS=scsi\nE:ID_MODEL=LIO_disk\nE:ID_PATH=ip-10.0.0.5:3260-iscsi-iqn.2024-01.nas:disk-lun-0\n");
  EXPECT_EQ(devices.byNumber(8, 64)->model, "LIO_disk");
  // The bus is still "scsi" here, so it is ID_PATH, with its iSCSI address, that marks the disk as
  // network-backed.
  EXPECT_TRUE(devices.byNumber(8, 64)->networkBacked);
  // A udev entry without a model leaves sysfs's.
  tree.udev("8:64", "E:ID_BUS=ata\n");
  // The new entry replaces the earlier one, so the bus follows it, while the model has to fall
  // back.
  EXPECT_EQ(devices.byNumber(8, 64)->bus, "ata");
  EXPECT_EQ(devices.byNumber(8, 64)->model, "VIRTUAL-DISK");
}

TEST_F(BlockDeviceTest, FindsDevicesByTheNodeAMountNames) {
  // btrfs reports an anonymous number, so its source node is the way in.
  ASSERT_TRUE(devices.byNode("/dev/mapper/luks-1f2e"));
  EXPECT_EQ(devices.byNode("/dev/mapper/luks-1f2e")->device, "dm-0");
  EXPECT_TRUE(devices.byNode("/dev/mapper/luks-1f2e")->encrypted);
  ASSERT_TRUE(devices.byNode("/dev/sdb1"));
  EXPECT_EQ(devices.byNode("/dev/sdb1")->disk, "sdb");
  // Covers nodes that do not exist, names that are no device inside /dev, and mount sources that
  // are not nodes at all. Each must give nothing, so a caller has to test the result before using
  // it.
  for (const char* source : {"/dev/mapper/missing", "/dev/disk/by-uuid/1234", "/dev/..", "/dev/", "LABEL=root",
                             "//nas/share", "tmpfs", "/dev/sdz9"}) {
    EXPECT_FALSE(devices.byNode(source)) << source;
  }
}

TEST_F(BlockDeviceTest, UnknownNumbersBrokenStacksAndAnUnreadableTreeGiveNothingOrEnd) {
  EXPECT_FALSE(devices.byNumber(0, 45)) << "anonymous device";
  EXPECT_FALSE(devices.byNumber(8, 99));
  EXPECT_FALSE(BlockDevices(scratch / "nowhere").byNumber(8, 17)) << "no /sys at all";

  // A mapping that names itself below it still ends, as its own bottom.
  tree.mapping(7, "253:7", "loopy", "CRYPT-x", {"dm-7"});
  // dm-7 lists itself as its only member, so a walk without a check for repeats would not return.
  // The encryption is read from the mapping's own CRYPT prefix, which needs no disk below it.
  const std::optional<BlockDeviceFacts> loopy = devices.byNumber(253, 7);
  ASSERT_TRUE(loopy);
  EXPECT_TRUE(loopy->encrypted);
  // A member that sysfs does not list leaves the mapping as the bottom.
  tree.mapping(8, "253:8", "orphan", "LVM-orphan", {"sdq1"});
  ASSERT_TRUE(devices.byNumber(253, 8));
  EXPECT_EQ(devices.byNumber(253, 8)->disk, "dm-8");
}

}  // namespace
}  // namespace tw
