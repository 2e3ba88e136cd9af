#include "Platform/FileSystemIdentity.hpp"

#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw::platform {
namespace {

// Capabilities that let a thread read, write, chown or chmod files the
// user could not; the kernel drops most of them itself when the fsuid
// leaves 0, but not under every securebits setting.
constexpr uint64_t kFileCapabilities = (uint64_t{1} << CAP_CHOWN) | (uint64_t{1} << CAP_DAC_OVERRIDE) |
                                       (uint64_t{1} << CAP_DAC_READ_SEARCH) | (uint64_t{1} << CAP_FOWNER) |
                                       (uint64_t{1} << CAP_FSETID) | (uint64_t{1} << CAP_LINUX_IMMUTABLE) |
                                       (uint64_t{1} << CAP_MKNOD) | (uint64_t{1} << CAP_MAC_OVERRIDE);

bool readCapabilities(__user_cap_data_struct (&data)[2]) noexcept {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool writeCapabilities(__user_cap_data_struct (&data)[2]) noexcept {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// setfsuid and setfsgid answer the previous id, never an error; asking
// again with an impossible id reads the current one.
uid_t currentFsuid() noexcept { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t currentFsgid() noexcept { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

}  // namespace

uid_t currentFileSystemUser() noexcept { return currentFsuid(); }

FileSystemIdentity::FileSystemIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) noexcept {
  previousUid_ = currentFsuid();
  previousGid_ = currentFsgid();

  // Read while the file-system ids are still the thread's own: see the
  // header for what the kernel does to the set once they change.
  __user_cap_data_struct caps[2] = {};
  if (!readCapabilities(caps)) return;
  previousEffective_[0] = caps[0].effective;
  previousEffective_[1] = caps[1].effective;
  capabilitiesSaved_ = true;

  const int count = ::getgroups(0, nullptr);
  if (count < 0) return;
  try {
    previousGroups_.resize(static_cast<size_t>(count));
  } catch (...) {
    return;
  }
  if (::getgroups(count, previousGroups_.data()) != count) return;
  if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return;
  groupsSaved_ = true;

  ::setfsgid(gid);
  if (currentFsgid() != gid) return;
  ::setfsuid(uid);
  if (currentFsuid() != uid) return;

  if (!readCapabilities(caps)) return;
  caps[0].effective &= ~static_cast<uint32_t>(kFileCapabilities);
  caps[1].effective &= ~static_cast<uint32_t>(kFileCapabilities >> 32);
  if (!writeCapabilities(caps)) return;
  taken_ = true;
}

FileSystemIdentity::~FileSystemIdentity() {
  // The fsuid goes back first: when it returns to 0 the kernel restores
  // the capabilities it had dropped, and the set saved before any change
  // is put back after.
  ::setfsuid(previousUid_);
  ::setfsgid(previousGid_);
  if (capabilitiesSaved_) {
    __user_cap_data_struct caps[2] = {};
    if (readCapabilities(caps)) {
      caps[0].effective = previousEffective_[0];
      caps[1].effective = previousEffective_[1];
      writeCapabilities(caps);
    }
  }
  if (groupsSaved_) ::syscall(SYS_setgroups, previousGroups_.size(), previousGroups_.data());
}

}  // namespace tw::platform
