// What the daemon is told at start: its command line, its environment and
// who runs it. Read once before the first connection and never changed.
//
// Command line (anything else is ignored; for each option the first
// occurrence that has a following argument decides, later ones are
// ignored, and a value that does not parse leaves the default):
//   --allow-uid N        one further user id that may connect: an unsigned
//                        32-bit decimal number, optionally signed ("+7";
//                        "-0" is 0, any other negative number is refused).
//   --admin-group NAME   the group whose members count as administrators.
//                        Default: the first of "sudo", "wheel" and "admin"
//                        that the group database knows when a peer is checked.
//   --peer-timeout S     how long, in seconds (a decimal number above 0, at
//                        most 3600), the daemon waits for a peer's lock or
//                        for a peer to take a reply before giving that
//                        request up. Default 5.
// Environment: TARNWICK_HELPER_SOCKET replaces the socket path;
// TARNWICK_HELPER_SNAPSHOT names the snapshot in development runs only, and
// so does TARNWICK_HELPER_HOLD the step of a scan at which the daemon stops
// itself (SIGSTOP) until it is continued, for a test to act between two
// steps (see ScanRequest.hpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tw::helperd {

struct DaemonSettings {
  std::optional<uid_t> allowedUID;
  std::optional<std::string> adminGroup;
  std::chrono::milliseconds peerTimeout{5000};
  // A run without root rights, for development: no peer check, no home
  // rules, no change of identity.
  bool devMode = false;
  std::string socketPath;
  // $TARNWICK_HELPER_SNAPSHOT in development runs; never read as root.
  std::optional<std::string> devSnapshotPath;
  // $TARNWICK_HELPER_HOLD in development runs; never read as root.
  std::optional<std::string> devHoldAt;

  // `arguments` includes the program path, as argv does.
  static DaemonSettings fromCommandLine(const std::vector<std::string>& arguments);
};

// The user id an --allow-uid value names; nothing when it does not parse.
std::optional<uid_t> parseUserID(const std::string& text) noexcept;

}  // namespace tw::helperd
