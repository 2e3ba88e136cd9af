// Rebuilding the scan model from a snapshot file.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <span>
#include <thread>
#include <unordered_map>

#include "Platform/MemoryAdvice.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

constexpr int64_t kRecordReportEvery = 65536;
constexpr int64_t kRestoredDirsPerReport = 16384;

// A whole decimal number, an optional sign first; anything else is nothing.
std::optional<int64_t> parseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct StoredMeta {
  std::string scanRoot;
  int64_t scanTime = 0;
  std::vector<ErroredDir> erroredDirs;
  int64_t erroredCount = 0;
  std::optional<ScanRootIdentity> rootIdentity;
};

std::optional<StoredMeta> readStoredMeta(SnapshotStore& store) {
  auto scanRoot = store.metaValue("scan_root");
  if (!scanRoot) return std::nullopt;
  StoredMeta meta;
  meta.scanRoot = std::move(*scanRoot);
  if (auto time = store.metaValue("scan_time")) meta.scanTime = parseDecimal(*time).value_or(0);
  if (auto roots = store.metaValue(SnapshotStore::erroredRootsKey)) {
    size_t start = 0;
    while (start <= roots->size()) {
      size_t end = roots->find('\n', start);
      if (end == std::string::npos) end = roots->size();
      if (end > start) meta.erroredDirs.push_back(ErroredDir{roots->substr(start, end - start), 0});
      start = end + 1;
    }
  }
  meta.erroredCount = static_cast<int64_t>(meta.erroredDirs.size());
  if (auto count = store.metaValue(SnapshotStore::erroredCountKey)) {
    meta.erroredCount = parseDecimal(*count).value_or(meta.erroredCount);
  }
  if (auto identity = store.metaValue(SnapshotStore::scanRootIdentityKey)) {
    meta.rootIdentity = parseScanRootIdentity(*identity);
  }
  return meta;
}

// Directories by id, built from rows in id order: parents come before their
// children, so childDirs keeps the written order.
struct RestoredTree {
  std::unordered_map<int64_t, std::shared_ptr<DirNode>> byID;
  std::shared_ptr<DirNode> root;
  // Nodes that hang from no other: their parent row is missing, or another
  // root row came later. Their file records point at them all the same.
  std::vector<std::shared_ptr<DirNode>> detached;
};

// Adds the current row (id, parent_id, path, subtree_bytes[, own bytes, own
// count]) to the tree; false when the row has no path and was skipped.
bool addDirRow(RestoredTree& tree, const SnapshotStatement& row, bool withSummaries) {
  auto path = row.text(2);
  if (!path) return false;
  std::shared_ptr<DirNode> parent;
  if (!row.isNull(1)) {
    if (auto found = tree.byID.find(row.integer(1)); found != tree.byID.end()) parent = found->second;
  }
  auto node = std::make_shared<DirNode>(lastPathComponent(*path), parent, std::move(*path));
  node->subtreeBytes = row.integer(3);
  if (withSummaries) {
    node->ownFileBytes = row.integer(4);
    node->ownFileCount = row.integer(5);
  }
  node->pending.add(-1);  // a restored node is complete
  if (parent) {
    parent->childDirs.push_back(node);
  } else if (row.isNull(1)) {
    if (tree.root) tree.detached.push_back(std::move(tree.root));
    tree.root = node;
  } else {
    tree.detached.push_back(node);
  }
  tree.byID[row.integer(0)] = std::move(node);
  return true;
}

// subtreeFiles of every node, children before parents. The counts may be
// stored ones, as large as the file's editor liked.
void sumSubtreeFiles(const std::shared_ptr<DirNode>& root) {
  visitPostOrder(*root, [](DirNode& node) {
    node.subtreeFiles = node.ownFileCount;
    for (const auto& child : node.childDirs) saturatingAccumulate(node.subtreeFiles, child->subtreeFiles);
  });
}

// Makes room for `count` records up front, in huge pages faulted in with
// one call rather than a page fault per 4 KiB.
void sizeRecords(std::vector<FileRecord>& records, size_t count) {
  records.reserve(count);
  const size_t bytes = count * sizeof(FileRecord);
  platform::adviseHugePages(records.data(), bytes);
  platform::prefaultForWriting(records.data(), bytes);
  records.resize(count);
}

// The own bytes and count of a run of consecutive file rows in one directory.
struct OwnFileRun {
  DirNode* node;
  int64_t bytes;
  int64_t count;
};

// Fills `out` from its start with a record per row of a stepped (dir_id,
// name, ext, bytes, mtime, dataless[, dev, ino, logical]) statement whose
// directory is in the tree, with the own-file totals as runs;
// `counted(records so far)` follows each. Returns the number of records;
// throws when the rows do not fit.
// Names go into `texts`, extensions too, each distinct one once.
template <typename Counted>
size_t readFileRows(SnapshotStatement& rows, const RestoredTree& tree, bool identity, std::span<FileRecord> out,
                    std::vector<OwnFileRun>& runs, TextArena& texts, Counted&& counted) {
  size_t filled = 0;
  std::unordered_map<std::string_view, RecordText> extensions;
  RecordText lastExt;
  // A directory's rows lie mostly side by side, so the last lookup answers
  // nearly every row.
  int64_t lastID = 0;
  const std::shared_ptr<DirNode>* last = nullptr;
  while (rows.step()) {
    const int64_t dirID = rows.integer(0);
    if (last == nullptr || dirID != lastID) {
      auto found = tree.byID.find(dirID);
      if (found == tree.byID.end()) continue;
      lastID = dirID;
      last = &found->second;
      runs.push_back(OwnFileRun{last->get(), 0, 0});
    }
    if (filled == out.size()) throw SnapshotStoreError::sqlite("more file rows than counted");
    FileRecord& record = out[filled++];
    record.dirNode = *last;
    record.name = texts.add(rows.textView(1));
    // Neighbouring rows mostly share their extension.
    const std::string_view ext = rows.textView(2);
    if (lastExt == ext) {
      record.ext = lastExt;
    } else if (auto known = extensions.find(ext); known != extensions.end()) {
      record.ext = lastExt = known->second;
    } else {
      record.ext = lastExt = texts.add(ext);
      extensions.emplace(lastExt.view(), lastExt);
    }
    record.bytes = rows.integer(3);
    record.mtimeSec = rows.integer(4);
    record.isDataless = rows.integer(5) != 0;
    if (identity) {
      record.dev = static_cast<uint32_t>(rows.integer(6));
      record.ino = static_cast<uint64_t>(rows.integer(7));
      record.logicalBytes = rows.integer(8);
    }
    saturatingAccumulate(runs.back().bytes, record.bytes);
    runs.back().count += 1;
    counted(static_cast<int64_t>(filled));
  }
  return filled;
}

// The file rows of one rowid range, read on a connection of its own into
// the records from `offset` on.
struct FileChunk {
  size_t offset = 0;
  size_t count = 0;
  std::vector<OwnFileRun> runs;
  TextArena texts;
};

constexpr int64_t kRowsPerReader = 65536;
constexpr int64_t kMaxReaders = 8;

// Reads the file rows in rowid ranges on several read-only connections at
// once, each range into its own stretch of `records` (sized to `total`);
// the chunks, in order, hold the rows in the order of one full scan.
// Nothing when one reader is enough, when the rowids have gaps, or when the
// extra connections cannot be shown to see the same snapshot (no snapshot
// id, or the path now names another file): the caller then reads alone.
std::optional<std::vector<FileChunk>> readFilesInParallel(SnapshotStore& store, const RestoredTree& tree,
                                                          bool identity, int64_t total,
                                                          std::vector<FileRecord>& records) {
  const int64_t readers =
      std::min({kMaxReaders, static_cast<int64_t>(std::thread::hardware_concurrency()), total / kRowsPerReader});
  if (readers < 2) return std::nullopt;
  const auto snapshotID = store.metaValue(SnapshotStore::snapshotIDKey);
  if (!snapshotID || snapshotID->empty()) return std::nullopt;
  int64_t first = 0;
  {
    SnapshotStatement bounds(store, "SELECT min(rowid), max(rowid) FROM files");
    // Row ids are the file's to choose, anywhere in int64_t.
    int64_t gap = 0;
    if (!bounds.step() || bounds.isNull(0) || __builtin_sub_overflow(bounds.integer(1), bounds.integer(0), &gap) ||
        gap != total - 1) {
      return std::nullopt;
    }
    first = bounds.integer(0);
  }
  const int64_t span = (total + readers - 1) / readers;
  const std::string sql = std::string("SELECT dir_id, name, ext, bytes, mtime, dataless") +
                          (identity ? ", dev, ino, logical" : "") + " FROM files WHERE rowid BETWEEN ? AND ?";

  // Nothing from a reader means its connection could not be trusted.
  auto readRange = [&](int64_t from, int64_t to) -> std::optional<FileChunk> {
    std::optional<SnapshotStore> reader;
    try {
      reader.emplace(store.path(), /*readOnly=*/true);
      reader->exec("BEGIN");
      if (reader->metaValue(SnapshotStore::snapshotIDKey) != snapshotID) return std::nullopt;
    } catch (const SnapshotStoreError&) {
      return std::nullopt;
    }
    FileChunk chunk;
    chunk.offset = static_cast<size_t>(from - first);
    SnapshotStatement rows(*reader, sql);
    rows.bindInt(1, from);
    rows.bindInt(2, to);
    std::span<FileRecord> out(records.data() + chunk.offset, static_cast<size_t>(to - from + 1));
    chunk.count = readFileRows(rows, tree, identity, out, chunk.runs, chunk.texts, [](int64_t) {});
    return chunk;
  };
  std::vector<std::future<std::optional<FileChunk>>> pending;
  // Counted from `first`, never past the last row id, which may be INT64_MAX.
  for (int64_t done = 0; done < total; done += span) {
    const int64_t from = first + done;
    pending.push_back(std::async(std::launch::async, readRange, from, from + (std::min(span, total - done) - 1)));
  }
  std::vector<FileChunk> chunks;
  bool trusted = true;
  for (auto& f : pending) {
    auto chunk = f.get();
    if (!chunk) trusted = false;
    if (trusted) chunks.push_back(std::move(*chunk));
  }
  if (!trusted) return std::nullopt;
  return chunks;
}

// Runs `load` inside one read transaction, which ends with a COMMIT on
// every path; the COMMIT's own failure is of no interest to a reader.
template <typename Load>
auto inReadTransaction(SnapshotStore& store, Load&& load) -> decltype(load()) {
  store.exec("BEGIN");
  auto end = [&] { sqlite3_exec(store.db(), "COMMIT", nullptr, nullptr, nullptr); };
  try {
    auto result = load();
    end();
    return result;
  } catch (...) {
    end();
    throw;
  }
}

}  // namespace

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

    const int64_t total = countScalar("SELECT count(*) FROM files", std::nullopt);
    const bool identity = metaValue(fileIdentityKey) == "1";
    std::vector<FileRecord> records;
    if (total > 0) sizeRecords(records, static_cast<size_t>(total));
    std::vector<OwnFileRun> runs;
    auto storage = std::make_shared<RecordStorage>();
    auto reportUpTo = [&, reported = int64_t{0}](int64_t count) mutable {
      if (!progress) return;
      for (reported += kRecordReportEvery; reported <= count; reported += kRecordReportEvery) progress(reported, total);
      reported -= kRecordReportEvery;
    };
    size_t filled = 0;
    if (auto chunks = readFilesInParallel(*this, tree, identity, total, records)) {
      // Rows of unknown directories leave holes at the ends of the chunks.
      for (FileChunk& chunk : *chunks) {
        storage->texts.push_back(std::move(chunk.texts));
        if (chunk.offset != filled) {
          auto from = records.begin() + static_cast<ptrdiff_t>(chunk.offset);
          std::move(from, from + static_cast<ptrdiff_t>(chunk.count), records.begin() + static_cast<ptrdiff_t>(filled));
        }
        filled += chunk.count;
        runs.insert(runs.end(), chunk.runs.begin(), chunk.runs.end());
        reportUpTo(static_cast<int64_t>(filled));
      }
    } else {
      SnapshotStatement rows(*this, std::string("SELECT dir_id, name, ext, bytes, mtime, dataless") +
                                        (identity ? ", dev, ino, logical" : "") + " FROM files");
      storage->texts.emplace_back();
      filled = readFileRows(rows, tree, identity, records, runs, storage->texts.back(), reportUpTo);
    }
    records.resize(filled);
    if (progress) progress(static_cast<int64_t>(records.size()), total);
    for (const OwnFileRun& run : runs) {
      saturatingAccumulate(run.node->ownFileBytes, run.bytes);
      run.node->ownFileCount += run.count;
    }

    sumSubtreeFiles(tree.root);
    ScanResult result;
    result.root = tree.root;
    result.totalBytes = tree.root->subtreeBytes;
    result.totalFiles = static_cast<int64_t>(records.size());
    result.files = std::move(records);
    storage->detachedDirs = std::move(tree.detached);
    result.storage = std::move(storage);
    result.erroredDirs = meta->erroredDirs;
    result.wasCancelled = false;
    result.rootIdentity = meta->rootIdentity;
    return RestoredScan{std::move(result), std::move(meta->scanRoot), meta->scanTime, meta->erroredCount};
  });
}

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
        if (!addDirRow(tree, rows, summaries)) continue;
        if (++built % kRestoredDirsPerReport == 0 && progress) progress(built, total);
      }
      if (progress) progress(built, total);
    }
    if (!tree.root) return std::nullopt;

    if (!summaries) {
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
    DirectoryScanResult result(tree.root, tree.root->subtreeBytes, tree.root->subtreeFiles, meta->erroredDirs);
    return RestoredDirectoryScan{std::move(result), std::move(meta->scanRoot), meta->scanTime, meta->erroredCount,
                                 meta->rootIdentity};
  });
}

int64_t SnapshotStore::storedFileCount() { return countScalar("SELECT count(*) FROM files", std::nullopt); }

}  // namespace tw
