// Who is at the other end of a connection, and what the user database says
// about a user.
//
// readPeerCredentials asks the kernel (SO_PEERCRED) for the process id,
// user id and group id the peer had when it connected; nothing when the
// socket cannot tell. lookUpAccount reads the password database afresh at
// each call, so a user added or moved since the daemon started is seen.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::helperd {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<PeerCredentials> readPeerCredentials(int fd) noexcept;

struct UserAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;     // the primary group
  std::string home;  // may be empty
  // Every group the database gives the user (getgrouplist), the primary
  // group included.
  std::vector<gid_t> groups;
};

// The password entry of `uid` with its group list; nothing when the
// database has no entry.
std::optional<UserAccount> lookUpAccount(uid_t uid);

// The id of the group called `name`; nothing when the database has none.
std::optional<gid_t> lookUpGroup(const std::string& name);

}  // namespace tw::helperd
