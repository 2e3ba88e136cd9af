// Writing a scan result into a snapshot store, the age buckets, the roll-up
// read and the stored analysis.
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <unordered_map>
#include <utility>

#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw {
namespace {

constexpr size_t kFileIdentityProbe = 64;
constexpr size_t kMaxStoredErroredRoots = 64;
constexpr int64_t kDirReportEvery = 16384;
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

  if (db_ != nullptr) sqlite3_exec(db_, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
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
    std::unordered_map<const DirNode*, int64_t> idOf;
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
        idOf.emplace(node, id);
        if (++dirRows % kDirReportEvery == 0) report(SnapshotWriteStage::directories, dirRows, dirTotal);
        for (auto it = node->childDirs.rbegin(); it != node->childDirs.rend(); ++it) stack.emplace_back(it->get(), id);
      }
    }
    report(SnapshotWriteStage::directories, dirRows, dirTotal);

    // Files, summing the roll-ups on the way.
    std::unordered_map<RollupKey, Rollup, RollupKeyHash> rollups;
    {
      SnapshotStatement insertFile(*this,
                                   "INSERT INTO files(dir_id, name, ext, bytes, mtime, dataless,\n"
                                   "                  dev, ino, logical)\n"
                                   "VALUES(?,?,?,?,?,?,?,?,?)");
      const auto fileTotal = static_cast<int64_t>(result.files.size());
      report(SnapshotWriteStage::files, 0, fileTotal);
      int64_t fileRows = 0;
      // A directory's records lie mostly side by side, so the last lookup
      // answers nearly every record.
      const DirNode* lastNode = nullptr;
      int64_t lastID = 0;
      for (const FileRecord& f : result.files) {
        if (f.dirNode.get() != lastNode) {
          auto found = idOf.find(f.dirNode.get());
          if (found == idOf.end()) continue;  // not part of the written tree
          lastNode = found->first;
          lastID = found->second;
        }
        insertFile.reset();
        insertFile.bindInt(1, lastID);
        insertFile.bindStaticText(2, f.name);
        insertFile.bindStaticText(3, f.ext);
        insertFile.bindInt(4, f.bytes);
        insertFile.bindInt(5, f.mtimeSec);
        insertFile.bindInt(6, f.isDataless ? 1 : 0);
        insertFile.bindInt(7, static_cast<int64_t>(f.dev));
        insertFile.bindInt(8, static_cast<int64_t>(f.ino));
        insertFile.bindInt(9, f.logicalBytes);
        insertFile.stepDone();
        Rollup& r = rollups[RollupKey{lastID, f.ext, ageBucket(f.mtimeSec, now)}];
        r.count += 1;
        saturatingAccumulate(r.bytes, f.bytes);
        if (++fileRows % kFileReportEvery == 0) report(SnapshotWriteStage::files, fileRows, fileTotal);
      }
      report(SnapshotWriteStage::files, fileRows, fileTotal);
    }

    {
      SnapshotStatement insertRollup(
          *this, "INSERT INTO dir_aggregates(dir_id, ext, count, bytes, age_bucket) VALUES(?,?,?,?,?)");
      const auto rollupTotal = static_cast<int64_t>(rollups.size());
      report(SnapshotWriteStage::aggregates, 0, rollupTotal);
      int64_t rollupRows = 0;
      for (const auto& [key, value] : rollups) {
        insertRollup.reset();
        insertRollup.bindInt(1, key.dirID);
        insertRollup.bindStaticText(2, key.ext);
        insertRollup.bindInt(3, value.count);
        insertRollup.bindInt(4, value.bytes);
        insertRollup.bindStaticText(5, key.bucket);
        insertRollup.stepDone();
        if (++rollupRows % kAggregateReportEvery == 0) {
          report(SnapshotWriteStage::aggregates, rollupRows, rollupTotal);
        }
      }
      report(SnapshotWriteStage::aggregates, rollupRows, rollupTotal);
    }

    report(SnapshotWriteStage::directoryIndex, 0, 1);
    exec("CREATE INDEX idx_files_dir ON files(dir_id)");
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
