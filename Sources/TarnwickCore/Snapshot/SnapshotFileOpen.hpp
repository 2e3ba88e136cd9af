// Opening a snapshot file for SQLite so that no file SQLite opens for it can
// hold a reader up or lead it elsewhere.
//
// openSnapshotConnection() opens the connection through the SQLite file
// guard (SqliteFileGuard.hpp): the snapshot, and its rollback journal
// beside it whenever SQLite opens it, are opened without waiting (a FIFO
// never holds a reader up) and without following a final link, and taken
// only when they are regular files; a write-ahead log and its shared memory
// are never opened. A
// read-write connection creates a missing snapshot with mode 0600 less the
// umask. What SQLite reads is the very file that was checked: whatever is
// swapped in under the name after the check (a FIFO, which would hold
// SQLite's own open until a writer came along) is never opened.
//
// Errors throw SnapshotStoreError: "not a snapshot: <path> is not a regular
// file" for anything but a regular file (a folder, a FIFO, a device), "not
// a snapshot: <path> is in write-ahead-log mode, which is never read" for a
// file in that mode (none of ours is: its shared memory is never mapped);
// SQLite's "unable to open database file" when the file cannot be opened
// (missing for a read-only connection, a link, no permission) or its path
// holds a link, followed by ": the link <path> is not followed: <why>" when
// the way to its folder holds a link the data folder's readers never
// follow (Platform/RealFolder); SQLite's own message when SQLite refuses it. A refused file
// beside the snapshot shows in the failure of the first statement that
// needs it (SnapshotStatement::connectionError).
#pragma once

#include <string>

struct sqlite3;

namespace tw {

// A new connection to the snapshot at `path`, read-only or read-write;
// `flags` are further SQLITE_OPEN_* flags. The caller closes it with
// closeGuardedConnection().
sqlite3* openSnapshotConnection(const std::string& path, bool readOnly, int flags);

}  // namespace tw
