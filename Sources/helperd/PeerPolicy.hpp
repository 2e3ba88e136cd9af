// Who may use the daemon: root; the user named by --allow-uid; the user of
// the active session on the machine's first seat (the person at the
// console, from systemd-logind); and members of the administrator group.
// Everyone else is turned away before a request is read.
#pragma once

#include <sys/types.h>

#include <optional>

#include "helperd/DaemonSettings.hpp"
#include "helperd/PeerAccount.hpp"

namespace tw::helperd {

// Tried in the order above; true at the first match. Group membership is
// the peer's group from its credentials and the groups the database gives
// its user.
bool peerAllowed(const PeerCredentials& peer, const DaemonSettings& settings);

// The user of the active session on seat0; nothing without logind, without
// a seat or without an active session.
std::optional<uid_t> consoleUser();

// The administrator group's id: the configured group, or the first of the
// usual names the database knows.
std::optional<gid_t> administratorGroup(const DaemonSettings& settings);

}  // namespace tw::helperd
