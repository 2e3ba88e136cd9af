// Writing a scan result into a snapshot store, the age buckets, the roll-up
// read and the stored analysis.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw {
namespace {

constexpr size_t kFileIdentityProbe = 64;
constexpr size_t kMaxStoredErroredRoots = 64;
constexpr int64_t kWrittenDirsPerReport = 16384;
constexpr int64_t kFileReportEvery = 65536;
constexpr int64_t kAggregateReportEvery = 16384;

// The extension is a view into the written ScanResult's record, which
// outlives the write, so summing a file allocates nothing.
struct RollupKey {
  int64_t dirID;
  std::string_view ext;
  std::string_view bucket;  // one of the four bucket literals

  friend bool operator==(const RollupKey&, const RollupKey&) = default;
};

struct RollupKeyHash {
  size_t operator()(const RollupKey& k) const noexcept {
    size_t h = std::hash<int64_t>()(k.dirID);
    h = h * 31 + std::hash<std::string_view>()(k.ext);
    return h * 31 + std::hash<std::string_view>()(k.bucket);
  }
};

struct Rollup {
  int64_t count = 0;
  int64_t bytes = 0;
};

// Rows go into a table kRowsPerStatement at a time: one step of a many-row
// insert costs far less per row than a step per row, and SQLite still
// numbers the rows in the order they are added. The count divides the
// report strides, and 64 rows of 9 columns stay far below SQLite's limit
// of 32766 parameters.
constexpr int kRowsPerStatement = 64;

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

void bindFileRow(SnapshotStatement& stmt, int first, const FileRow& row) {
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

// A roll-up row, pointing into the roll-up map, which outlives the insert.
using RollupRow = std::pair<const RollupKey*, const Rollup*>;

void bindRollupRow(SnapshotStatement& stmt, int first, const RollupRow& row) {
  stmt.bindInt(first + 1, row.first->dirID);
  stmt.bindStaticText(first + 2, row.first->ext);
  stmt.bindInt(first + 3, row.second->count);
  stmt.bindInt(first + 4, row.second->bytes);
  stmt.bindStaticText(first + 5, row.first->bucket);
}

constexpr std::string_view kInsertRollupsHead = "INSERT INTO dir_aggregates(dir_id, ext, count, bytes, age_bucket) VALUES";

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

void bindRunRollup(SnapshotStatement& stmt, int first, const RunRollup& row) {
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

// The id of each written directory, by node: sorted once, then searched
// when the records move on to another directory.
class DirectoryIDs final {
 public:
  void reserve(size_t count) { ids_.reserve(count); }
  void add(const DirNode* node, int64_t id) { ids_.emplace_back(node, id); }
  void seal() { std::sort(ids_.begin(), ids_.end()); }
  // 0 for a node that was not written.
  int64_t find(const DirNode* node) const noexcept {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), std::pair<const DirNode*, int64_t>(node, 0));
    return it != ids_.end() && it->first == node ? it->second : 0;
  }

 private:
  std::vector<std::pair<const DirNode*, int64_t>> ids_;
};

// How the records of the written tree lie: each directory's records side by
// side (a walk hands them over so), and the directories in id order too.
struct RecordOrder {
  bool runsContiguous = true;
  bool idsAscending = true;
};

RecordOrder recordOrderOf(const std::vector<FileRecord>& files, const DirectoryIDs& idOf, int64_t dirTotal) {
  RecordOrder order;
  std::vector<bool> seen(static_cast<size_t>(dirTotal) + 1);
  const DirNode* lastNode = nullptr;
  int64_t lastID = 0;
  for (const FileRecord& f : files) {
    if (f.dirNode.get() == lastNode) continue;
    const int64_t id = idOf.find(f.dirNode.get());
    if (id == 0) continue;  // not written; the run around it goes on
    lastNode = f.dirNode.get();
    if (id == lastID) continue;
    if (seen[static_cast<size_t>(id)]) return RecordOrder{false, false};
    seen[static_cast<size_t>(id)] = true;
    if (id < lastID) order.idsAscending = false;
    lastID = id;
  }
  return order;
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

int64_t currentTimeSec() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Up to `limit` paths, one a line. A folder's creator chooses its name, and
// a line feed in it would read back as a second root of their choosing.
std::string joinStorableLines(const std::vector<std::string>& paths, size_t limit) {
  std::string out;
  size_t stored = 0;
  for (const std::string& path : paths) {
    if (stored == limit) break;
    if (path.find('\n') != std::string::npos) continue;
    if (stored++ > 0) out.push_back('\n');
    out += path;
  }
  return out;
}

int64_t countDirs(const std::shared_ptr<DirNode>& root) {
  int64_t count = 0;
  std::vector<const DirNode*> stack;
  if (root) stack.push_back(root.get());
  while (!stack.empty()) {
    const DirNode* node = stack.back();
    stack.pop_back();
    ++count;
    for (const auto& child : node->childDirs) stack.push_back(child.get());
  }
  return count;
}

}  // namespace

std::string_view rawValue(SnapshotWriteStage stage) noexcept {
  switch (stage) {
    case SnapshotWriteStage::directories: return "directories";
    case SnapshotWriteStage::files: return "files";
    case SnapshotWriteStage::aggregates: return "aggregates";
    case SnapshotWriteStage::directoryIndex: return "directoryIndex";
    case SnapshotWriteStage::analysisIndexes: return "analysisIndexes";
  }
  return {};
}

std::optional<SnapshotWriteStage> snapshotWriteStage(std::string_view rawValue) noexcept {
  for (auto stage : {SnapshotWriteStage::directories, SnapshotWriteStage::files, SnapshotWriteStage::aggregates,
                     SnapshotWriteStage::directoryIndex, SnapshotWriteStage::analysisIndexes}) {
    if (tw::rawValue(stage) == rawValue) return stage;
  }
  return std::nullopt;
}

std::string_view SnapshotStore::ageBucket(int64_t mtimeSec, int64_t now) noexcept {
  // Computed in unsigned arithmetic so that extreme times cannot overflow;
  // a file dated after `now` is as young as it gets.
  if (mtimeSec >= now) return "<3mo";
  uint64_t age = static_cast<uint64_t>(now) - static_cast<uint64_t>(mtimeSec);
  if (age < 7'776'000) return "<3mo";
  if (age < 31'536'000) return "3-12mo";
  if (age < 94'608'000) return "1-3yr";
  return ">3yr";
}

void SnapshotStore::write(const ScanResult& result, const std::string& scanRoot, std::optional<int64_t> nowArg,
                          bool buildIndexes, const SnapshotWriteProgressCallback& progress) {
  const int64_t now = nowArg.value_or(currentTimeSec());
  auto report = [&](SnapshotWriteStage stage, int64_t completed, int64_t total) {
    if (progress) progress(SnapshotWriteProgress{stage, completed, total});
  };

  const WriteTuning tuning(db_);
  // The statements live inside the try block, so they are finalized before
  // the rollback runs.
  try {
    exec("BEGIN");
    exec("DELETE FROM files; DELETE FROM dirs; DELETE FROM dir_aggregates; DELETE FROM meta;");
    exec("DROP INDEX IF EXISTS idx_files_dir;\n"
         "DROP INDEX IF EXISTS idx_files_bytes;\n"
         "DROP INDEX IF EXISTS idx_files_name_bytes;");

    setMeta("scan_root", scanRoot);
    setMeta("scan_time", std::to_string(now));
    setMeta(snapshotIDKey, randomUUIDString());
    setMeta(directorySummariesKey, "1");
    const size_t probe = std::min(kFileIdentityProbe, result.files.size());
    for (size_t i = 0; i < probe; ++i) {
      if (result.files[i].ino != 0) {
        setMeta(fileIdentityKey, "1");
        break;
      }
    }
    setMeta(erroredRootsKey, joinStorableLines(result.unreadableRoots(), kMaxStoredErroredRoots));
    setMeta(erroredCountKey, std::to_string(result.erroredDirs.size()));

    // Directories, in depth-first pre-order so that every subtree is one
    // contiguous id range. An explicit stack keeps deep trees off the call
    // stack; children are pushed in reverse to be visited in their order.
    const int64_t dirTotal = countDirs(result.root);
    report(SnapshotWriteStage::directories, 0, dirTotal);
    DirectoryIDs idOf;
    idOf.reserve(static_cast<size_t>(dirTotal));
    int64_t dirRows = 0;
    {
      SnapshotStatement insertDir(*this,
                                  "INSERT INTO dirs(id, parent_id, path, subtree_bytes,\n"
                                  "                 own_file_bytes, own_file_count)\n"
                                  "VALUES(?,?,?,?,?,?)");
      std::vector<std::pair<const DirNode*, int64_t>> stack;  // node, parent id (0: none)
      if (result.root) stack.emplace_back(result.root.get(), 0);
      int64_t nextID = 1;
      while (!stack.empty()) {
        auto [node, parentID] = stack.back();
        stack.pop_back();
        const int64_t id = nextID++;
        insertDir.reset();
        insertDir.bindInt(1, id);
        if (parentID == 0) {
          insertDir.bindNull(2);
        } else {
          insertDir.bindInt(2, parentID);
        }
        insertDir.bindStaticText(3, node->path);
        insertDir.bindInt(4, node->subtreeBytes);
        insertDir.bindInt(5, node->ownFileBytes);
        insertDir.bindInt(6, node->ownFileCount);
        insertDir.stepDone();
        idOf.add(node, id);
        if (++dirRows % kWrittenDirsPerReport == 0) report(SnapshotWriteStage::directories, dirRows, dirTotal);
        for (auto it = node->childDirs.rbegin(); it != node->childDirs.rend(); ++it) stack.emplace_back(it->get(), id);
      }
    }
    report(SnapshotWriteStage::directories, dirRows, dirTotal);

    idOf.seal();

    // A walk's records come a directory at a time. Then each directory's
    // roll-ups are summed and written as its run ends, instead of being
    // gathered for the whole tree; and when the runs also come in id order,
    // idx_files_dir grows as the rows go in, in key order, instead of being
    // sorted from them later.
    const RecordOrder order = recordOrderOf(result.files, idOf, dirTotal);
    const bool runsInOrder = order.runsContiguous;
    if (order.idsAscending) exec("CREATE INDEX idx_files_dir ON files(dir_id)");

    std::unordered_map<RollupKey, Rollup, RollupKeyHash> rollups;  // unless runsInOrder
    int64_t streamedRollups = 0;
    {
      BatchedInsert<FileRow> insertFiles(*this,
                                         "INSERT INTO files(dir_id, name, ext, bytes, mtime, dataless,\n"
                                         "                  dev, ino, logical)\n"
                                         "VALUES",
                                         9, bindFileRow);
      BatchedInsert<RunRollup> insertRunRollups(*this, kInsertRollupsHead, 5, bindRunRollup);
      RunRollups run;
      const auto endRun = [&] {
        run.emit([&](const RunRollup& row) {
          insertRunRollups.add(row);
          ++streamedRollups;
        });
      };
      const auto fileTotal = static_cast<int64_t>(result.files.size());
      report(SnapshotWriteStage::files, 0, fileTotal);
      int64_t fileRows = 0;
      // A directory's records lie mostly side by side, so the last lookup
      // answers nearly every record.
      const DirNode* lastNode = nullptr;
      int64_t lastID = 0;
      for (const FileRecord& f : result.files) {
        if (f.dirNode.get() != lastNode) {
          const int64_t id = idOf.find(f.dirNode.get());
          if (id == 0) continue;  // not part of the written tree
          lastNode = f.dirNode.get();
          if (runsInOrder && id != lastID) {
            endRun();
            run.dirID = id;
          }
          lastID = id;
        }
        insertFiles.add(FileRow{&f, lastID});
        const std::string_view bucket = ageBucket(f.mtimeSec, now);
        if (runsInOrder) {
          run.add(f.ext, bucket, f.bytes);
        } else {
          Rollup& r = rollups[RollupKey{lastID, f.ext, bucket}];
          r.count += 1;
          saturatingAccumulate(r.bytes, f.bytes);
        }
        if (++fileRows % kFileReportEvery == 0) {
          insertFiles.flush();  // a report counts written rows
          report(SnapshotWriteStage::files, fileRows, fileTotal);
        }
      }
      insertFiles.flush();
      endRun();
      insertRunRollups.flush();
      report(SnapshotWriteStage::files, fileRows, fileTotal);
    }

    if (runsInOrder) {
      // Written with the files; reported as the stage the roll-ups are.
      report(SnapshotWriteStage::aggregates, 0, streamedRollups);
      for (int64_t done = kAggregateReportEvery; done <= streamedRollups; done += kAggregateReportEvery) {
        report(SnapshotWriteStage::aggregates, done, streamedRollups);
      }
      report(SnapshotWriteStage::aggregates, streamedRollups, streamedRollups);
    } else {
      BatchedInsert<RollupRow> insertRollups(*this, kInsertRollupsHead, 5, bindRollupRow);
      const auto rollupTotal = static_cast<int64_t>(rollups.size());
      report(SnapshotWriteStage::aggregates, 0, rollupTotal);
      int64_t rollupRows = 0;
      for (const auto& [key, value] : rollups) {
        insertRollups.add(RollupRow{&key, &value});
        if (++rollupRows % kAggregateReportEvery == 0) {
          insertRollups.flush();
          report(SnapshotWriteStage::aggregates, rollupRows, rollupTotal);
        }
      }
      insertRollups.flush();
      report(SnapshotWriteStage::aggregates, rollupRows, rollupTotal);
    }

    report(SnapshotWriteStage::directoryIndex, 0, 1);
    if (!order.idsAscending) exec("CREATE INDEX idx_files_dir ON files(dir_id)");
    report(SnapshotWriteStage::directoryIndex, 1, 1);
    if (buildIndexes) {
      report(SnapshotWriteStage::analysisIndexes, 0, 2);
      exec("CREATE INDEX idx_files_bytes ON files(bytes)");
      report(SnapshotWriteStage::analysisIndexes, 1, 2);
      exec("CREATE INDEX idx_files_name_bytes ON files(name, bytes)");
      report(SnapshotWriteStage::analysisIndexes, 2, 2);
    }
    exec("COMMIT");
  } catch (...) {
    if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<AggregateRow> SnapshotStore::aggregates(int64_t minBytes) {
  return aggregates("/", minBytes, std::nullopt);
}

void SnapshotStore::storeAnalysis(std::string_view json, int64_t now) {
  exec("BEGIN");
  try {
    setMeta(analysisJSONKey, json);
    setMeta(analysisTimeKey, std::to_string(now));
    exec("COMMIT");
  } catch (...) {
    if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace tw
