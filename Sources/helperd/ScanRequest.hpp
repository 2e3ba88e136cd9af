// One "scan" request: walk the tree as root, stream the counters, write the
// snapshot into the requesting user's data folder, hand it over beside the
// user's snapshot (HelperWire::handedOverPath; the user's snapshot itself
// is never replaced here), and end with one "done" line naming that file,
// or one {"err": text} line.
//
// Lines, in order: {"p": [files, bytes, dirs]} every 1/30 s while the walk
// runs; one more with the final counters; the phase walkDone (1 of 1, with
// the walk's seconds); the snapshot writer's latest progress every 1/30 s
// while it runs and once more when it ends (snapshotDirectories ...
// snapshotDirectoryIndex, no seconds); snapshotReady (1 of 1, with the
// snapshot's seconds); then {"done": {...}}. A peer that goes away during
// the walk cancels it: {"done": {"cancelled": true}} is attempted and no
// snapshot is written. Once the walk is done, a peer that has closed the
// connection abandons the scan at the next of three checks, before the
// write, right before the rename (under the replacement lock) and right
// after it: the same line is attempted, and the temporary file, or the
// handed-over file while its name still holds it, is removed. A peer that
// closes after the last check leaves the handed-over file for the next
// scan to replace. Whichever check it meets, the user's snapshot stays as
// it was.
//
// Development runs only: with $TARNWICK_HELPER_HOLD set to "walked" (the
// walkDone line sent, before the first check), "written" (the file
// written, before the second) or "renamed" (the file handed over, before
// the last), the daemon stops itself (SIGSTOP) at that step until it is
// continued.
//
// Errors sent: "bad root"; "no home for peer uid N"; "snapshot dir is not
// the peer's: " + the folder and its owner; "snapshot write failed: " +
// message; "snapshot rename failed errno=N" or "snapshot rename failed: " +
// message; "scan failed: " + message; "encode failed".
//
// The walk runs with the daemon's own rights on every scan: no step on
// the connection's thread, which starts the walk's threads, ever takes the
// peer's identity; only the writer thread does (SnapshotHandOver).
//
// Threads: the caller's (polling and writing lines), a walk thread with a
// 4 MiB stack and a writer thread with an 8 MiB stack; both are joined
// before the call returns.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "helperd/DaemonSettings.hpp"
#include "helperd/RequestChannel.hpp"
#include "helperd/SnapshotHandOver.hpp"

namespace tw::helperd {

void handleScan(RequestChannel& channel, const std::string& root, uid_t peerUID, const DaemonSettings& settings);

// True for an absolute path without ".." anywhere (not even inside a name),
// of at most 1023 bytes, that names a directory (through a link too).
bool validScanRoot(const std::string& root);

// $TARNWICK_HELPER_SNAPSHOT in development runs (the daemon's own group);
// otherwise the snapshot in the data folder under the peer's home from the
// password database (the peer's primary group), named as given
// (platform::dataFolder): the hand-over follows the links the peer or root
// chose on the way, with the peer's identity. Nothing without an entry or
// a home.
std::optional<SnapshotDestination> snapshotDestination(uid_t peerUID, const DaemonSettings& settings);

}  // namespace tw::helperd
