// The pieces both snapshot writers share: the whole-result write
// (SnapshotStore::write) and the one that follows a walk
// (SnapshotStreamWriter). Rows go in through many-row inserts; a folder's
// roll-ups are summed from its run of records; the meta rows, the directory
// rows and the index statements are the same in both, so a snapshot reads
// the same whichever wrote it.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw::snapshot_write {

inline constexpr int64_t kWrittenDirsPerReport = 16384;
inline constexpr int64_t kFileReportEvery = 65536;
inline constexpr int64_t kAggregateReportEvery = 16384;

// Empties a read-write store inside the caller's transaction: rows and the
// three file indexes, which a write builds again.
inline constexpr const char* kClearSQL =
    "DELETE FROM files; DELETE FROM dirs; DELETE FROM dir_aggregates; DELETE FROM meta;\n"
    "DROP INDEX IF EXISTS idx_files_dir;\n"
    "DROP INDEX IF EXISTS idx_files_bytes;\n"
    "DROP INDEX IF EXISTS idx_files_name_bytes;";
inline constexpr const char* kDirectoryIndexSQL = "CREATE INDEX idx_files_dir ON files(dir_id)";
inline constexpr const char* kBytesIndexSQL = "CREATE INDEX idx_files_bytes ON files(bytes)";
inline constexpr const char* kNameBytesIndexSQL = "CREATE INDEX idx_files_name_bytes ON files(name, bytes)";

// Rows go into a table kRowsPerStatement at a time: one step of a many-row
// insert costs far less per row than a step per row, and SQLite still
// numbers the rows in the order they are added. The count divides the
// report strides, and 64 rows of 9 columns stay far below SQLite's limit
// of 32766 parameters.
inline constexpr int kRowsPerStatement = 64;

// A many-row insert into one table: rows are collected and written by
// flush(), whole batches through the many-row statement and the rest one by
// one. `bindRow` binds a row to the parameters after `first`; whatever it
// binds by reference must stay alive until the next flush() returns.
template <typename Row>
class BatchedInsert final {
 public:
  using BindRow = void (*)(SnapshotStatement&, int first, const Row&);

  // head: "INSERT INTO t(c1, ...)\nVALUES"; columns: the number of columns.
  BatchedInsert(SnapshotStore& store, std::string_view head, int columns, BindRow bindRow)
      : one_(store, statementFor(head, columns, 1)),
        many_(store, statementFor(head, columns, kRowsPerStatement)),
        columns_(columns),
        bindRow_(bindRow) {
    rows_.reserve(kRowsPerStatement);
  }

  // Adds a row; writes the batch once it is full.
  void add(const Row& row) {
    rows_.push_back(row);
    if (rows_.size() == static_cast<size_t>(kRowsPerStatement)) flush();
  }

  // Writes every row added so far.
  void flush() {
    size_t at = 0;
    while (at < rows_.size()) {
      const bool whole = rows_.size() - at >= static_cast<size_t>(kRowsPerStatement);
      SnapshotStatement& stmt = whole ? many_ : one_;
      const size_t count = whole ? static_cast<size_t>(kRowsPerStatement) : 1;
      stmt.reset();
      for (size_t i = 0; i < count; ++i) bindRow_(stmt, static_cast<int>(i) * columns_, rows_[at + i]);
      stmt.stepDone();
      at += count;
    }
    rows_.clear();
  }

 private:
  static std::string statementFor(std::string_view head, int columns, int rows) {
    std::string row = "(?";
    for (int i = 1; i < columns; ++i) row += ",?";
    row += ")";
    std::string sql(head);
    for (int i = 0; i < rows; ++i) {
      if (i > 0) sql += ",";
      sql += row;
    }
    return sql;
  }

  SnapshotStatement one_;
  SnapshotStatement many_;
  const int columns_;
  const BindRow bindRow_;
  std::vector<Row> rows_;
};

// A file row: the record, which outlives the write, and its directory's id.
using FileRow = std::pair<const FileRecord*, int64_t>;

inline constexpr std::string_view kInsertFilesHead =
    "INSERT INTO files(dir_id, name, ext, bytes, mtime, dataless,\n"
    "                  dev, ino, logical)\n"
    "VALUES";
inline constexpr int kFileColumns = 9;

inline void bindFileRow(SnapshotStatement& stmt, int first, const FileRow& row) {
  const FileRecord& f = *row.first;
  stmt.bindInt(first + 1, row.second);
  stmt.bindStaticText(first + 2, f.name);
  stmt.bindStaticText(first + 3, f.ext);
  stmt.bindInt(first + 4, f.bytes);
  stmt.bindInt(first + 5, f.mtimeSec);
  stmt.bindInt(first + 6, f.isDataless ? 1 : 0);
  stmt.bindInt(first + 7, static_cast<int64_t>(f.dev));
  stmt.bindInt(first + 8, static_cast<int64_t>(f.ino));
  stmt.bindInt(first + 9, f.logicalBytes);
}

inline constexpr std::string_view kInsertRollupsHead =
    "INSERT INTO dir_aggregates(dir_id, ext, count, bytes, age_bucket) VALUES";
inline constexpr int kRollupColumns = 5;

// One directory's roll-ups, summed from its run of records: the run's
// (extension, bucket, bytes) are gathered, sorted and added up when the run
// ends, which costs no table that lives past the run.
struct RunRollup {
  int64_t dirID;
  std::string_view ext;     // into the written records
  std::string_view bucket;  // one of the four bucket literals
  int64_t count;
  int64_t bytes;
};

inline void bindRunRollup(SnapshotStatement& stmt, int first, const RunRollup& row) {
  stmt.bindInt(first + 1, row.dirID);
  stmt.bindStaticText(first + 2, row.ext);
  stmt.bindInt(first + 3, row.count);
  stmt.bindInt(first + 4, row.bytes);
  stmt.bindStaticText(first + 5, row.bucket);
}

class RunRollups final {
 public:
  int64_t dirID = 0;

  void add(std::string_view ext, std::string_view bucket, int64_t bytes) { items_.push_back(Item{ext, bucket, bytes}); }

  // Hands out one row per (extension, bucket) of the run, then starts afresh.
  template <typename Emit>
  void emit(Emit&& emitRow) {
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      return a.ext != b.ext ? a.ext < b.ext : a.bucket < b.bucket;
    });
    for (size_t i = 0; i < items_.size();) {
      RunRollup row{dirID, items_[i].ext, items_[i].bucket, 0, 0};
      for (; i < items_.size() && items_[i].ext == row.ext && items_[i].bucket == row.bucket; ++i) {
        row.count += 1;
        saturatingAccumulate(row.bytes, items_[i].bytes);
      }
      emitRow(row);
    }
    items_.clear();
  }

 private:
  struct Item {
    std::string_view ext;
    std::string_view bucket;
    int64_t bytes;
  };
  std::vector<Item> items_;
};

// A directory row: the node, its pre-order id and its parent's (0: none).
struct DirRowOf {
  const DirNode* node;
  int64_t id;
  int64_t parentID;
};

inline constexpr std::string_view kInsertDirSQL =
    "INSERT INTO dirs(id, parent_id, path, subtree_bytes,\n"
    "                 own_file_bytes, own_file_count)\n"
    "VALUES(?,?,?,?,?,?)";

inline void insertDirRow(SnapshotStatement& insertDir, const DirRowOf& row) {
  insertDir.reset();
  insertDir.bindInt(1, row.id);
  if (row.parentID == 0) {
    insertDir.bindNull(2);
  } else {
    insertDir.bindInt(2, row.parentID);
  }
  insertDir.bindStaticText(3, row.node->path);
  insertDir.bindInt(4, row.node->subtreeBytes);
  insertDir.bindInt(5, row.node->ownFileBytes);
  insertDir.bindInt(6, row.node->ownFileCount);
  insertDir.stepDone();
}

// The connection's settings while a write runs, and those it is left with
// afterwards (a 64 MiB page cache, reads through the memory map). A write
// streams its rows once and builds its indexes with the sorter, which takes
// its working memory from the cache size: a small cache keeps dirty pages
// and sorted runs within the processor's caches and frees the write from
// touching tens of megabytes of fresh memory, which both doubled the peak
// beside the walk and cost more in page faults than the sorting itself.
// The memory map is off for the same reason: a page spilled from the small
// cache and read back comes in by one read rather than by a fault per page.
// Failures of these pragmas cost only speed.
class WriteTuning final {
 public:
  explicit WriteTuning(sqlite3* db) : db_(db) {
    if (db_ != nullptr) sqlite3_exec(db_, "PRAGMA cache_size=-2048; PRAGMA mmap_size=0", nullptr, nullptr, nullptr);
  }
  ~WriteTuning() {
    if (db_ != nullptr) {
      sqlite3_exec(db_, "PRAGMA cache_size=-65536; PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    }
  }
  WriteTuning(const WriteTuning&) = delete;
  WriteTuning& operator=(const WriteTuning&) = delete;

 private:
  sqlite3* db_;
};

// The meta rows of a written result: scan root and time, a fresh snapshot
// id, the summaries and identity flags, and the errored roots and count.
void writeScanMeta(SnapshotStore& store, const ScanResult& result, const std::string& scanRoot, int64_t now);

}  // namespace tw::snapshot_write
