#include "TarnwickCore/Snapshot/SnapshotStreamWriter.hpp"

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SnapshotWriteRows.hpp"

namespace tw {

namespace sw = snapshot_write;

SnapshotStreamWriter::SnapshotStreamWriter(SnapshotStore& store, int64_t now, bool buildIndexes)
    : store_(store), now_(now), buildIndexes_(buildIndexes) {
  tuning_ = std::make_unique<sw::WriteTuning>(store_.db());
  try {
    store_.exec("BEGIN");
    open_ = true;
    store_.exec(sw::kClearSQL);
    // The rows come in id order, so the index only ever grows at its end.
    store_.exec(sw::kDirectoryIndexSQL);
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    rollBack();
    throw;
  }
}

SnapshotStreamWriter::~SnapshotStreamWriter() { abandon(); }

void SnapshotStreamWriter::attach(ScanEngine& engine) {
  engine_ = &engine;
  engine.onDirListed = [this](const std::shared_ptr<DirNode>& node, ScanEngine::ListedRecords records) {
    listed(node, std::move(records));
  };
  engine.onWalkEnded = [this] { walkEnded(); };
}

void SnapshotStreamWriter::listed(const std::shared_ptr<DirNode>& node, ScanEngine::ListedRecords records) {
  std::lock_guard<std::mutex> guard(lock_);
  // Only the walk's root has no parent: every other node's parent lives in
  // the tree the walk is building.
  const bool isRoot = root_ == nullptr && node->parent.expired();
  if (isRoot) root_ = node.get();
  ready_.emplace(node.get(), std::move(records));
  if (node.get() == waitingFor_ || (isRoot && waitingForRoot_)) changed_.notify_all();
}

void SnapshotStreamWriter::walkEnded() {
  std::unique_lock<std::mutex> guard(lock_);
  walkEnded_ = true;
  changed_.notify_all();
  // The records move once this returns; the writer is done with them first.
  changed_.wait(guard, [this] { return recordsReleased_; });
}

bool SnapshotStreamWriter::stopping() {
  std::lock_guard<std::mutex> guard(lock_);
  return stopping_;
}

const DirNode* SnapshotStreamWriter::waitForRoot() {
  std::unique_lock<std::mutex> guard(lock_);
  waitingForRoot_ = true;
  changed_.wait(guard, [this] { return root_ != nullptr || walkEnded_ || stopping_; });
  waitingForRoot_ = false;
  return stopping_ ? nullptr : root_;
}

bool SnapshotStreamWriter::take(const DirNode* node, ScanEngine::ListedRecords& records) {
  std::unique_lock<std::mutex> guard(lock_);
  auto found = ready_.find(node);
  if (found == ready_.end()) {
    waitingFor_ = node;
    changed_.wait(guard, [&] {
      found = ready_.find(node);
      return found != ready_.end() || walkEnded_ || stopping_;
    });
    waitingFor_ = nullptr;
  }
  if (stopping_) return false;
  // After the walk every node is listed; one that was not has no records.
  if (found == ready_.end()) return true;
  records = std::move(found->second);
  ready_.erase(found);
  return true;
}

void SnapshotStreamWriter::run() {
  try {
    writeListedFolders();
  } catch (...) {
    failure_ = std::current_exception();
    // Nothing the walk finds from now on can be written.
    if (engine_ != nullptr && !stopping()) engine_->cancel();
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    recordsReleased_ = true;
  }
  changed_.notify_all();
  if (failure_ || !buildIndexes_) return;
  // Built here while the caller gathers the walk's records.
  try {
    for (const char* sql : {sw::kBytesIndexSQL, sw::kNameBytesIndexSQL}) {
      if (stopping()) return;
      store_.exec(sql);
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
}

void SnapshotStreamWriter::writeListedFolders() {
  const DirNode* root = waitForRoot();
  if (root == nullptr) return;
  sw::BatchedInsert<sw::FileRow> insertFiles(store_, sw::kInsertFilesHead, sw::kFileColumns, sw::bindFileRow);
  sw::BatchedInsert<sw::RunRollup> insertRollups(store_, sw::kInsertRollupsHead, sw::kRollupColumns,
                                                 sw::bindRunRollup);
  sw::RunRollups rollups;
  // Pre-order with each parent's children pushed in their order, so the
  // last one is written first: the walk's job stack lists it first too.
  std::vector<std::pair<const DirNode*, int64_t>> stack{{root, 0}};  // node, parent id (0: none)
  ScanEngine::ListedRecords records;
  while (!stack.empty()) {
    auto [node, parentID] = stack.back();
    stack.pop_back();
    records.clear();
    if (!take(node, records)) return;
    const auto id = static_cast<int64_t>(visited_.size()) + 1;
    visited_.push_back(sw::DirRowOf{node, id, parentID});
    rollups.dirID = id;
    for (const auto& run : records) {
      for (const FileRecord& f : run) {
        insertFiles.add(sw::FileRow{&f, id});
        rollups.add(f.ext, SnapshotStore::ageBucket(f.mtimeSec, now_), f.bytes);
        ++fileRows_;
      }
    }
    rollups.emit([&](const sw::RunRollup& row) {
      insertRollups.add(row);
      ++rollupRows_;
    });
    for (const auto& child : node->childDirs) stack.emplace_back(child.get(), id);
  }
  insertFiles.flush();
  insertRollups.flush();
}

void SnapshotStreamWriter::joinWriter() noexcept {
  if (thread_.joinable()) thread_.join();
}

void SnapshotStreamWriter::rollBack() noexcept {
  if (open_ && store_.db() != nullptr) sqlite3_exec(store_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  open_ = false;
  tuning_.reset();
}

void SnapshotStreamWriter::abandon() noexcept {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Cuts an index build short; the failure it gives is not reported.
  if (store_.db() != nullptr && thread_.joinable()) sqlite3_interrupt(store_.db());
  joinWriter();
  rollBack();
}

void SnapshotStreamWriter::finish(const ScanResult& result, const std::string& scanRoot,
                                  const SnapshotWriteProgressCallback& progress) {
  auto report = [&](SnapshotWriteStage stage, int64_t completed, int64_t total) {
    if (progress) progress(SnapshotWriteProgress{stage, completed, total});
  };
  {
    std::lock_guard<std::mutex> guard(lock_);
    walkEnded_ = true;  // whether or not the engine said so
  }
  changed_.notify_all();
  joinWriter();
  try {
    if (failure_) std::rethrow_exception(failure_);
    if (!open_) throw SnapshotStoreError::sqlite("the snapshot write was abandoned");
    sw::writeScanMeta(store_, result, scanRoot, now_);

    const auto dirTotal = static_cast<int64_t>(visited_.size());
    report(SnapshotWriteStage::directories, 0, dirTotal);
    {
      SnapshotStatement insertDir(store_, sw::kInsertDirSQL);
      int64_t dirRows = 0;
      for (const sw::DirRowOf& row : visited_) {
        sw::insertDirRow(insertDir, row);
        if (++dirRows % sw::kWrittenDirsPerReport == 0) report(SnapshotWriteStage::directories, dirRows, dirTotal);
      }
    }
    report(SnapshotWriteStage::directories, dirTotal, dirTotal);
    // Written while the walk ran.
    report(SnapshotWriteStage::files, fileRows_, fileRows_);
    report(SnapshotWriteStage::aggregates, rollupRows_, rollupRows_);
    report(SnapshotWriteStage::directoryIndex, 1, 1);
    if (buildIndexes_) {
      // Built on the writer thread once the walk ended.
      for (int64_t done = 0; done <= 2; ++done) report(SnapshotWriteStage::analysisIndexes, done, 2);
    }
    store_.exec("COMMIT");
    open_ = false;
    tuning_.reset();
  } catch (...) {
    rollBack();
    throw;
  }
}

}  // namespace tw
