// VizSnapshotTree: the display tree of a snapshot's folder tree, built the
// lean way, as the daemon road and the reopening of the last map both need
// it: folders from the restored directory scan, each folder's files read
// later from a private read clone of the snapshot (the snapshot itself
// where no clone can be made), the volume's unreached space as a "system
// data" node when the root is a volume's, and the folder path index.
//
// build() runs on a background thread and reports on it: the share of the
// folders built and of the index, and the name of the step it begins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Flow/VizScanSession.hpp"
#include "App/Tree/VizNode.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

class MainExecutor;
class VizPathIndex;

struct VizSnapshotTree {
  struct Progress {
    std::function<void(const char* step)> step;  // "building the folder map…", "indexing folder paths…"
    std::function<void(double share)> tree;      // 0...1 of the folders built
    std::function<void(double share)> index;     // 0...1 of the nodes indexed
    std::function<void()> built;                 // the folders are built, the index is next
  };

  VizNodePtr root;
  std::shared_ptr<VizPathIndex> index;
  VizScanSummary summary;
  double treeSeconds = 0;
  double pathIndexSeconds = 0;

  // The tree of `restored`, read from `snapshotPath`; the shares are
  // measured on `walkedDirs`, the walk's folder count. Lazy loads post to
  // `main`.
  static VizSnapshotTree build(const RestoredDirectoryScan& restored, const std::string& snapshotPath,
                               int64_t walkedDirs, const std::shared_ptr<MainExecutor>& main,
                               const Progress& progress = {});
  // The same, its files read from `clone`, a private copy of the snapshot
  // that is to be at `snapshotPath` (held, and deleted once the tree lets
  // go of it), or from `snapshotPath` when there is none.
  static VizSnapshotTree build(const RestoredDirectoryScan& restored, const std::string& snapshotPath,
                               std::optional<SnapshotReadClone> clone, int64_t walkedDirs,
                               const std::shared_ptr<MainExecutor>& main, const Progress& progress = {});

  // The folder tree of the snapshot at `snapshotPath` when its scan root is
  // `scanRoot`; nothing when it cannot be read or holds another root.
  static std::optional<RestoredDirectoryScan> restore(const std::string& snapshotPath, const std::string& scanRoot);
};

}  // namespace tw
