// Writes a snapshot while the walk that makes it runs, so that most of the
// write costs no time after the walk.
//
// Directory ids are depth-first pre-order, as in every snapshot, and a
// folder's id is known as soon as every folder before it in that order has
// been listed. The writer thread goes through the tree in pre-order as the
// walk lists it (a parent's last child first: the walk lists the folders it
// queued last first) and writes each folder's file rows and roll-ups once
// the folder is listed; idx_files_dir, whose keys then only grow, grows with
// them. Once the walk has ended and the writer has read the last records,
// the walk's caller gathers them while the writer thread builds the two
// analysis indexes: their keys come in no order, and kept up row by row
// they cost several times what one sorted build from the finished table
// costs. What needs the gathered result (the directory rows with their
// subtree sums, the meta rows) is written by finish(), inside the same
// transaction. The rows read the same as SnapshotStore::write gives for the
// same result, apart from which pre-order the ids follow.
//
// Life: construct on a read-write store (it begins the write: the store's
// content is replaced only by finish()), attach() to the engine, run the
// engine's scan(), then finish() with its result, or abandon(). The store
// belongs to the writer until finish() or abandon() returns, and the writer
// must outlive the scan it is attached to. The constructor throws
// SnapshotStoreError when the write cannot begin (std::system_error when
// its thread cannot start); a failure on the writer
// thread cancels the walk and is thrown by finish(). On any failure, and on
// abandon() or destruction without finish(), the transaction is rolled
// back: nothing of the new content remains.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "TarnwickCore/Scan/ScanEngine.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

namespace snapshot_write {
class WriteTuning;
struct DirRowOf;
}  // namespace snapshot_write

class SnapshotStreamWriter final {
 public:
  // `now`: the scan time and the reference of the age buckets. With
  // `buildIndexes`, idx_files_bytes and idx_files_name_bytes are built too.
  SnapshotStreamWriter(SnapshotStore& store, int64_t now, bool buildIndexes);
  ~SnapshotStreamWriter();

  SnapshotStreamWriter(const SnapshotStreamWriter&) = delete;
  SnapshotStreamWriter& operator=(const SnapshotStreamWriter&) = delete;

  // Sets the engine's onDirListed and onWalkEnded; call before its scan().
  void attach(ScanEngine& engine);

  // Completes the write with the result of the attached scan and commits:
  // meta, directories, and the indexes once built. Progress as
  // SnapshotStore::write reports it, synchronously on this thread. Throws
  // SnapshotStoreError, the writer thread's failure included, after
  // rolling back.
  void finish(const ScanResult& result, const std::string& scanRoot,
              const SnapshotWriteProgressCallback& progress = nullptr);

  // Stops the writer thread and rolls the write back. Harmless when done.
  void abandon() noexcept;

 private:
  void run();
  void writeListedFolders();
  bool stopping();
  // The next folder's records once it is listed; false when stopped.
  bool take(const DirNode* node, ScanEngine::ListedRecords& records);
  const DirNode* waitForRoot();
  void listed(const std::shared_ptr<DirNode>& node, ScanEngine::ListedRecords records);
  // Waits until the writer thread has read the last records.
  void walkEnded();
  void joinWriter() noexcept;
  void rollBack() noexcept;

  SnapshotStore& store_;
  const int64_t now_;
  const bool buildIndexes_;
  ScanEngine* engine_ = nullptr;
  std::unique_ptr<snapshot_write::WriteTuning> tuning_;
  bool open_ = false;  // the transaction is running

  std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_.
  std::unordered_map<const DirNode*, ScanEngine::ListedRecords> ready_;
  const DirNode* root_ = nullptr;
  const DirNode* waitingFor_ = nullptr;
  bool waitingForRoot_ = false;
  bool walkEnded_ = false;
  bool recordsReleased_ = false;
  bool stopping_ = false;

  // Written by the writer thread, read after it is joined.
  std::vector<snapshot_write::DirRowOf> visited_;
  int64_t fileRows_ = 0;
  int64_t rollupRows_ = 0;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace tw
