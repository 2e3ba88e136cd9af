/*
 * Decides whether a peer may connect, trying the plain id comparisons first, then logind, and the
 * group and password databases last.
 */
#include "helperd/PeerPolicy.hpp"

#include <systemd/sd-login.h>

#include <algorithm>
#include <array>

namespace tw::helperd {

std::optional<uid_t> consoleUser() {
  uid_t uid = 0;
  if (::sd_seat_get_active("seat0", nullptr, &uid) < 0) return std::nullopt;
  return uid;
}

std::optional<gid_t> administratorGroup(const DaemonSettings& settings) {
  // A configured group that does not exist gives nothing; the usual names are not tried in its
  // place.
  if (settings.adminGroup) return lookUpGroup(*settings.adminGroup);
  // Debian and Ubuntu call it sudo, Fedora, Arch and SUSE wheel; admin is
  // what older Ubuntu releases used.
  for (const char* name : std::array{"sudo", "wheel", "admin"}) {
    // The first name that exists decides, even if the peer belongs to a later one.
    if (auto gid = lookUpGroup(name)) return gid;
  }
  return std::nullopt;
}

bool peerAllowed(const PeerCredentials& peer, const DaemonSettings& settings) {
  if (peer.uid == 0) return true;
  if (settings.allowedUID && *settings.allowedUID == peer.uid) return true;
  if (const auto console = consoleUser(); console && *console == peer.uid) return true;
  const auto admin = administratorGroup(settings);
  if (!admin) return false;
  // A match here saves reading the account and its group list.
  if (peer.gid == *admin) return true;
  const auto account = lookUpAccount(peer.uid);
  return account && std::find(account->groups.begin(), account->groups.end(), *admin) != account->groups.end();
}

}  // namespace tw::helperd
