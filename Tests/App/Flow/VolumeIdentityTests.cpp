/*
 * Checks how a path's volume gets its short description, from the pure rules up to a simulated
 * Linux machine. The rules test passes ready-made facts to describe(); the fixture instead plants
 * a mount table and a /sys tree in a scratch directory and answers file system queries from a map,
 * so kind() has to collect the facts itself. Whether the startup disk is encrypted is learnt
 * separately by a background probe, whose answer is delivered through an executor and then kept in
 * static state. Because of that state the fixture forgets the answer before and after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "App/Flow/VolumeIdentity.hpp"
#include "App/Platform/SystemTree.hpp"
#include "App/Support/MainExecutor.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"

namespace tw {
namespace {

using Resources = VolumeIdentity::Resources;
using Disk = VolumeIdentity::Disk;
using Inputs = VolumeIdentity::Inputs;

TEST(VolumeIdentityRules, FirstMatchWinsAndMissingAnswersNeverMatch) {
  // Fields left out are missing answers, not false. The last group of cases depends on the
  // difference: local with nothing else known is a plain "disk", while an explicit isInternal =
  // false with a removable or ejectable flag makes an external drive.
  const Resources local{.isLocal = true};
  const Resources removable{.isInternal = false, .isLocal = true, .isRemovable = true, .isEjectable = false};
  const Resources ejectable{.isInternal = false, .isLocal = true, .isRemovable = false, .isEjectable = true};
  const Resources root{.isInternal = true, .isLocal = true, .isRootFileSystem = true};
  const Resources remote{.isLocal = false};
  struct Case {
    const char* what;
    Inputs inputs;
    std::optional<bool> encrypted;
    const char* kind;
  };
  // The order of the rules shows where several could match. Network comes before the startup disk
  // (root facts with a network disk give the SMB name), a disk image before the removable and USB
  // rules, the startup disk before internal, and internal before removable. The file system name
  // alone does not make a volume a network share: "smbfs" with isLocal missing is a "disk". The
  // encryption answer counts for the startup disk alone, so the last case stays "disk" although it
  // is true.
  const Case cases[] = {
      {"smbfs", {remote, "smbfs", std::nullopt}, std::nullopt, "SMB network share"},
      {"afpfs", {remote, "afpfs", std::nullopt}, std::nullopt, "AFP network share"},
      {"nfs", {remote, "nfs", std::nullopt}, std::nullopt, "NFS network share"},
      {"webdav", {remote, "webdav", std::nullopt}, std::nullopt, "WebDAV share"},
      {"another network type", {remote, "9p", std::nullopt}, std::nullopt, "network share"},
      {"network, statfs failed", {remote, "", std::nullopt}, std::nullopt, "network share"},
      {"the disk says network, the facts say local", {root, "smbfs", Disk{"", "", true}}, true, "SMB network share"},
      {"the disk says network, no facts at all", {std::nullopt, "nfs", Disk{"", "", true}}, std::nullopt,
       "NFS network share"},
      {"a missing isLocal is not network", {Resources{}, "smbfs", std::nullopt}, std::nullopt, "disk"},
      {"Disk Image model, even removable and ejectable",
       {Resources{.isLocal = true, .isRemovable = true, .isEjectable = true}, "ext4", Disk{"Disk Image", "USB", false}},
       std::nullopt, "disk image"},
      {"Virtual Interface protocol", {removable, "ext4", Disk{"", "Virtual Interface", false}}, std::nullopt,
       "disk image"},
      {"disk image with no facts", {std::nullopt, "", Disk{"Disk Image", "", std::nullopt}}, std::nullopt,
       "disk image"},
      {"root, encrypted", {root, "ext4", Disk{"", "NVMe", false}}, true, "encrypted startup disk"},
      {"root, not encrypted", {root, "ext4", std::nullopt}, false, "startup disk"},
      {"root, not learnt yet", {root, "ext4", std::nullopt}, std::nullopt, "startup disk"},
      {"internal and removable", {Resources{.isInternal = true, .isLocal = true, .isRemovable = true}, "vfat",
                                  Disk{"", "USB", false}},
       std::nullopt, "internal disk"},
      {"removable USB", {removable, "vfat", Disk{"", "USB", false}}, std::nullopt, "USB drive"},
      {"ejectable USB", {ejectable, "exfat", Disk{"", "USB", false}}, std::nullopt, "USB drive"},
      {"Thunderbolt", {ejectable, "ext4", Disk{"", "Thunderbolt", false}}, std::nullopt, "Thunderbolt drive"},
      {"SATA", {removable, "ext4", Disk{"", "SATA", false}}, std::nullopt, "external drive"},
      {"SAS", {ejectable, "ext4", Disk{"", "SAS", false}}, std::nullopt, "external drive"},
      {"no protocol", {ejectable, "ext4", Disk{}}, std::nullopt, "external drive"},
      {"no disk description", {ejectable, "ext4", std::nullopt}, std::nullopt, "external drive"},
      {"local, nothing else known", {local, "tmpfs", std::nullopt}, std::nullopt, "disk"},
      {"nothing readable", {std::nullopt, "", std::nullopt}, true, "disk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VolumeIdentity::describe(c.inputs, c.encrypted), c.kind) << c.what;
  }
}

// A laptop: the startup disk is ext4 on LVM on LUKS on NVMe, /home is
// btrfs on the same mapping; USB sticks, a card reader on an internal USB
// header, an SD card, a Thunderbolt disk, disk images, network shares and
// memory file systems.
class VolumeIdentityMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The encryption answer is static, so one learnt by an earlier test would otherwise decide
    // what "/" is called here.
    VolumeIdentity::forgetFileVault();
    // Spaces and backslashes are written as octal escapes in this table, so /mnt/my\040ram is the
    // mount point "/mnt/my ram" that the cases ask for. /home carries device 0:35, which belongs
    // to no block device, so its disk has to be found through the source name
    // /dev/mapper/luks-1f2e.
    tree.mountinfo(
        "22 1 0:21 / /proc rw - proc proc rw\n"
        "28 1 253:1 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
        "29 28 0:35 /@home /home rw shared:2 - btrfs /dev/mapper/luks-1f2e rw,subvol=/@home\n"
        "30 28 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
        "31 28 0:40 / /tmp rw - tmpfs tmpfs rw\n"
        "32 28 0:41 / /mnt/my\\040ram rw - tmpfs ram rw\n"
        "40 28 8:17 / /media/ana/KINGSTON\\040USB rw - vfat /dev/sdb1 rw\n"
        "41 28 8:33 / /media/ana/STICK rw - exfat /dev/sdc1 rw\n"
        "42 28 8:49 / /media/ana/CARD rw - vfat /dev/sdd1 rw\n"
        "43 28 179:1 / /media/ana/SD rw - exfat /dev/mmcblk0p1 rw\n"
        "44 28 259:9 / /media/ana/TB rw - ext4 /dev/nvme1n1p1 rw\n"
        "45 28 8:1 / /data rw - xfs /dev/sda1 rw\n"
        "50 28 7:0 / /snap/core/123 ro - squashfs /dev/loop0 ro\n"
        "51 28 253:2 / /media/ana/vault rw - ext4 /dev/mapper/vault rw\n"
        "52 28 43:0 / /mnt/nbd rw - ext4 /dev/nbd0 rw\n"
        "60 28 0:60 / /mnt/nas rw - cifs //nas/Team\\040Share rw\n"
        "61 28 0:61 / /mnt/nas3 rw - smb3 //nas/backup rw\n"
        "62 28 0:62 / /mnt/nfs rw - nfs4 server:/export rw\n"
        "63 28 0:63 / /mnt/dav rw - fuse.davfs2 https://dav.example/ rw\n"
        "64 28 0:64 / /mnt/afp rw - fuse.afpfs afpfs rw\n"
        "65 28 0:65 / /mnt/ssh rw - fuse.sshfs ana@host: rw\n"
        "66 28 0:66 / /mnt/c rw - 9p C:\\134 rw\n"
        "67 28 0:67 / /mnt/ceph rw - ceph 10.0.0.1:/ rw\n");
    tree.plantLaptop();

    // Makes /proc and /sys be read below the scratch directory, so the real machine's mounts do
    // not reach the results.
    sources.systemRoot = scratch.path();
    // A path without an entry in `kernel` answers nullopt, as if the query had failed. The map is
    // read on each call.
    sources.pathFileSystem = [this](const std::string& path) -> std::optional<PathFileSystem> {
      const auto found = kernel.find(path);
      if (found == kernel.end()) return std::nullopt;
      return found->second;
    };
    VolumeIdentity::setSources(sources);
  }
  void TearDown() override {
    // The installed sources hold a lambda that refers to this fixture, so they are replaced before
    // the fixture is destroyed.
    VolumeIdentity::setSources({});
    VolumeIdentity::forgetFileVault();
  }

  // Primes and delivers the probe's answer, as the main thread would.
  void prime() {
    bool done = false;
    VolumeIdentity::primeFileVault(main, [&] { done = true; });
    const auto deadline = std::chrono::steady_clock::now() + testing::kWaitLimit;
    // The probe answers from another thread, so this polls until its task is queued. The deadline
    // turns a probe that never answers into a failed expectation below instead of a hang.
    while (main->pending() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Exactly one delivery is expected, even if other callers are waiting. It also means prime()
    // must not be used once the answer is known: nothing would be queued, and the loop above would
    // wait out its limit.
    EXPECT_EQ(main->drain(), 1);
    EXPECT_TRUE(done);
  }

  testing::ScratchDir scratch;
  // Built from scratch's path, so it has to stay declared after it.
  testing::SystemTree tree{scratch.path()};
  VolumeIdentity::Sources sources;
  // What statfs and stat answer (type number, device) for a path.
  std::map<std::string, PathFileSystem> kernel = {
      {"/mnt/nas", {0xFF534D42, 0, 60}},     {"/mnt/nas3", {0xFE534D42, 0, 61}},
      {"/mnt/nfs", {0x6969, 0, 62}},         {"/mnt/ssh", {0x65735546, 0, 65}},
      {"/mnt/c", {0x01021997, 0, 66}},       {"/snap/core/123", {0x73717368, 7, 0}},
      {"/mnt/nbd", {0xEF53, 43, 0}},         {"/tmp", {0x01021994, 0, 40}},
      {"/media/ana/STICK", {0x2011BAB0, 8, 33}},
  };
  // Queued work runs only when a test calls drain(), which lets the tests look at the state
  // between the probe's answer and its delivery.
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
};

TEST_F(VolumeIdentityMachine, DescribesEachMountFromWhateverCanBeRead) {
  struct Case {
    const char* path;
    const char* everything;  // all sources readable
    const char* noSys;       // /sys cannot be read
    const char* noProc;      // the mount table cannot be read
  };
  // The columns show which source each answer rests on. /mnt/nbd and /snap/core/123 keep their
  // names without the mount table, as the map gives their device, but become "disk" without /sys.
  // /mnt/ssh has a map entry too, yet without the table it is a "disk", because only the table
  // names its type as fuse.sshfs. The photos folder below the stick checks that a path inside a
  // mount gets the answer of that mount.
  const Case cases[] = {
      {"/", "startup disk", "startup disk", "disk"},
      {"/home", "internal disk", "disk", "disk"},
      {"/boot/efi", "internal disk", "disk", "disk"},
      {"/data", "internal disk", "disk", "disk"},
      {"/media/ana/KINGSTON USB", "USB drive", "disk", "disk"},
      {"/media/ana/KINGSTON USB/photos", "USB drive", "disk", "disk"},
      {"/media/ana/STICK", "USB drive", "disk", "disk"},
      {"/media/ana/CARD", "internal disk", "disk", "disk"},
      {"/media/ana/SD", "external drive", "disk", "disk"},
      {"/media/ana/TB", "Thunderbolt drive", "disk", "disk"},
      {"/snap/core/123", "disk image", "disk", "disk image"},
      {"/media/ana/vault", "disk image", "disk", "disk"},
      {"/mnt/nbd", "network share", "disk", "network share"},
      {"/mnt/nas", "SMB network share", "SMB network share", "SMB network share"},
      {"/mnt/nas3", "SMB network share", "SMB network share", "SMB network share"},
      {"/mnt/nfs", "NFS network share", "NFS network share", "NFS network share"},
      {"/mnt/dav", "WebDAV share", "WebDAV share", "disk"},
      {"/mnt/afp", "AFP network share", "AFP network share", "disk"},
      {"/mnt/ssh", "network share", "network share", "disk"},
      {"/mnt/c", "network share", "network share", "network share"},
      {"/mnt/ceph", "network share", "network share", "disk"},
      {"/tmp", "disk", "disk", "disk"},
      {"/mnt/my ram", "disk", "disk", "disk"},
      {"/proc", "disk", "disk", "disk"},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeIdentity::kind(c.path), c.everything) << c.path;

  // The table is saved so it can be put back after the round without /proc. /sys goes last because
  // nothing restores it, and its round needs the mount table readable again.
  const std::string table = testing::readText(scratch / "proc/self/mountinfo");
  std::filesystem::remove_all(scratch / "proc");
  for (const Case& c : cases) EXPECT_EQ(VolumeIdentity::kind(c.path), c.noProc) << "no /proc: " << c.path;

  tree.mountinfo(table);
  std::filesystem::remove_all(scratch / "sys");
  for (const Case& c : cases) EXPECT_EQ(VolumeIdentity::kind(c.path), c.noSys) << "no /sys: " << c.path;
}

TEST_F(VolumeIdentityMachine, TheEncryptedStartupDiskIsNamedOnceLearntAndStaysLearnt) {
  // No value means not learnt yet, which differs from false; in both cases "/" is called "startup
  // disk".
  EXPECT_EQ(VolumeIdentity::fileVaultOn(), std::nullopt);
  EXPECT_EQ(VolumeIdentity::kind("/"), "startup disk") << "before priming";
  prime();
  EXPECT_EQ(VolumeIdentity::fileVaultOn(), true);
  EXPECT_EQ(VolumeIdentity::kind("/"), "encrypted startup disk");
  EXPECT_EQ(VolumeIdentity::kind("/home"), "internal disk") << "only the startup volume is named encrypted";

  // Learnt once per run: priming again answers at once and probes nothing,
  // even though the mapping is gone now.
  tree.file("/sys/devices/virtual/block/dm-0/dm/uuid", "LVM-plain\n");
  // Asks the sources directly, past the stored answer. It shows the planted tree now describes an
  // unencrypted disk, so the "encrypted startup disk" expected at the end can only come from what
  // was learnt before.
  EXPECT_FALSE(VolumeIdentity::startupDiskEncrypted(sources));
  bool done = false;
  // Here the callback runs inside the call, without a drain, and an empty queue shows that no
  // second probe was started.
  VolumeIdentity::primeFileVault(main, [&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(main->pending(), 0u);
  EXPECT_EQ(VolumeIdentity::kind("/"), "encrypted startup disk");
}

TEST_F(VolumeIdentityMachine, CallsWhileTheProbeRunsShareItsAnswer) {
  int done = 0;
  VolumeIdentity::primeFileVault(main, [&] { ++done; });
  VolumeIdentity::primeFileVault(main, [&] { ++done; });
  // A call without a callback is allowed and joins the same probe.
  VolumeIdentity::primeFileVault(main);
  EXPECT_EQ(done, 0) << "nothing is known before the answer is delivered";
  // Adds a fourth call with its own callback and expects a single delivery, so that one task must
  // also run the two callbacks waiting from above. `done` becomes 2 because the helper counts its
  // own separately.
  prime();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(VolumeIdentity::fileVaultOn(), true);
}

// A probe that finds no mount table or no line for "/" still ends with the definite answer false,
// not with no value, so the question counts as settled. The mapping case shows that a device
// mapper disk is not taken as encrypted just for being one: its identifier has to say so.
TEST_F(VolumeIdentityMachine, PlainOrUnreadableStartupDisksAreNotEncrypted) {
  struct Case {
    const char* what;
    const char* rootLine;  // nullptr: no mount table
  };
  const Case cases[] = {
      {"ext4 on a SATA partition", "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"},
      {"btrfs by its mapping name, LVM only", "28 1 0:30 / / rw - btrfs /dev/mapper/vg-plain rw\n"},
      {"overlay in a container", "28 1 0:50 / / rw - overlay overlay rw\n"},
      {"no line for /", "30 1 8:1 / /data rw - ext4 /dev/sda1 rw\n"},
      {"no mount table", nullptr},
  };
  // Planted once for the btrfs case. That line has device 0:30, so the mapping must be found by
  // the name vg-plain.
  tree.mapping(3, "253:3", "vg-plain", "LVM-plain", {"sda1"});
  for (const Case& c : cases) {
    if (c.rootLine) {
      tree.mountinfo(c.rootLine);
    } else {
      // Works as the last case only because the line after the loop writes a table again; a case
      // with a rootLine would do the same.
      std::filesystem::remove_all(scratch / "proc");
    }
    // Without this the answer from the previous case would be kept, and prime() would find nothing
    // to deliver.
    VolumeIdentity::forgetFileVault();
    prime();
    EXPECT_EQ(VolumeIdentity::fileVaultOn(), false) << c.what;
  }
  // The counterpart to the cases above: the same kind of btrfs line, but its source is the LUKS
  // mapping from the planted laptop. It calls the check directly, so the stored false from the
  // last case plays no part.
  tree.mountinfo("28 1 0:30 / / rw - btrfs /dev/mapper/luks-1f2e rw\n");
  EXPECT_TRUE(VolumeIdentity::startupDiskEncrypted(sources)) << "btrfs straight on the LUKS mapping";
}

}  // namespace
}  // namespace tw
