#include "TarnwickCore/Snapshot/SnapshotFileOpen.hpp"

#include <sqlite3.h>

#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"
#include "TarnwickCore/Snapshot/SqliteFileGuard.hpp"

namespace tw {

sqlite3* openSnapshotConnection(const std::string& path, bool readOnly, int flags) {
  GuardedOpenFailure failure;
  sqlite3* db = openGuardedConnection(
      path, flags | (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)), failure);
  if (db != nullptr) return db;
  throw SnapshotStoreError::sqlite(failure.refused ? "not a snapshot: " + failure.message : failure.message);
}

}  // namespace tw
