// Opening by name a file that must be a regular file: the records the
// programs append to in the data folder (the deletion logs, the flight
// log) and the SQLite files there (Snapshot/SqliteFileGuard), where
// whoever owns the folder may have put anything under a name.
//
// openRegularFile opens `path` with `flags` and, for a file it creates,
// `mode`, adding O_NOFOLLOW, O_NONBLOCK, O_NOCTTY and O_CLOEXEC, and keeps
// the descriptor only when fstat on it says it is a regular file; it then
// clears O_NONBLOCK, so that writes go as on any file. A FIFO under the
// name never holds the open up (opened for writing with no reader it fails
// at once, and any other open of one is closed), a final symbolic link is
// never followed, and nothing else is ever written through; the folders on
// the way are the path's own, links among them included. Answers the
// descriptor, or -1 with errno: ELOOP for a final link, ENXIO for anything
// that is not a regular file (a FIFO, a socket, a device), EISDIR for a
// folder, else the open's. Never throws.
//
// openRegularFileAt is the same open of `name` relative to the folder
// descriptor `folder` (AT_FDCWD: the working folder), for a caller that
// holds the folder it checked and must not look its path up again.
#pragma once

#include <sys/types.h>

#include <string>

namespace tw::platform {

int openRegularFile(const std::string& path, int flags, mode_t mode) noexcept;

int openRegularFileAt(int folder, const std::string& name, int flags, mode_t mode) noexcept;

}  // namespace tw::platform
