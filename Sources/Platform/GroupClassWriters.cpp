#include "Platform/GroupClassWriters.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {
namespace {

// The access ACL as the kernel stores it: a little-endian header holding
// the version, then one entry of tag, permissions and id per line of it.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
constexpr size_t kHeaderBytes = 4;
constexpr size_t kEntryBytes = 8;
constexpr uint16_t kNamedUser = 0x02;
constexpr uint16_t kOwningGroup = 0x04;
constexpr uint16_t kNamedGroup = 0x08;
constexpr uint16_t kWrite = 0x02;

uint32_t littleEndian(const unsigned char* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// The access ACL of the file open on `fd`: empty when it has none; nothing
// when it cannot be read.
std::optional<std::vector<unsigned char>> accessAcl(int fd) {
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  std::vector<unsigned char> acl;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::getxattr(name.c_str(), kAccessAcl, nullptr, 0);
    if (size < 0) break;
    acl.resize(static_cast<size_t>(size));
    const ssize_t read = ::getxattr(name.c_str(), kAccessAcl, acl.data(), acl.size());
    if (read >= 0) {
      acl.resize(static_cast<size_t>(read));
      return acl;
    }
    if (errno != ERANGE) break;  // grown since it was measured: measured again
  }
  if (errno == ENODATA || errno == EOPNOTSUPP) return std::vector<unsigned char>();
  return std::nullopt;
}

}  // namespace

GroupClassWriters groupClassWriters(int fd, const struct stat& st, uid_t user) {
  if ((st.st_mode & S_IWGRP) == 0) return GroupClassWriters::none;
  const std::optional<std::vector<unsigned char>> acl = accessAcl(fd);
  if (!acl) return GroupClassWriters::others;
  if (acl->empty()) return GroupClassWriters::owningGroup;
  if (acl->size() < kHeaderBytes || (acl->size() - kHeaderBytes) % kEntryBytes != 0 ||
      littleEndian(acl->data(), 4) != kAclVersion) {
    return GroupClassWriters::others;
  }
  bool owningGroup = false;
  for (size_t at = kHeaderBytes; at < acl->size(); at += kEntryBytes) {
    const unsigned char* entry = acl->data() + at;
    const auto tag = static_cast<uint16_t>(littleEndian(entry, 2));
    const auto permissions = static_cast<uint16_t>(littleEndian(entry + 2, 2));
    const auto id = littleEndian(entry + 4, 4);
    if ((permissions & kWrite) == 0) continue;
    if (tag == kOwningGroup || (tag == kNamedGroup && id == st.st_gid)) {
      owningGroup = true;
    } else if (tag == kNamedGroup || (tag == kNamedUser && id != 0 && id != st.st_uid && id != user)) {
      return GroupClassWriters::others;
    }
  }
  return owningGroup ? GroupClassWriters::owningGroup : GroupClassWriters::none;
}

}  // namespace tw::platform
