// Opening a snapshot file for SQLite so that the file that was checked is
// the file SQLite reads.
//
// openSnapshotConnection() opens the file once, itself: without waiting
// (O_NONBLOCK, so a FIFO never holds it up), without following a final
// link, and for a read-write connection creating it when missing (mode
// 0644 less the umask, as SQLite would). It checks on that descriptor that
// the file is a regular one, and then has SQLite's "unix" file layer take
// that very descriptor instead of opening the path again: whatever is
// swapped in under the name after the check (a FIFO, which would hold
// SQLite's own open until a writer came along) is never opened. SQLite
// still knows the file by its path, for the rollback journal beside it.
//
// The hand-over replaces the "open" system call of SQLite's unix layer, once
// per process, by one that answers the path being opened on this thread
// with a duplicate of the checked descriptor and passes every other open
// on unchanged; other SQLite files of the process are opened as before.
//
// Errors throw SnapshotStoreError: "not a snapshot: <path> is not a regular
// file" for anything but a regular file (a folder, a FIFO, a device);
// SQLite's "unable to open database file" when the file cannot be opened
// (missing for a read-only connection, a link, no permission) or its path
// holds a link; SQLite's own message when SQLite refuses it.
#pragma once

#include <functional>
#include <string>

struct sqlite3;

namespace tw {

// A new connection to the snapshot at `path`, read-only or read-write;
// `flags` are further SQLITE_OPEN_* flags. The caller closes it.
sqlite3* openSnapshotConnection(const std::string& path, bool readOnly, int flags);

// For tests: called with the path once the file is open and checked,
// before SQLite takes it. Not thread-safe; pass nullptr to remove.
void setSnapshotFileCheckedHookForTesting(std::function<void(const std::string& path)> hook);

}  // namespace tw
