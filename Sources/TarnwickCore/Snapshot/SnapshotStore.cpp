#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

#include <sqlite3.h>

#include "Platform/DataFolder.hpp"
#include "TarnwickCore/Snapshot/SnapshotFileOpen.hpp"
#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SqliteFileGuard.hpp"

namespace tw {
namespace {

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);\n"
    "CREATE TABLE IF NOT EXISTS dirs(\n"
    "    id INTEGER PRIMARY KEY, parent_id INTEGER, path TEXT UNIQUE,\n"
    "    subtree_bytes INTEGER, own_file_bytes INTEGER DEFAULT 0,\n"
    "    own_file_count INTEGER DEFAULT 0);\n"
    "CREATE TABLE IF NOT EXISTS files(\n"
    "    id INTEGER PRIMARY KEY, dir_id INTEGER, name TEXT, ext TEXT,\n"
    "    bytes INTEGER, mtime INTEGER, dataless INTEGER,\n"
    "    dev INTEGER, ino INTEGER, logical INTEGER);\n"
    "CREATE TABLE IF NOT EXISTS dir_aggregates(\n"
    "    dir_id INTEGER, ext TEXT, count INTEGER, bytes INTEGER, age_bucket TEXT);\n"
    "CREATE INDEX IF NOT EXISTS idx_agg_bytes ON dir_aggregates(bytes);";

// Columns that files written by earlier versions lack, in migration order.
struct Migration {
  const char* table;
  const char* column;
};
const Migration kMigrations[] = {
    {"dirs", "own_file_bytes"}, {"dirs", "own_file_count"}, {"files", "dev"},
    {"files", "ino"},           {"files", "logical"},
};

// Any of the store's names that is not a plain table: a view there would
// run the snapshot file's own SQL behind every query, a recursive one
// without end. SQLite matches names without regard to ASCII case.
const char* const kNotATableSQL =
    "SELECT name, type FROM sqlite_master\n"
    "WHERE lower(name) IN ('meta', 'dirs', 'files', 'dir_aggregates') AND type != 'table'\n"
    "LIMIT 1";

}  // namespace

void SnapshotStore::refuseNonTables() {
  SnapshotStatement stmt(*this, kNotATableSQL);
  if (stmt.step()) {
    throw SnapshotStoreError::sqlite("not a snapshot: " + stmt.textOrEmpty(0) + " is not a table (" +
                                     stmt.textOrEmpty(1) + ")");
  }
}

SnapshotStore::SnapshotStore(std::string path, bool readOnly) : path_(std::move(path)) {
  // Symbolic links are refused: the root daemon writes into a folder its
  // user can change. The data folder's path comes with the links its user
  // or root chose already followed (DataFolder).
  // No connection mutex: a store is used by one thread at a time, and the
  // mutex would be taken on every bind and step of a write.
  try {
    db_ = openSnapshotConnection(path_, readOnly, SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
    sqlite3_busy_timeout(db_, 2000);
    // No memory mapping: the file is the user's and can be cut short under
    // any connection, a write's private sibling included, and a mapped page
    // past the end kills the process (SIGBUS) where a read gives an error.
    exec("PRAGMA mmap_size=0");
    try {
      refuseNonTables();
    } catch (const SnapshotStoreError&) {
      // A hot journal: a write that never finished, which only a writable
      // connection may roll back. A reader is not made a writer for it: the
      // snapshot is replaced by renames, so the journal may belong to a
      // file that is gone, and played back it would tear this one. The
      // next replacement removes it (SnapshotTemporaryFile).
      // A journal the file guard refused is no unfinished write; the
      // error already names it.
      if (sqlite3_extended_errcode(db_) != SQLITE_READONLY_ROLLBACK || guardedRefusal(db_)) throw;
      throw SnapshotStoreError::sqlite("unfinished write: " + path_ +
                                       "-journal lies beside the snapshot, left by a write to it that never "
                                       "finished; the snapshot cannot be read as it is \u2014 run a new scan to "
                                       "replace it");
    }
    if (readOnly) return;
    // A new file gets 16 KiB pages, which make the million-row inserts and
    // index builds of a write measurably cheaper; the pragma does nothing
    // to a file that already has content, and its failure costs only speed.
    sqlite3_exec(db_, "PRAGMA page_size=16384", nullptr, nullptr, nullptr);
    exec("PRAGMA journal_mode=MEMORY");
    exec("PRAGMA synchronous=OFF");
    sqlite3_exec(db_, "PRAGMA cache_size=-32768", nullptr, nullptr, nullptr);
    exec(kSchema);
    for (const auto& m : kMigrations) ensureColumn(m.table, m.column, "INTEGER DEFAULT 0");
  } catch (...) {
    close();
    throw;
  }
}

SnapshotStore::~SnapshotStore() { close(); }

void SnapshotStore::close() noexcept {
  if (db_ == nullptr) return;
  // Statements never outlive a call, so nothing keeps the connection busy.
  closeGuardedConnection(db_);
  db_ = nullptr;
}

sqlite3_stmt* SnapshotStore::prepare(std::string_view sql) {
  if (db_ == nullptr) throw SnapshotStoreError::sqlite(sqlite3_errstr(SQLITE_MISUSE));
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw SnapshotStatement::connectionError(db_, rc);
  }
  return stmt;
}

void SnapshotStore::exec(const std::string& sql) {
  if (db_ == nullptr) throw SnapshotStoreError::sqlite(sqlite3_errstr(SQLITE_MISUSE));
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return;
  std::string text = guardedRefusal(db_).value_or(message != nullptr ? message : "unknown");
  sqlite3_free(message);
  throw SnapshotStoreError::sqlite(std::move(text), SnapshotStatement::systemErrorOf(db_));
}

void SnapshotStore::setMeta(std::string_view key, std::string_view value) {
  SnapshotStatement stmt(*this, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
  stmt.bindText(1, key);
  stmt.bindText(2, value);
  stmt.stepDone();
}

void SnapshotStore::ensureColumn(std::string_view table, std::string_view name, std::string_view definition) {
  {
    SnapshotStatement info(*this, "PRAGMA table_info(" + std::string(table) + ")");
    while (info.step()) {
      if (info.text(1) == name) return;
    }
  }
  exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(name) + " " + std::string(definition));
}

std::string SnapshotStore::defaultPath() {
  // Without a home of any kind, the root's folder is the only absolute choice.
  return platform::currentUserDataFolder().value_or(platform::dataFolder("/")) + "/snapshot.sqlite";
}

std::string SnapshotStore::defaultPath(std::string_view forHome, uid_t user) {
  return platform::realDataFolder(forHome, user) + "/snapshot.sqlite";
}

}  // namespace tw
