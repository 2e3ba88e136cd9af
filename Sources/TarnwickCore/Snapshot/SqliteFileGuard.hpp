// Every file SQLite opens for a guarded database -- the database itself and
// its rollback journal beside it, under the database's name followed by
// "-journal" -- is opened as a regular file only
// (Platform/RegularFileOpen: without waiting, without following a final
// link, and handed to SQLite only when fstat on that very descriptor says
// it is a regular file), with the other flags and the mode SQLite asks
// for. Anything else is closed and the open fails. SQLite opens the journal by
// path when it looks for an unfinished write, and a FIFO planted under it
// would hold the open until a writer came along: every reader of the file
// would hang, and every writer of one that has content (beside a new, empty
// file, such as the sibling the daemon fills, SQLite removes the names
// beside it without opening them).
//
// No guarded database is read in write-ahead-log mode. SQLite maps the
// shared memory of a write-ahead log ("-shm") whatever mmap_size says, and
// whoever may write that file can cut it short under every reader, whose
// next look at a mapped page past its end kills the process (SIGBUS). The
// open of a database whose header says that mode fails, and so does every
// open of its log ("-wal") or shared memory: SQLite asks for them when the
// file is put in that mode after it was opened, or a log lies beside it,
// and never gets one, so nothing of them is ever created, read or mapped.
//
// A guarded file in a folder the opening thread holds (HeldSnapshotFolder)
// is opened relative to that folder's descriptor.
//
// The guard replaces the "open" system call of SQLite's "unix" layer, once
// per process, on the first guarded open. It is path-based, so it serves a
// connection on whatever thread uses it; opens of other paths (SQLite's
// random source, the folders it syncs, databases not opened here) pass on
// unchanged. A database is guarded from openGuardedConnection() until
// closeGuardedConnection() closes its last guarded connection.
//
// A database file the guard creates gets mode 0600 less the umask: these
// files list the user's files. SQLite gives the files beside a database the
// database's own mode.
//
// A refusal is remembered on the thread that made it, so that the failure
// SQLite then reports can name the file: guardedRefusal(). SQLite itself
// says only "unable to open database file", or, for a rollback journal it
// cannot read, that a read-only connection cannot roll it back.
#pragma once

#include <functional>
#include <optional>
#include <string>

struct sqlite3;

namespace tw {

// Why openGuardedConnection() gave no connection.
struct GuardedOpenFailure {
  // "<path> is not a regular file", or "<path> is in write-ahead-log mode,
  // which is never read" (`writeAheadLog` is then set too), when the guard
  // refused the database file itself (`refused` is then set), else
  // SQLite's message ("unable to open database file" too when `path` holds
  // a symbolic link that SQLITE_OPEN_NOFOLLOW refuses), or "this SQLite does
  // not let its file opens be guarded" when its unix layer lets no system
  // call be replaced.
  std::string message;
  bool refused = false;
  bool writeAheadLog = false;
};

// A new connection to the database at `path` through the guard, with
// SQLITE_OPEN_* `flags` (which name read-only or read-write and creation).
// On failure, null and `failure` says why. Never throws.
sqlite3* openGuardedConnection(const std::string& path, int flags, GuardedOpenFailure& failure) noexcept;

// Closes a connection openGuardedConnection() gave (sqlite3_close_v2) and
// ends the guard of its database with its last connection. Null is
// harmless.
void closeGuardedConnection(sqlite3* db) noexcept;

// After a failure on `db` on this thread: "<file> is not a regular file",
// "<file> is a symbolic link" or "<database> is in write-ahead-log mode,
// which is never read" when the guard refused one of db's files on this
// thread since the thread last opened a guarded connection, and SQLite's
// failure is one that refusal leads to (a file it could not open, or a
// rollback journal a read-only connection cannot roll back). <file> is the
// name SQLite asked for: the database's absolute path with symbolic links
// resolved, and the suffix; <database> is that path without the suffix.
// Nothing otherwise.
std::optional<std::string> guardedRefusal(sqlite3* db);

// For tests: called on the opening thread with the name SQLite asked for,
// once a guarded file is open and checked and before SQLite takes it. Not
// thread-safe; pass nullptr to remove.
void setSqliteFileCheckedHookForTesting(std::function<void(const std::string& path)> hook);

}  // namespace tw
