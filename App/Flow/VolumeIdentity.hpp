// VolumeIdentity: the short lower-case description the start screen shows
// under a mounted volume's name ("startup disk", "USB drive", "SMB network
// share", ...). A volume is named by its path, as everywhere in the flow.
//
// Three sources, each of which may fail and then only takes information
// away:
//  - the volume's facts (Resources): whether its file system is local and
//    whether it is the one at "/" come from the mount table; whether it is
//    internal, removable or ejectable from the block device under it. No
//    mount-table line for the path: no facts at all. A line but no block
//    device (tmpfs, network file systems, an unreadable /sys): the three
//    device answers are missing.
//  - the file-system type name: the mount table's, else the name statfs's
//    type number stands for, else empty. Linux names are turned into the
//    names the rules below know: "smbfs" (cifs, smb3), "nfs" (nfs, nfs4),
//    "webdav" (davfs, fuse.davfs2), "afpfs" (fuse.afpfs).
//  - the disk's description (Disk): the model and protocol of the disk at
//    the bottom of the device stack ("Disk Image" and "Virtual Interface"
//    when a loop device lies in it), and whether the volume is reached over
//    the network (statfs names a network file system, or the disk is a
//    network block device). No block device and no network answer: none.
//
// describe(), first match wins:
//  1. network (the disk says so, or the facts say not local), by type:
//     "SMB network share", "AFP network share", "NFS network share",
//     "WebDAV share", else "network share";
//  2. a disk image: "disk image";
//  3. at "/": "encrypted startup disk" when the startup disk is known to be
//     encrypted, else "startup disk" (also before that is known);
//  4. internal: "internal disk";
//  5. removable or ejectable, by protocol: "USB drive", "Thunderbolt drive",
//     else "external drive";
//  6. "disk".
// A missing answer never matches either way. A volume on a block device
// is internal when it hangs on a port the machine marks as hard-wired (an
// internal USB card reader, removable medium or not), or when it is
// neither USB nor behind a Thunderbolt port and its medium is fixed.
// Memory and kernel file systems (tmpfs, proc) have no device and end as
// "disk", unless mounted at "/".
//
// kind() gathers afresh on every call, from any thread; it keeps no cache.
//
// primeFileVault() learns once per run whether the startup disk sits on a
// dm-crypt (LUKS) mapping, on a thread of its own, and keeps the first
// answer for the rest of the run; kind() reads it without waiting, so a
// call before it is learnt says "startup disk". There is no app sandbox on
// Linux that would hide the answer, so the probe always runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Platform/MountTable.hpp"
#include "App/Support/MainExecutor.hpp"

namespace tw {

class VolumeIdentity final {
 public:
  VolumeIdentity() = delete;

  struct Resources {
    std::optional<bool> isInternal;
    std::optional<bool> isLocal;
    std::optional<bool> isRemovable;
    std::optional<bool> isEjectable;
    std::optional<bool> isRootFileSystem;
    friend bool operator==(const Resources&, const Resources&) = default;
  };
  struct Disk {
    std::string model;     // empty when unknown
    std::string protocol;  // "USB", "Thunderbolt", "SATA", ...; empty when unknown
    std::optional<bool> network;
    friend bool operator==(const Disk&, const Disk&) = default;
  };
  struct Inputs {
    std::optional<Resources> resources;
    std::string fileSystemType;
    std::optional<Disk> disk;
  };

  // Where the facts are read. Empty members mean the running system.
  struct Sources {
    std::string systemRoot;  // prefix of /proc, /sys and /run
    std::function<std::optional<PathFileSystem>(const std::string& path)> pathFileSystem;
  };

  // The description of the volume mounted at `volumePath`. Never fails.
  static std::string kind(const std::string& volumePath);

  // Main thread. Learns the startup disk's encryption unless known; `done`
  // runs on `main` once it is known (at once when it already is). A call
  // while the probe runs waits for that probe instead of starting one.
  static void primeFileVault(std::shared_ptr<MainExecutor> main, std::function<void()> done = {});
  // Nothing until learnt.
  static std::optional<bool> fileVaultOn();

  static Inputs inputs(const std::string& volumePath, const Sources& sources);
  static std::string describe(const Inputs& inputs, std::optional<bool> fileVaultOn);
  // Whether the file system at "/" sits on a dm-crypt mapping; false when
  // the mount table or the device cannot be read.
  static bool startupDiskEncrypted(const Sources& sources);

  // For tests: where kind() and the probe read from now on, and forgetting
  // what the probe learnt (never while a probe runs).
  static void setSources(Sources sources);
  static void forgetFileVault();
};

}  // namespace tw
