// Rebuilding the scan model from a snapshot file.
#include <sqlite3.h>

#include <charconv>
#include <unordered_map>

#include "Platform/MemoryAdvice.hpp"
#include "TarnwickCore/PathComponents.hpp"
#include "TarnwickCore/SnapshotStatement.hpp"
#include "TarnwickCore/SnapshotStore.hpp"

namespace tw {
namespace {

// The counts are records kept, not rows read: with 150000 files the callback hears 65536, 131072
// and then the closing 150000.
constexpr int64_t kRecordReportEvery = 65536;
constexpr int64_t kDirReportEvery = 16384;

// A whole decimal number, an optional sign first; anything else is nothing.
std::optional<int64_t> parseDecimal(std::string_view text) {
  // std::from_chars accepts a leading minus but not a plus, so the plus is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing `end` with the text's end rejects trailing characters: "12x" parses 12 but stops one
  // short, so it gives nothing. A value beyond int64_t sets `ec` and gives nothing too.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct StoredMeta {
  std::string scanRoot;
  int64_t scanTime = 0;
  std::vector<ErroredDir> erroredDirs;
  // May differ from erroredDirs.size(), since a separately stored count takes precedence over the
  // length of the list.
  int64_t erroredCount = 0;
};

// Only a missing scan_root makes the whole result nothing. A missing or malformed scan_time
// becomes 0, and missing error entries leave an empty list.
std::optional<StoredMeta> readStoredMeta(SnapshotStore& store) {
  auto scanRoot = store.metaValue("scan_root");
  if (!scanRoot) return std::nullopt;
  StoredMeta meta;
  meta.scanRoot = std::move(*scanRoot);
  if (auto time = store.metaValue("scan_time")) meta.scanTime = parseDecimal(*time).value_or(0);
  if (auto roots = store.metaValue(SnapshotStore::erroredRootsKey)) {
    size_t start = 0;
    // Splits on newlines and drops empty pieces: "/a\n\n/b" gives /a and /b. The last piece needs
    // no newline, because `end` then becomes the text's size and the next `start` passes it, which
    // ends the loop.
    while (start <= roots->size()) {
      size_t end = roots->find('\n', start);
      if (end == std::string::npos) end = roots->size();
      if (end > start) meta.erroredDirs.push_back(ErroredDir{roots->substr(start, end - start), 0});
      start = end + 1;
    }
  }
  meta.erroredCount = static_cast<int64_t>(meta.erroredDirs.size());
  if (auto count = store.metaValue(SnapshotStore::erroredCountKey)) {
    // An unreadable count falls back to the number of listed directories set just above.
    meta.erroredCount = parseDecimal(*count).value_or(meta.erroredCount);
  }
  return meta;
}

// Directories by id, built from rows in id order: parents come before their
// children, so childDirs keeps the written order.
struct RestoredTree {
  // Also holds nodes that never got linked under the root, so a lookup here can succeed for a
  // directory the tree walk doesn't reach.
  std::unordered_map<int64_t, std::shared_ptr<DirNode>> byID;
  std::shared_ptr<DirNode> root;
};

// Adds the current row (id, parent_id, path, subtree_bytes[, own bytes, own
// count]) to the tree; false when the row has no path and was skipped.
bool addDirRow(RestoredTree& tree, const SnapshotStatement& row, bool withSummaries) {
  auto path = row.text(2);
  if (!path) return false;
  std::shared_ptr<DirNode> parent;
  if (!row.isNull(1)) {
    // A parent id that is not in the map yet leaves `parent` null. The node is still stored by id,
    // but no childDirs list receives it.
    if (auto found = tree.byID.find(row.integer(1)); found != tree.byID.end()) parent = found->second;
  }
  auto node = std::make_shared<DirNode>(lastPathComponent(*path), parent, std::move(*path));
  node->subtreeBytes = row.integer(3);
  if (withSummaries) {
    node->ownFileBytes = row.integer(4);
    node->ownFileCount = row.integer(5);
  }
  node->pending.add(-1);  // a restored node is complete
  if (parent) parent->childDirs.push_back(node);
  // The root is recognised by its NULL parent_id, not by its id; if several rows have one, the
  // last becomes the root.
  if (row.isNull(1)) tree.root = node;
  tree.byID[row.integer(0)] = std::move(node);
  return true;
}

// subtreeFiles of every node, children before parents.
void sumSubtreeFiles(const std::shared_ptr<DirNode>& root) {
  // An explicit stack instead of recursion, so a very deep folder tree can't exhaust the call
  // stack. Each node is pushed twice: the first visit queues its children above it, the second
  // finds their sums ready.
  std::vector<std::pair<DirNode*, bool>> stack{{root.get(), false}};
  while (!stack.empty()) {
    auto [node, childrenDone] = stack.back();
    stack.pop_back();
    if (!childrenDone) {
      stack.emplace_back(node, true);
      for (const auto& child : node->childDirs) stack.emplace_back(child.get(), false);
      continue;
    }
    // Assigned before adding, so an earlier value doesn't count. A directory with 2 own files and
    // children summing to 3 and 5 gets 10.
    node->subtreeFiles = node->ownFileCount;
    for (const auto& child : node->childDirs) node->subtreeFiles += child->subtreeFiles;
  }
}

// Runs `load` inside one read transaction, which ends with a COMMIT on
// every path; the COMMIT's own failure is of no interest to a reader.
template <typename Load>
auto inReadTransaction(SnapshotStore& store, Load&& load) -> decltype(load()) {
  // Stays outside the try: when BEGIN fails there is no transaction to end, and the error goes
  // straight to the caller.
  store.exec("BEGIN");
  auto end = [&] { sqlite3_exec(store.db(), "COMMIT", nullptr, nullptr, nullptr); };
  try {
    // Statements local to `load` are destroyed before COMMIT runs, whether it returns or throws.
    auto result = load();
    end();
    return result;
  } catch (...) {
    end();
    throw;
  }
}

}  // namespace

// Builds directories first, then attaches each file record to its node and adds up the nodes' own
// totals on the way, and last sums file counts upwards. Gives nothing when scan_root, the
// directory rows or a root row is missing; SQLite failures throw.
std::optional<RestoredScan> SnapshotStore::loadScanResult(const RestoreProgressCallback& progress) {
  return inReadTransaction(*this, [&]() -> std::optional<RestoredScan> {
    auto meta = readStoredMeta(*this);
    if (!meta) return std::nullopt;

    RestoredTree tree;
    {
      SnapshotStatement rows(*this, "SELECT id, parent_id, path, subtree_bytes FROM dirs ORDER BY id");
      if (!rows.step()) return std::nullopt;
      do {
        addDirRow(tree, rows, false);
      } while (rows.step());
    }
    if (!tree.root) return std::nullopt;

    // Counted in the same transaction as the rows read below, so the reservation covers them all
    // and emplace_back never has to move the records out of the prepared memory.
    const int64_t total = countScalar("SELECT count(*) FROM files", std::nullopt);
    const bool identity = metaValue(fileIdentityKey) == "1";
    std::vector<FileRecord> records;
    if (total > 0) {
      // Huge pages and one bulk fault-in instead of a page fault per 4 KiB
      // of records as they are filled.
      records.reserve(static_cast<size_t>(total));
      const size_t recordBytes = static_cast<size_t>(total) * sizeof(FileRecord);
      platform::adviseHugePages(records.data(), recordBytes);
      platform::prefaultForWriting(records.data(), recordBytes);
    }
    {
      // The identity columns are named only when the meta flag is "1": a read-only open adds no
      // columns, and a statement naming a missing one would not compile.
      SnapshotStatement rows(*this, std::string("SELECT dir_id, name, ext, bytes, mtime, dataless") +
                                        (identity ? ", dev, ino, logical" : "") + " FROM files");
      // A directory's rows lie mostly side by side, so the last lookup
      // answers nearly every row.
      int64_t lastID = 0;
      DirNode* lastNode = nullptr;
      // Points into the map's own element, which stays valid because nothing is inserted into byID
      // during this loop.
      const std::shared_ptr<DirNode>* lastShared = nullptr;
      while (rows.step()) {
        const int64_t dirID = rows.integer(0);
        if (lastNode == nullptr || dirID != lastID) {
          auto found = tree.byID.find(dirID);
          // A file whose directory was not restored is dropped, so the final progress report can
          // stay below `total`.
          if (found == tree.byID.end()) continue;
          lastID = dirID;
          lastShared = &found->second;
          lastNode = found->second.get();
        }
        FileRecord& record = records.emplace_back();
        record.dirNode = *lastShared;
        rows.assignText(1, record.name);
        rows.assignText(2, record.ext);
        record.bytes = rows.integer(3);
        record.mtimeSec = rows.integer(4);
        record.isDataless = rows.integer(5) != 0;
        if (identity) {
          record.dev = static_cast<uint32_t>(rows.integer(6));
          // SQLite integers are signed, so the cast brings back large unsigned values: a stored -1
          // reads as 18446744073709551615.
          record.ino = static_cast<uint64_t>(rows.integer(7));
          record.logicalBytes = rows.integer(8);
        }
        lastNode->ownFileBytes += record.bytes;
        lastNode->ownFileCount += 1;
        if (progress && static_cast<int64_t>(records.size()) % kRecordReportEvery == 0) {
          progress(static_cast<int64_t>(records.size()), total);
        }
      }
    }
    if (progress) progress(static_cast<int64_t>(records.size()), total);

    sumSubtreeFiles(tree.root);
    ScanResult result;
    result.root = tree.root;
    // Bytes come from the root's stored subtree sum, while the file count below is the number of
    // records actually restored.
    result.totalBytes = tree.root->subtreeBytes;
    result.totalFiles = static_cast<int64_t>(records.size());
    result.files = std::move(records);
    result.erroredDirs = meta->erroredDirs;
    result.wasCancelled = false;
    return RestoredScan{std::move(result), std::move(meta->scanRoot), meta->scanTime, meta->erroredCount};
  });
}

// Restores directories without creating a record per file. Own totals come from the dirs rows when
// the summaries flag is "1", otherwise from one grouped query over files.
std::optional<RestoredDirectoryScan> SnapshotStore::loadDirectoryScan(const RestoreProgressCallback& progress) {
  return inReadTransaction(*this, [&]() -> std::optional<RestoredDirectoryScan> {
    auto meta = readStoredMeta(*this);
    if (!meta) return std::nullopt;
    const bool summaries = metaValue(directorySummariesKey) == "1";

    const int64_t total = countScalar("SELECT COUNT(*) FROM dirs", std::nullopt);
    if (progress) progress(0, total);
    RestoredTree tree;
    if (total > 0) tree.byID.reserve(static_cast<size_t>(total));
    {
      SnapshotStatement rows(*this, std::string("SELECT id, parent_id, path, subtree_bytes") +
                                        (summaries ? ", own_file_bytes, own_file_count" : "") +
                                        "\nFROM dirs ORDER BY id");
      int64_t built = 0;
      while (rows.step()) {
        // Skipped rows don't count as built, so the last report may be less than `total`.
        if (!addDirRow(tree, rows, summaries)) continue;
        if (++built % kDirReportEvery == 0 && progress) progress(built, total);
      }
      if (progress) progress(built, total);
    }
    if (!tree.root) return std::nullopt;

    if (!summaries) {
      // Directories without files produce no group and keep their initial totals. COALESCE turns a
      // group whose bytes are all NULL into 0.
      SnapshotStatement rows(*this,
                             "SELECT dir_id, COALESCE(SUM(bytes), 0), COUNT(*)\n"
                             "FROM files GROUP BY dir_id");
      while (rows.step()) {
        auto found = tree.byID.find(rows.integer(0));
        if (found == tree.byID.end()) continue;
        found->second->ownFileBytes = rows.integer(1);
        found->second->ownFileCount = rows.integer(2);
      }
    }

    sumSubtreeFiles(tree.root);
    // The file total is the root's sum, so it needs sumSubtreeFiles to have run and covers only
    // directories linked under the root.
    DirectoryScanResult result(tree.root, tree.root->subtreeBytes, tree.root->subtreeFiles, meta->erroredDirs);
    return RestoredDirectoryScan{std::move(result), std::move(meta->scanRoot), meta->scanTime, meta->erroredCount};
  });
}

// Counts every row, including files loadScanResult() would drop for want of a directory.
int64_t SnapshotStore::storedFileCount() { return countScalar("SELECT count(*) FROM files", std::nullopt); }

}  // namespace tw
