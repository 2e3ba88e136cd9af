/*
 * Tests how a mount table becomes the list of volumes a user sees: which mounts count, how they
 * are named and sorted, and what is said of their space and device. The fixture plants a laptop's
 * devices under a scratch root, and each case writes its own mountinfo there before asking a fresh
 * provider. Space and kind come from functions passed in, since the mount points do not exist on
 * the test machine. The last test needs no files and matches folders to volumes by path alone.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "App/Platform/SystemTree.hpp"
#include "App/Platform/VolumeProvider.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;

// Every mount point has 100 GB of which 40 GB are available, except the
// two that cannot be measured.
std::optional<VolumeProvider::Space> plantedSpace(const std::string& mountPoint) {
  // No value means the mount could not be measured, while a total of zero means it holds no
  // blocks. The provider has to leave out both.
  if (mountPoint == "/mnt/gone") return std::nullopt;
  if (mountPoint == "/mnt/empty") return VolumeProvider::Space{0, 0};
  return VolumeProvider::Space{100'000'000'000, 40'000'000'000};
}

class VolumeProviderTest : public ::testing::Test {
 protected:
  VolumeProviderTest() : system(scratch.path()) {
    // Comes before the labels, which refer to partitions planted here: 8:17 is sdb1 on the stick,
    // and sdc1 is the USB disk's.
    system.plantLaptop();
    // Labels: the stick's through udev (escaped and plain), the USB disk's
    // partition through /dev/disk/by-label only.
    system.udev("8:17", "E:ID_FS_LABEL=Kingston_Stick\nE:ID_FS_LABEL_ENC=Kingston\\x20Stick\n");
    std::filesystem::create_directories(scratch / "dev/disk/by-label");
    // The name holds a literal "\x20" followed by "2" and decodes to "backup 2". Nothing plants
    // dev/sdc1, so the link dangles and the label has to be found without opening the device.
    std::filesystem::create_symlink("../../sdc1", scratch / "dev/disk/by-label/backup\\x202");
    // Folders that binds are mounted on; /etc/hosts stays a file's place.
    for (const char* folder : {"home", "work", "srv/music"}) std::filesystem::create_directories(scratch / folder);
  }

  // Returns path and name pairs in the provider's order, so a case checks selection, naming and
  // sorting at once.
  std::vector<std::pair<std::string, std::string>> listed(const std::string& mountinfo) {
    system.mountinfo(mountinfo);
    std::vector<std::pair<std::string, std::string>> out;
    for (const VolumeInfo& volume : provider().volumes()) out.emplace_back(volume.path, volume.name);
    return out;
  }

  VolumeProvider provider() {
    // The kind repeats the path it was asked about, so a test can see that the mount point was
    // passed on.
    return VolumeProvider({scratch.path(), plantedSpace, [](const std::string& path) { return "kind of " + path; }});
  }

  // Has to stay above system, whose constructor argument is this folder's path.
  testing::ScratchDir scratch;
  testing::SystemTree system;
};

// Lines of a laptop's table, kept in one place so the cases below differ
// only in what they add.
const std::string rootLine = "22 1 253:1 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n";

TEST_F(VolumeProviderTest, ListsUserVolumesStartupFirstThenByName) {
  struct Case {
    const char* what;
    std::string mountinfo;
    std::vector<std::pair<std::string, std::string>> volumes;
  };
  // A volume is named by its label, or else by the last part of its path, and "/" without a label
  // is "Startup Disk". After the startup volume, names sort without regard to case and with digits
  // as numbers: "disk9" before "Disk10". The container's /work is a bind from 253:1, which no line
  // mounts whole, and is listed; /srv/music is a bind from 8:1, which /home already shows whole,
  // and is not. Two lines for /media/ana/CARD give one volume, named after the later device, 8:17.
  const Case cases[] = {
      {"a desktop: kernel, system, container and snap mounts left out; natural name order",
       rootLine +
           "23 22 0:21 / /proc rw - proc proc rw\n"
           "24 22 0:22 / /sys rw - sysfs sysfs rw\n"
           "25 24 0:23 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
           "26 22 0:5 / /dev rw - devtmpfs udev rw\n"
           "27 26 0:24 / /dev/pts rw - devpts devpts rw\n"
           "28 26 0:25 / /dev/shm rw - tmpfs tmpfs rw\n"
           "29 22 0:26 / /run rw - tmpfs tmpfs rw\n"
           "30 29 0:27 / /run/user/1000 rw - tmpfs tmpfs rw\n"
           "31 30 0:28 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
           "32 22 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
           "33 22 7:0 / /snap/core22/1122 ro - squashfs /dev/loop0 ro\n"
           "34 22 0:29 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw\n"
           "35 22 0:30 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n"
           "36 22 0:31 / /tmp rw - tmpfs tmpfs rw\n"
           "37 22 8:1 / /home rw - ext4 /dev/sda1 rw\n"
           "38 22 8:17 / /media/ana/KINGSTON rw - vfat /dev/sdb1 rw\n"
           "39 22 8:33 / /media/ana/BACKUP rw - ext4 /dev/sdc1 rw\n"
           "40 22 0:40 / /mnt/nas rw - cifs //nas/share rw\n"
           "41 22 0:43 / /mnt/Disk10 rw - nfs4 srv:/a rw\n"
           "42 22 0:44 / /mnt/disk9 rw - nfs4 srv:/b rw\n"
           "43 29 8:49 / /run/media/ana/CARD rw - exfat /dev/sdd1 rw\n",
       {{"/", "Startup Disk"},
        {"/media/ana/BACKUP", "backup 2"},
        {"/run/media/ana/CARD", "CARD"},
        {"/mnt/disk9", "disk9"},
        {"/mnt/Disk10", "Disk10"},
        {"/home", "home"},
        {"/media/ana/KINGSTON", "Kingston Stick"},
        {"/mnt/nas", "nas"}}},
      {"the startup volume first although its label sorts last; the root's label names it",
       "22 1 8:17 / / rw - ext4 /dev/sdb1 rw\n"
       "23 22 8:1 / /data rw - ext4 /dev/sda1 rw\n",
       {{"/", "Kingston Stick"}, {"/data", "data"}}},
      {"a container: binds of single files and folders of the root's device add nothing",
       "500 400 0:50 / / rw - overlay overlay rw,lowerdir=/var/lib/docker/overlay2/l/A\n"
       "501 500 253:1 /var/lib/docker/containers/c1/hosts /etc/hosts rw - ext4 /dev/mapper/vg-root rw\n"
       "502 500 253:1 /var/lib/docker/containers/c1/hostname /etc/hostname rw - ext4 /dev/mapper/vg-root rw\n"
       "503 500 253:1 /srv/shared /work rw - ext4 /dev/mapper/vg-root rw\n"
       "504 500 0:51 / /proc rw - proc proc rw\n",
       {{"/", "Startup Disk"}, {"/work", "work"}}},
      {"a bind of a folder of a device already listed whole, and a second mount of it, add nothing",
       rootLine +
           "37 22 8:1 / /home rw - ext4 /dev/sda1 rw\n"
           "38 22 8:1 /ana/Music /srv/music rw - ext4 /dev/sda1 rw\n"
           "39 22 8:1 / /mnt/home-again rw - ext4 /dev/sda1 rw\n",
       {{"/", "Startup Disk"}, {"/home", "home"}}},
      {"btrfs subvolumes share a device number and are volumes of their own",
       "22 1 0:33 /@ / rw - btrfs /dev/nvme0n1p2 rw,subvol=/@\n"
       "23 22 0:33 /@home /home rw - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n",
       {{"/", "Startup Disk"}, {"/home", "home"}}},
      {"btrfs whose top volume is the root: a subvolume on /home still counts",
       "22 1 0:34 / / rw - btrfs /dev/nvme0n1p2 rw,subvol=/\n"
       "23 22 0:34 /home /home rw - btrfs /dev/nvme0n1p2 rw,subvol=/home\n",
       {{"/", "Startup Disk"}, {"/home", "home"}}},
      {"a later mount on the same point hides the earlier one",
       rootLine +
           "43 22 8:49 / /media/ana/CARD rw - exfat /dev/sdd1 rw\n"
           "44 22 8:17 / /media/ana/CARD rw - vfat /dev/sdb1 rw\n",
       {{"/", "Startup Disk"}, {"/media/ana/CARD", "Kingston Stick"}}},
      {"volumes that cannot be measured or hold no blocks are left out",
       rootLine +
           "45 22 0:60 / /mnt/gone rw - nfs4 srv:/gone rw\n"
           "46 22 0:61 / /mnt/empty rw - fuse.sshfs ana@host: rw\n",
       {{"/", "Startup Disk"}}},
      {"no startup volume among the user's mounts", "37 22 8:1 / /home rw - ext4 /dev/sda1 rw\n", {{"/home", "home"}}},
  };
  for (const Case& c : cases) {
    // The order is part of the check, and the case's description says which table failed.
    EXPECT_THAT(listed(c.mountinfo), ElementsAreArray(c.volumes)) << c.what;
  }
}

TEST_F(VolumeProviderTest, DescribesEachVolumesSpaceAndDevice) {
  system.mountinfo(rootLine +
                   "37 22 8:1 / /home rw - ext4 /dev/sda1 rw\n"
                   "38 22 8:17 / /media/ana/KINGSTON rw - vfat /dev/sdb1 rw\n"
                   "40 22 0:40 / /mnt/nas rw - cifs //nas/share rw\n");
  const std::vector<VolumeInfo> volumes = provider().volumes();
  // Fatal, since volumes[0] below needs an entry; the /proc-like mounts are absent here, so each
  // of the four lines gives a volume.
  ASSERT_EQ(volumes.size(), 4u);
  const VolumeInfo& root = volumes[0];
  EXPECT_EQ(root.path, "/");
  EXPECT_TRUE(root.isStartup);
  EXPECT_EQ(root.kind, "kind of /");
  EXPECT_EQ(root.fileSystemType, "ext4");
  EXPECT_EQ(root.total, 100'000'000'000);
  EXPECT_EQ(root.available, 40'000'000'000);
  // What is used is the total less what is available: 100 GB - 40 GB = 60 GB.
  EXPECT_EQ(root.used, 60'000'000'000);
  // The table names 253:1, which is dm-1; below it lie dm-0, then nvme0n1p2 and its disk nvme0n1,
  // and the answer comes from that disk.
  EXPECT_EQ(root.isInternal, true) << "LUKS and LVM over the internal NVMe disk";
  // These fields are optional, and an empty one equals neither true nor false, so this also proves
  // that the answer is known.
  EXPECT_EQ(root.isRemovable, false);

  std::map<std::string, const VolumeInfo*> byPath;
  // Points into the vector, which must stay unchanged while the map is used. at() throws for a
  // path that was not listed and so fails the test.
  for (const VolumeInfo& volume : volumes) byPath[volume.path] = &volume;
  EXPECT_FALSE(byPath.at("/home")->isStartup);
  EXPECT_EQ(byPath.at("/home")->isInternal, true);
  EXPECT_EQ(byPath.at("/home")->isRemovable, false);
  // The stick differs from /home on both counts: its disk says the medium is removable, and its
  // USB port is marked as external.
  EXPECT_EQ(byPath.at("/media/ana/KINGSTON")->isInternal, false);
  EXPECT_EQ(byPath.at("/media/ana/KINGSTON")->isRemovable, true);
  EXPECT_EQ(byPath.at("/mnt/nas")->isInternal, std::nullopt) << "no block device under a share";
  // Unknown is kept apart from false, so a network share is not passed off as a fixed disk.
  EXPECT_EQ(byPath.at("/mnt/nas")->isRemovable, std::nullopt);
}

TEST_F(VolumeProviderTest, AnUnreadableTableListsNothing) {
  // The fixture plants devices but no mount table, and this test writes none, so the file to read
  // is missing. The result is an empty list, not an exception.
  EXPECT_TRUE(provider().volumes().empty());
}

// Which volume a scanned folder lies on comes from the mount points, never
// from where a folder's name suggests other disks are mounted.
TEST(VolumeProviderCovers, AFolderBelongsToTheDeepestVolumeHoldingIt) {
  // Only the paths are filled in, because nothing else takes part in the match.
  std::vector<VolumeInfo> volumes(4);
  volumes[0].path = "/";
  volumes[1].path = "/home";
  volumes[2].path = "/media/ana/USB";
  volumes[3].path = "/mnt/nas";
  struct Case {
    const char* volume;
    const char* scan;
    bool covers;
    const char* holder;
  };
  // A path has to match in whole parts: "/homework" starts with the letters of "/home" but lies on
  // "/", as "/mnt/nas2/x" does beside "/mnt/nas". "/Volumes/Data" belongs to "/" because no volume
  // is mounted there. In each row covers is true just when the volume is also the holder.
  const Case cases[] = {
      {"/", "/", true, "/"},
      {"/", "/usr/share", true, "/"},
      {"/", "/media/ana/USB/photos", false, "/media/ana/USB"},
      {"/media/ana/USB", "/media/ana/USB/photos", true, "/media/ana/USB"},
      {"/", "/home/ana", false, "/home"},
      {"/home", "/home/ana", true, "/home"},
      {"/home", "/homework", false, "/"},
      {"/", "/Volumes/Data", true, "/"},
      {"/mnt/nas", "/mnt/nas", true, "/mnt/nas"},
      {"/mnt/nas", "/mnt/nas2/x", false, "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VolumeProvider::covers(volumes, c.volume, c.scan), c.covers) << c.volume << " " << c.scan;
    const VolumeInfo* holder = VolumeProvider::holding(volumes, c.scan);
    // Fatal, as the next line reads through the pointer. With "/" in the list, each of these paths
    // has a holder.
    ASSERT_NE(holder, nullptr) << c.scan;
    EXPECT_EQ(holder->path, c.holder) << c.scan;
  }
  // Without volumes there is no holder, so callers have to expect a null pointer.
  EXPECT_EQ(VolumeProvider::holding({}, "/x"), nullptr);
}

}  // namespace
}  // namespace tw
