// The snapshot database: one SQLite file holding the latest scan.
//
// Tables: meta(key, value); dirs(id, parent_id, path, subtree_bytes,
// own_file_bytes, own_file_count) with ids in depth-first pre-order from 1,
// so every subtree is one contiguous id range; files(id, dir_id, name, ext,
// bytes, mtime, dataless, dev, ino, logical); dir_aggregates(dir_id, ext,
// count, bytes, age_bucket), the roll-up of each directory's own files.
//
// A SnapshotStore is used by one thread at a time; every thread that reads
// a snapshot opens its own store. Writers never write the live file: they
// write a private sibling and rename it over the snapshot under the
// replacement lock, so an open reader keeps the snapshot it opened.
//
// Every member that fails throws SnapshotStoreError carrying SQLite's
// message. Statement failures while stepping are errors too, never a short
// list of rows: callers build exclusions and deletions from these rows.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/ScanModel.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tw {

class SnapshotStoreError final : public std::exception {
 public:
  enum class Case { sqlite };

  // SQLite's message for the failure; "unknown" when SQLite gave none.
  static SnapshotStoreError sqlite(std::string message) {
    return SnapshotStoreError(Case::sqlite, std::move(message));
  }

  Case kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const SnapshotStoreError& a, const SnapshotStoreError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  SnapshotStoreError(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Case kind_;
  std::string message_;
};

// One dir_aggregates row with its directory's path.
struct AggregateRow {
  std::string dirPath;
  std::string ext;
  int64_t count = 0;
  int64_t bytes = 0;
  std::string ageBucket;

  friend bool operator==(const AggregateRow&, const AggregateRow&) = default;
};

enum class SnapshotWriteStage { directories, files, aggregates, directoryIndex, analysisIndexes };

// The case name ("directories", ...), and back; other text gives nothing.
std::string_view rawValue(SnapshotWriteStage stage) noexcept;
std::optional<SnapshotWriteStage> snapshotWriteStage(std::string_view rawValue) noexcept;

// One report of a snapshot write or of an index build.
struct SnapshotWriteProgress {
  SnapshotWriteStage stage = SnapshotWriteStage::directories;
  int64_t completed = 0;
  int64_t total = 0;

  friend bool operator==(const SnapshotWriteProgress&, const SnapshotWriteProgress&) = default;
};

using SnapshotWriteProgressCallback = std::function<void(const SnapshotWriteProgress&)>;

class SnapshotStore final {
 public:
  static constexpr std::string_view snapshotIDKey = "snapshot_id";
  static constexpr std::string_view directorySummariesKey = "directory_summaries";
  static constexpr std::string_view fileIdentityKey = "file_identity";
  static constexpr std::string_view erroredRootsKey = "errored_roots";
  static constexpr std::string_view erroredCountKey = "errored_count";
  static constexpr std::string_view analysisJSONKey = "analysis_json";
  static constexpr std::string_view analysisTimeKey = "analysis_time";

  // Read-only: opens an existing file as it is (memory-mapped, no schema
  // change). Read-write: creates the file when missing, keeps the rollback
  // journal in memory without syncing, creates the tables and adds the
  // columns that older files lack. Symbolic links are never followed.
  // Throws when the open, the journal or sync pragma, the schema or a
  // column migration fails.
  SnapshotStore(std::string path, bool readOnly);
  ~SnapshotStore();

  SnapshotStore(const SnapshotStore&) = delete;
  SnapshotStore& operator=(const SnapshotStore&) = delete;

  // Closes the connection; harmless on a closed store.
  void close() noexcept;

  const std::string& path() const noexcept { return path_; }
  // The connection, or null once closed.
  sqlite3* db() const noexcept { return db_; }

  // Compiles one statement; the caller owns the handle and finalizes it.
  sqlite3_stmt* prepare(std::string_view sql);
  // Runs one or more statements to completion.
  void exec(const std::string& sql);
  // Inserts or replaces one meta row.
  void setMeta(std::string_view key, std::string_view value);

  // The current user's snapshot path, in the user's data folder.
  static std::string defaultPath();
  // The snapshot path of the user whose home is `forHome`. Creates nothing.
  static std::string defaultPath(std::string_view forHome);

  // --- Writing ---------------------------------------------------------

  // Replaces the whole content of this read-write store by `result`, in one
  // transaction: meta, directories with pre-order ids, files, roll-ups and
  // idx_files_dir; with `buildIndexes` also idx_files_bytes and
  // idx_files_name_bytes. `now` (seconds since 1970; the current time when
  // absent) is the scan time and the reference of the age buckets. Progress
  // is reported synchronously on this thread. On failure nothing of the new
  // content remains and the previous content is back.
  void write(const ScanResult& result, const std::string& scanRoot, std::optional<int64_t> now = std::nullopt,
             bool buildIndexes = false, const SnapshotWriteProgressCallback& progress = nullptr);

  // "<3mo", "3-12mo", "1-3yr" or ">3yr" for the age now - mtimeSec;
  // a negative age is "<3mo".
  static std::string_view ageBucket(int64_t mtimeSec, int64_t now) noexcept;

  // Every roll-up row with at least minBytes, largest first.
  std::vector<AggregateRow> aggregates(int64_t minBytes);

  // Stores "analysis_json" and "analysis_time" in one transaction.
  void storeAnalysis(std::string_view json, int64_t now);

 private:
  void ensureColumn(std::string_view table, std::string_view name, std::string_view definition);

  sqlite3* db_ = nullptr;
  const std::string path_;
};

}  // namespace tw
