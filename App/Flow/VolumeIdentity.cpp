/*
 * Turns what the mount table, the path's file-system number and the block device say about a
 * volume into a short phrase. kind() collects the facts through inputs() and words them through
 * describe(), which reads nothing but its arguments. Apart from that, primeFileVault() finds out
 * on a detached thread whether the root file system is encrypted and publishes the answer in an
 * atomic that kind() reads without waiting. stateLock covers the installed sources, the probing
 * flag and the queued callbacks; probing and callbacks run outside it.
 */
#include "App/Flow/VolumeIdentity.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "App/Platform/BlockDevice.hpp"

namespace tw {
namespace {

std::mutex stateLock;
VolumeIdentity::Sources installedSources;           // guarded by stateLock
bool probing = false;                               // guarded by stateLock
std::vector<std::function<void()>> waitingForProbe;  // guarded by stateLock
// -1 until learnt, then 0 or 1; read by kind() on any thread.
std::atomic<int> fileVaultState{-1};

// Hands out a copy, so the slow reads happen without the lock and a later setSources() does not
// change the sources halfway through.
VolumeIdentity::Sources currentSources() {
  std::lock_guard<std::mutex> guard(stateLock);
  return installedSources;
}

bool isTrue(const std::optional<bool>& value) { return value.has_value() && *value; }
// Not the negation of isTrue(): both answer false for an empty value. describe() relies on this to
// keep a volume of unknown locality out of its network branch.
bool isFalse(const std::optional<bool>& value) { return value.has_value() && !*value; }

// Kernel type names of file systems whose files live on another machine.
bool isNetworkType(std::string_view type) {
  // Compared whole and with kernel names, so test a type before ruleTypeName() translates it:
  // "davfs" is listed, "webdav" is not.
  static constexpr std::string_view kNetwork[] = {
      "cifs", "smb3", "smb", "smbfs", "nfs", "nfs4", "davfs", "fuse.davfs2", "afpfs", "fuse.afpfs", "sshfs",
      "fuse.sshfs", "9p", "ceph", "fuse.ceph", "glusterfs", "fuse.glusterfs", "afs", "coda",
  };
  return std::find(std::begin(kNetwork), std::end(kNetwork), type) != std::end(kNetwork);
}

// The name the description rules use for a kernel type name.
std::string ruleTypeName(const std::string& type) {
  if (type == "cifs" || type == "smb3" || type == "smb") return "smbfs";
  if (type == "nfs4") return "nfs";
  if (type == "davfs" || type == "fuse.davfs2") return "webdav";
  if (type == "fuse.afpfs") return "afpfs";
  // Other names pass through unchanged; a network type among them, such as "sshfs", ends as plain
  // "network share" in describe().
  return type;
}

// The kernel type name for statfs's type number. Only network file
// systems are named: the name matters only for them, and FUSE's one number
// hides which FUSE file system it is.
std::string typeNameOfMagic(int64_t magic) {
  static constexpr std::pair<uint32_t, std::string_view> kMagic[] = {
      {0x6969, "nfs"},          {0x517B, "smb"},  {0xFF534D42, "cifs"}, {0xFE534D42, "smb3"},
      {0x73757245, "coda"},     {0x5346414F, "afs"}, {0x6B414653, "afs"}, {0x01021997, "9p"},
      {0x00C36400, "ceph"},
  };
  for (const auto& [number, name] : kMagic) {
    // Only the low 32 bits count: a number with its top bit set, such as 0xFF534D42, may arrive
    // sign-extended as a negative int64_t.
    if (static_cast<uint32_t>(magic) == number) return std::string(name);
  }
  return "";
}

std::string protocolOf(const BlockDeviceFacts& facts) {
  // Order matters: a loop device counts as an image whatever bus lies below it, and a disk on the
  // usb bus stays "USB" even when its thunderbolt flag is set.
  if (facts.diskImage) return "Virtual Interface";
  if (facts.bus == "usb") return "USB";
  if (facts.thunderbolt) return "Thunderbolt";
  static constexpr std::pair<std::string_view, std::string_view> kBus[] = {
      {"ata", "SATA"}, {"nvme", "NVMe"}, {"scsi", "SCSI"}, {"mmc", "Secure Digital"},
      {"virtio", "VirtIO"}, {"ieee1394", "FireWire"},
  };
  for (const auto& [bus, protocol] : kBus) {
    if (facts.bus == bus) return std::string(protocol);
  }
  return "";
}

std::optional<BlockDeviceFacts> deviceOf(const BlockDevices& devices, const MountEntry* mount,
                                         const std::optional<PathFileSystem>& kernel) {
  // Major 0 marks a file system without a block device number of its own. Some of these, btrfs for
  // one, still sit on a disk, so the mount's source node is looked up instead. The kernel's answer
  // counts only when there is no mount entry, and with major 0 it leads nowhere, as it carries no
  // source to try.
  if (mount) return mount->major != 0 ? devices.byNumber(mount->major, mount->minor) : devices.byNode(mount->source);
  if (kernel && kernel->major != 0) return devices.byNumber(kernel->major, kernel->minor);
  return std::nullopt;
}

}  // namespace

VolumeIdentity::Inputs VolumeIdentity::inputs(const std::string& volumePath, const Sources& sources) {
  const std::optional<MountTable> table = MountTable::read(sources.systemRoot);
  const MountEntry* mount = table ? table->holding(volumePath) : nullptr;
  const std::optional<PathFileSystem> kernel =
      sources.pathFileSystem ? sources.pathFileSystem(volumePath) : pathFileSystem(volumePath);
  const std::optional<BlockDeviceFacts> device = deviceOf(BlockDevices(sources.systemRoot), mount, kernel);
  const std::string kernelType = kernel ? typeNameOfMagic(kernel->magic) : "";

  Inputs out;
  out.fileSystemType = ruleTypeName(mount ? mount->type : kernelType);
  if (mount) {
    Resources& facts = out.resources.emplace();
    // Tested on the untranslated mount type. This is what catches FUSE network mounts, for which
    // typeNameOfMagic() answers an empty name.
    facts.isLocal = !isNetworkType(mount->type);
    facts.isRootFileSystem = mount->mountPoint == "/";
    if (device) {
      facts.isInternal = device->isInternal();
      facts.isRemovable = device->mediaRemovable;
      facts.isEjectable = device->isEjectable();
    }
  }
  if (device) {
    out.disk = Disk{device->diskImage ? "Disk Image" : device->model, protocolOf(*device), device->networkBacked};
  } else if (isNetworkType(kernelType)) {
    // No device, but the type number names a network file system: a Disk with only the network
    // answer lets describe() say so even without a mount entry.
    out.disk = Disk{"", "", true};
  }
  return out;
}

std::string VolumeIdentity::describe(const Inputs& inputs, std::optional<bool> fileVaultOn) {
  const Resources* facts = inputs.resources ? &*inputs.resources : nullptr;
  const Disk* disk = inputs.disk ? &*inputs.disk : nullptr;
  // Either witness is enough. This comes first so that a network file system mounted at "/" is
  // called a share, not a startup disk.
  if ((disk && isTrue(disk->network)) || (facts && isFalse(facts->isLocal))) {
    const std::string& type = inputs.fileSystemType;
    if (type == "smbfs") return "SMB network share";
    if (type == "afpfs") return "AFP network share";
    if (type == "nfs") return "NFS network share";
    if (type == "webdav") return "WebDAV share";
    return "network share";
  }
  if (disk && (disk->model == "Disk Image" || disk->protocol == "Virtual Interface")) return "disk image";
  // Tested before the internal rule, which would otherwise claim most startup disks. An unknown
  // encryption state reads as not encrypted.
  if (facts && isTrue(facts->isRootFileSystem)) return isTrue(fileVaultOn) ? "encrypted startup disk" : "startup disk";
  if (facts && isTrue(facts->isInternal)) return "internal disk";
  if (facts && (isTrue(facts->isRemovable) || isTrue(facts->isEjectable))) {
    // inputs() sets the removable answers only along with a disk, but describe() also accepts
    // facts built by hand without one.
    const std::string protocol = disk ? disk->protocol : "";
    if (protocol == "USB") return "USB drive";
    if (protocol == "Thunderbolt") return "Thunderbolt drive";
    return "external drive";
  }
  return "disk";
}

std::string VolumeIdentity::kind(const std::string& volumePath) {
  return describe(inputs(volumePath, currentSources()), fileVaultOn());
}

bool VolumeIdentity::startupDiskEncrypted(const Sources& sources) {
  const std::optional<MountTable> table = MountTable::read(sources.systemRoot);
  const MountEntry* root = table ? table->holding("/") : nullptr;
  if (!root || root->mountPoint != "/") return false;
  // The last argument is read only without a mount entry, and root is set here.
  const std::optional<BlockDeviceFacts> device = deviceOf(BlockDevices(sources.systemRoot), root, std::nullopt);
  return device && device->encrypted;
}

std::optional<bool> VolumeIdentity::fileVaultOn() {
  // Loaded once, so both tests below see the same value even if the probe finishes in between.
  const int state = fileVaultState.load();
  return state < 0 ? std::nullopt : std::optional<bool>(state == 1);
}

void VolumeIdentity::primeFileVault(std::shared_ptr<MainExecutor> main, std::function<void()> done) {
  Sources sources;
  bool known = false;
  {
    // The state check and the queueing share one lock with the step that stores the answer and
    // empties the queue. A callback is therefore either queued in time to be run or finds the
    // state known; none is left behind.
    std::lock_guard<std::mutex> guard(stateLock);
    known = fileVaultState.load() >= 0;
    if (!known) {
      if (done) waitingForProbe.push_back(std::move(done));
      if (probing) return;
      probing = true;
      sources = installedSources;
    }
  }
  if (known) {
    // Still intact, since it is moved from only when the state is unknown, and called after the
    // lock is released.
    if (done) done();
    return;
  }
  // A handful of small reads of kernel files; its own thread keeps even
  // those off the main one.
  std::thread([main = std::move(main), sources = std::move(sources)] {
    const bool encrypted = startupDiskEncrypted(sources);
    main->post([encrypted] {
      std::vector<std::function<void()>> waiting;
      {
        std::lock_guard<std::mutex> guard(stateLock);
        int unknown = -1;
        // Replaces only -1, so an answer already stored stays. A failed read arrives here as false
        // and is kept as "not encrypted".
        fileVaultState.compare_exchange_strong(unknown, encrypted ? 1 : 0);
        probing = false;
        waiting.swap(waitingForProbe);
      }
      // Run from a local list with the lock released: a callback may call kind() or
      // primeFileVault(), and both lock the non-recursive mutex.
      for (const std::function<void()>& next : waiting) next();
    });
  }).detach();
}

void VolumeIdentity::setSources(Sources sources) {
  std::lock_guard<std::mutex> guard(stateLock);
  // A probe already running keeps the copy it took at its start.
  installedSources = std::move(sources);
}

void VolumeIdentity::forgetFileVault() { fileVaultState.store(-1); }

}  // namespace tw
