/*
 * Asks the kernel who is connected, and the account databases which groups a user has and which id
 * a group name stands for. The group lookups cannot know beforehand how much room an answer needs,
 * so they retry with larger buffers up to a fixed bound.
 */
#include "helperd/PeerAccount.hpp"

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Platform/AccountDatabase.hpp"

namespace tw::helperd {
namespace {

size_t initialBufferSize(int sysconfName) {
  const long hint = ::sysconf(sysconfName);
  // sysconf gives -1 when it has no suggestion.
  return hint > 0 ? static_cast<size_t>(hint) : 16384;
}

// Entries with very long member lists need more room than sysconf suggests.
constexpr size_t kMaxDatabaseBuffer = size_t{1} << 24;

// Starts with room for 64 groups. A list above 65536, or a failure that asks for no more room,
// leaves just the primary group.
std::vector<gid_t> groupsOf(const std::string& name, gid_t primary) {
  std::vector<gid_t> groups(64);
  for (;;) {
    int count = static_cast<int>(groups.size());
    const int found = ::getgrouplist(name.c_str(), primary, groups.data(), &count);
    if (found >= 0) {
      groups.resize(static_cast<size_t>(found));
      return groups;
    }
    // -1 says the list did not fit; count now holds the size it needs.
    if (count <= static_cast<int>(groups.size()) || count > 65536) return {primary};
    groups.resize(static_cast<size_t>(count));
  }
}

}  // namespace

std::optional<PeerCredentials> readPeerCredentials(int fd) noexcept {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  // A different size would mean that the structure was not filled as expected.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
  return PeerCredentials{peer.pid, peer.uid, peer.gid};
}

std::optional<UserAccount> lookUpAccount(uid_t uid) {
  std::optional<platform::AccountEntry> entry = platform::accountOf(uid);
  if (!entry) return std::nullopt;
  UserAccount account;
  account.name = std::move(entry->name);
  account.uid = entry->uid;
  account.gid = entry->group;
  account.home = std::move(entry->home);
  // getgrouplist goes by name, so an entry without one gets its primary group alone.
  account.groups = account.name.empty() ? std::vector<gid_t>{account.gid} : groupsOf(account.name, account.gid);
  return account;
}

std::optional<gid_t> lookUpGroup(const std::string& name) {
  std::vector<char> buffer(initialBufferSize(_SC_GETGR_R_SIZE_MAX));
  struct group entry {};
  struct group* found = nullptr;
  int rc = 0;
  while ((rc = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < kMaxDatabaseBuffer) {
    buffer.resize(buffer.size() * 2);
  }
  // An unknown name is not an error to getgrnam_r: it returns 0 and leaves `found` null.
  if (rc != 0 || found == nullptr) return std::nullopt;
  return found->gr_gid;
}

}  // namespace tw::helperd
