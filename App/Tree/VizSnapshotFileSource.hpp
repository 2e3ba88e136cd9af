// VizSnapshotFileSource: reads a folder's files from the snapshot when its
// loose-files node is opened in a lazily built tree.
//
// Each load opens the snapshot read-only on a background thread, checks
// that it still holds the expected scan (meta "scan_root" and "scan_time"),
// reads that one folder's file rows, closes it, and hands the new file
// nodes to the owning thread through the MainExecutor, where the node takes
// them and the index (when still there) registers them. A snapshot that
// cannot be opened, that now holds another scan, or whose query fails
// delivers nothing: the load fails and the node stays armed for a retry.
// The reader only ever opens a snapshot read-only.
//
// Lifetime: every loose-files node armed here and not loaded yet holds the
// source, and so may its builder. A source made by withReadClone() reads a
// private clone of the live snapshot and holds it (SnapshotReadClone, which
// no other program's sweep takes while held) until the last holder lets go,
// when it is deleted; the live snapshot itself is never owned or deleted.
// Loads that are running when the source goes keep their own copies of
// what they need; reading a deleted clone just fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Support/MainExecutor.hpp"
#include "App/Tree/VizNode.hpp"
#include "TarnwickCore/Snapshot/SnapshotReadClone.hpp"

namespace tw {

class VizPathIndex;

class VizSnapshotFileSource final : public std::enable_shared_from_this<VizSnapshotFileSource> {
 public:
  // Runs one closure off the owning thread.
  using BackgroundRunner = std::function<void(std::function<void()>)>;

  // A detached thread per closure.
  static BackgroundRunner detachedThreads();

  struct Options {
    std::optional<std::string> expectedScanRoot;  // when set, meta "scan_root" must equal it
    std::optional<int64_t> expectedScanTime;      // when set, meta "scan_time" must be it
    std::shared_ptr<MainExecutor> mainExecutor;   // required
    BackgroundRunner runInBackground;             // empty: detachedThreads()
  };

  // Both throw std::invalid_argument without a main executor.

  // Reads `snapshotPath` as it is and never deletes it.
  static std::shared_ptr<VizSnapshotFileSource> reading(std::string snapshotPath, Options options);

  // Reads a private clone of the live snapshot at `livePath` when one can
  // be made (and deletes that clone when released), else the live file.
  static std::shared_ptr<VizSnapshotFileSource> withReadClone(const std::string& livePath, Options options);
  // Reads `clone`, a private copy of the snapshot that is to be at
  // `livePath` (held, and deleted when released), or the live file when
  // there is none.
  static std::shared_ptr<VizSnapshotFileSource> readingClone(const std::string& livePath,
                                                             std::optional<SnapshotReadClone> clone,
                                                             Options options);

  VizSnapshotFileSource(const VizSnapshotFileSource&) = delete;
  VizSnapshotFileSource& operator=(const VizSnapshotFileSource&) = delete;

  const std::string& snapshotPath() const { return snapshotPath_; }
  bool ownsSnapshot() const { return clone_.has_value(); }

  // The index that registers loaded file nodes; held weakly.
  void setIndex(const std::shared_ptr<VizPathIndex>& index) { index_ = index; }

  // Loose-files nodes armed through install(); the lean build adds it to
  // its folder count to size the index's progress.
  int64_t collectionCount() const { return collectionCount_; }

  // Arms `node` to load the files of `directoryPath` as nodes of
  // `childDepth` (reclaimable 1 when forcedReclaimable), with one "unlisted
  // space" node for whatever of `accountedBytes` they leave uncovered.
  void install(const VizNodePtr& node, const std::string& directoryPath, bool forcedReclaimable, int childDepth,
               int64_t accountedBytes, int64_t itemCount);

 private:
  VizSnapshotFileSource(std::string snapshotPath, std::optional<SnapshotReadClone> clone, Options options);

  const std::string snapshotPath_;
  const std::optional<SnapshotReadClone> clone_;
  const Options options_;
  std::weak_ptr<VizPathIndex> index_;
  int64_t collectionCount_ = 0;
};

}  // namespace tw
