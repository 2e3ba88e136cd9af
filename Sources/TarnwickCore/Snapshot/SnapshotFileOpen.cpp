#include "TarnwickCore/Snapshot/SnapshotFileOpen.hpp"

#include <sqlite3.h>

#include "Platform/FileSystemIdentity.hpp"
#include "Platform/PathText.hpp"
#include "Platform/RealFolder.hpp"
#include "TarnwickCore/Snapshot/SnapshotStoreError.hpp"
#include "TarnwickCore/Snapshot/SqliteFileGuard.hpp"

namespace tw {

sqlite3* openSnapshotConnection(const std::string& path, bool readOnly, int flags) {
  GuardedOpenFailure failure;
  sqlite3* db = openGuardedConnection(
      path, flags | (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)), failure);
  if (db != nullptr) return db;
  if (failure.refused) throw SnapshotStoreError::sqlite("not a snapshot: " + failure.message);
  // SQLite says no more than that it could not open the file; a link on
  // the way that no reader follows is worth naming.
  const std::string folder = platform::folderAndName(path).first;
  if (const auto refusal = platform::refusedLinkOnTheWay(folder, platform::currentFileSystemUser())) {
    throw SnapshotStoreError::sqlite(failure.message + ": " + *refusal);
  }
  throw SnapshotStoreError::sqlite(failure.message);
}

}  // namespace tw
