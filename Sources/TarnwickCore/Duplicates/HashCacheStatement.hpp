// One prepared statement of the duplicate hash cache, finalized when it goes
// out of scope. Unlike the snapshot's statements it never throws: the cache
// is an accelerator, and any failure in it only makes it answer less.
// A statement that could not be prepared is false, and every call on it
// does nothing and reports failure.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "TarnwickCore/Duplicates/DuplicateModel.hpp"

namespace tw {

class HashCacheStatement final {
 public:
  HashCacheStatement() = default;
  HashCacheStatement(sqlite3* db, std::string_view sql) noexcept {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~HashCacheStatement() { sqlite3_finalize(stmt_); }

  HashCacheStatement(HashCacheStatement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  HashCacheStatement& operator=(HashCacheStatement&& other) noexcept {
    if (this != &other) {
      sqlite3_finalize(stmt_);
      stmt_ = other.stmt_;
      other.stmt_ = nullptr;
    }
    return *this;
  }
  HashCacheStatement(const HashCacheStatement&) = delete;
  HashCacheStatement& operator=(const HashCacheStatement&) = delete;

  explicit operator bool() const noexcept { return stmt_ != nullptr; }

  // Clears the previous run and its bindings.
  void reset() noexcept {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  bool bindInt(int index, int64_t value) noexcept { return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK; }
  // SQLite copies the bytes; an absent digest binds NULL.
  bool bindDigest(int index, const std::optional<DuplicateDigest>& digest) noexcept {
    if (!digest) return sqlite3_bind_null(stmt_, index) == SQLITE_OK;
    return sqlite3_bind_blob(stmt_, index, digest->data(), static_cast<int>(digest->size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code (SQLITE_MISUSE when unprepared).
  int step() noexcept { return stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

  // The column as a digest: absent for NULL and for a blob of any other
  // length than a digest's, which this program never writes.
  std::optional<DuplicateDigest> digest(int column) const noexcept {
    if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return std::nullopt;
    const void* bytes = sqlite3_column_blob(stmt_, column);
    DuplicateDigest out{};
    if (bytes == nullptr || sqlite3_column_bytes(stmt_, column) != static_cast<int>(out.size())) return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < out.size(); ++i) out[i] = p[i];
    return out;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace tw
