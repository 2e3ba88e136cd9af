// One prepared statement of a SnapshotStore, finalized when it goes out of
// scope, whatever path leaves the scope.
//
// step() answers true for a row and false when the statement is done; every
// other result throws SnapshotStoreError with the connection's message, so a
// failing read never passes for the end of the rows. bindText binds a
// transient copy, so statements can be reset and rebound row after row;
// bindStaticText binds the caller's bytes, which must stay alive and
// unchanged until the statement is reset or rebound.
#pragma once

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SqliteFileGuard.hpp"

namespace tw {

class SnapshotStatement final {
 public:
  SnapshotStatement(SnapshotStore& store, std::string_view sql) : db_(store.db()), stmt_(store.prepare(sql)) {}
  ~SnapshotStatement() { sqlite3_finalize(stmt_); }

  SnapshotStatement(const SnapshotStatement&) = delete;
  SnapshotStatement& operator=(const SnapshotStatement&) = delete;

  // An empty view may have no bytes at all; SQLite would take its null
  // pointer for NULL, where the text is the empty text.
  void bindText(int index, std::string_view text) {
    check(sqlite3_bind_text64(stmt_, index, textBytes(text), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  void bindStaticText(int index, std::string_view text) {
    check(sqlite3_bind_text64(stmt_, index, textBytes(text), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  void bindInt(int index, int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
  void bindNull(int index) { check(sqlite3_bind_null(stmt_, index)); }

  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw error(rc);
  }
  // For statements that must finish in one step (inserts).
  void stepDone() {
    if (step()) throw SnapshotStoreError::sqlite("statement returned a row where none was expected");
  }
  void reset() { sqlite3_reset(stmt_); }

  // The connection's message for a failed call (SQLite's text for the
  // result code when there is no connection); the file guard's when it
  // refused a file of the connection, which SQLite would call only
  // "unable to open database file". With the system's errno when a file
  // call failed (systemErrorOf).
  static SnapshotStoreError connectionError(sqlite3* db, int rc) {
    if (std::optional<std::string> refusal = guardedRefusal(db)) return SnapshotStoreError::sqlite(std::move(*refusal));
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return SnapshotStoreError::sqlite(message != nullptr ? message : "unknown", systemErrorOf(db));
  }
  // The errno behind the connection's last failure when that failure was a
  // file's (SQLite keeps the last one its file layer saw, which is stale
  // after any other kind of failure); ENOSPC for a full disk whose write
  // left none; 0 otherwise.
  static int systemErrorOf(sqlite3* db) {
    if (db == nullptr) return 0;
    switch (sqlite3_extended_errcode(db) & 0xff) {
      case SQLITE_FULL: {
        const int error = sqlite3_system_errno(db);
        return error != 0 ? error : ENOSPC;
      }
      case SQLITE_IOERR:
      case SQLITE_CANTOPEN:
      case SQLITE_READONLY:
      case SQLITE_PERM:
        return sqlite3_system_errno(db);
      default:
        return 0;
    }
  }

  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::optional<std::string> text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (p == nullptr) return std::nullopt;
    return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  // Replaces `out` by the column's text (empty for NULL), reusing its storage.
  void assignText(int column, std::string& out) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (p == nullptr) {
      out.clear();
    } else {
      out.assign(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
    }
  }
  // The column's text (empty for NULL), valid until the next step, reset
  // or column call on this statement.
  std::string_view textView(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (p == nullptr) return {};
    return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
  }
  // Text where NULL reads as empty text.
  std::string textOrEmpty(int column) const { return text(column).value_or(std::string()); }

 private:
  static const char* textBytes(std::string_view text) noexcept { return text.data() != nullptr ? text.data() : ""; }
  void check(int rc) const {
    if (rc != SQLITE_OK) throw error(rc);
  }
  SnapshotStoreError error(int rc) const { return connectionError(db_, rc); }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace tw
