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
#include "TarnwickCore/Snapshot/SnapshotWriteRows.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw {
namespace {

constexpr size_t kFileIdentityProbe = 64;
constexpr size_t kMaxStoredErroredRoots = 64;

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
    if (seen[static_cast<size_t>(id)]) return RecordOrder{false, false};
    seen[static_cast<size_t>(id)] = true;
    if (id < lastID) order.idsAscending = false;
    lastID = id;
  }
  return order;
}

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

void snapshot_write::writeScanMeta(SnapshotStore& store, const ScanResult& result, const std::string& scanRoot,
                                   int64_t now) {
  store.setMeta("scan_root", scanRoot);
  store.setMeta("scan_time", std::to_string(now));
  store.setMeta(SnapshotStore::snapshotIDKey, randomUUIDString());
  store.setMeta(SnapshotStore::directorySummariesKey, "1");
  const size_t probe = std::min(kFileIdentityProbe, result.files.size());
  for (size_t i = 0; i < probe; ++i) {
    if (result.files[i].ino != 0) {
      store.setMeta(SnapshotStore::fileIdentityKey, "1");
      break;
    }
  }
  store.setMeta(SnapshotStore::erroredRootsKey, joinStorableLines(result.unreadableRoots(), kMaxStoredErroredRoots));
  store.setMeta(SnapshotStore::erroredCountKey, std::to_string(result.erroredDirs.size()));
  if (result.rootIdentity) {
    store.setMeta(SnapshotStore::scanRootIdentityKey, scanRootIdentityText(*result.rootIdentity));
  }
}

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

  namespace sw = snapshot_write;
  const sw::WriteTuning tuning(db_);
  // The statements live inside the try block, so they are finalized before
  // the rollback runs.
  try {
    exec("BEGIN");
    exec(sw::kClearSQL);

    snapshot_write::writeScanMeta(*this, result, scanRoot, now);

    // Directories, in depth-first pre-order so that every subtree is one
    // contiguous id range. An explicit stack keeps deep trees off the call
    // stack; children are pushed in reverse to be visited in their order.
    const int64_t dirTotal = countDirs(result.root);
    report(SnapshotWriteStage::directories, 0, dirTotal);
    DirectoryIDs idOf;
    idOf.reserve(static_cast<size_t>(dirTotal));
    int64_t dirRows = 0;
    {
      SnapshotStatement insertDir(*this, sw::kInsertDirSQL);
      std::vector<std::pair<const DirNode*, int64_t>> stack;  // node, parent id (0: none)
      if (result.root) stack.emplace_back(result.root.get(), 0);
      int64_t nextID = 1;
      while (!stack.empty()) {
        auto [node, parentID] = stack.back();
        stack.pop_back();
        const int64_t id = nextID++;
        sw::insertDirRow(insertDir, sw::DirRowOf{node, id, parentID});
        idOf.add(node, id);
        if (++dirRows % sw::kWrittenDirsPerReport == 0) report(SnapshotWriteStage::directories, dirRows, dirTotal);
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
    if (order.idsAscending) exec(sw::kDirectoryIndexSQL);

    std::unordered_map<RollupKey, Rollup, RollupKeyHash> rollups;  // unless runsInOrder
    int64_t streamedRollups = 0;
    {
      sw::BatchedInsert<sw::FileRow> insertFiles(*this, sw::kInsertFilesHead, sw::kFileColumns, sw::bindFileRow);
      sw::BatchedInsert<sw::RunRollup> insertRunRollups(*this, sw::kInsertRollupsHead, sw::kRollupColumns,
                                                        sw::bindRunRollup);
      sw::RunRollups run;
      const auto endRun = [&] {
        run.emit([&](const sw::RunRollup& row) {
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
        insertFiles.add(sw::FileRow{&f, lastID});
        const std::string_view bucket = ageBucket(f.mtimeSec, now);
        if (runsInOrder) {
          run.add(f.ext, bucket, f.bytes);
        } else {
          Rollup& r = rollups[RollupKey{lastID, f.ext, bucket}];
          r.count += 1;
          saturatingAccumulate(r.bytes, f.bytes);
        }
        if (++fileRows % sw::kFileReportEvery == 0) {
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
      for (int64_t done = sw::kAggregateReportEvery; done <= streamedRollups; done += sw::kAggregateReportEvery) {
        report(SnapshotWriteStage::aggregates, done, streamedRollups);
      }
      report(SnapshotWriteStage::aggregates, streamedRollups, streamedRollups);
    } else {
      sw::BatchedInsert<sw::RunRollup> insertRollups(*this, sw::kInsertRollupsHead, sw::kRollupColumns,
                                                     sw::bindRunRollup);
      const auto rollupTotal = static_cast<int64_t>(rollups.size());
      report(SnapshotWriteStage::aggregates, 0, rollupTotal);
      int64_t rollupRows = 0;
      for (const auto& [key, value] : rollups) {
        insertRollups.add(sw::RunRollup{key.dirID, key.ext, key.bucket, value.count, value.bytes});
        if (++rollupRows % sw::kAggregateReportEvery == 0) {
          insertRollups.flush();
          report(SnapshotWriteStage::aggregates, rollupRows, rollupTotal);
        }
      }
      insertRollups.flush();
      report(SnapshotWriteStage::aggregates, rollupRows, rollupTotal);
    }

    report(SnapshotWriteStage::directoryIndex, 0, 1);
    if (!order.idsAscending) exec(sw::kDirectoryIndexSQL);
    report(SnapshotWriteStage::directoryIndex, 1, 1);
    if (buildIndexes) {
      report(SnapshotWriteStage::analysisIndexes, 0, 2);
      exec(sw::kBytesIndexSQL);
      report(SnapshotWriteStage::analysisIndexes, 1, 2);
      exec(sw::kNameBytesIndexSQL);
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
