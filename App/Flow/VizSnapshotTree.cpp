/*
 * Turns a restored directory scan into a display tree with its path index, and reads such a scan
 * back from a snapshot. The order inside build() matters: the file source comes first because the
 * tree is built on it, the hidden space is added before the index is made from the finished root,
 * and the source receives the index last. The progress callbacks are optional and run on the
 * thread that called build().
 */
#include "App/Flow/VizSnapshotTree.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "App/Tree/VizModel.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizSnapshotFileSource.hpp"
#include "TarnwickCore/Scan/VolumeAccounting.hpp"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A whole of 0 counts as 1, which avoids a division by zero, and the result is capped because the
// count may pass the estimate: 50 of 200 gives 0.25, 210 of 200 gives 1.0.
double share(int64_t part, int64_t whole) {
  return std::min(static_cast<double>(part) / static_cast<double>(std::max<int64_t>(whole, 1)), 1.0);
}

}  // namespace

VizSnapshotTree VizSnapshotTree::build(const RestoredDirectoryScan& restored, const std::string& snapshotPath,
                                       int64_t walkedDirs, const std::shared_ptr<MainExecutor>& main,
                                       const Progress& progress) {
  // The tree's loose files are read later from a private clone, so the next
  // scan may replace the snapshot meanwhile.
  return build(restored, snapshotPath, SnapshotStore::makeReadClone(snapshotPath), walkedDirs, main, progress);
}

VizSnapshotTree VizSnapshotTree::build(const RestoredDirectoryScan& restored, const std::string& snapshotPath,
                                       std::optional<SnapshotReadClone> clone, int64_t walkedDirs,
                                       const std::shared_ptr<MainExecutor>& main, const Progress& progress) {
  VizSnapshotFileSource::Options options;
  // Root and time come from the restored scan, so the source knows which scan the folders were
  // taken from when it reads files for them.
  options.expectedScanRoot = restored.scanRoot;
  options.expectedScanTime = restored.scanTime;
  options.mainExecutor = main;
  const std::shared_ptr<VizSnapshotFileSource> source =
      VizSnapshotFileSource::readingClone(snapshotPath, std::move(clone), options);
  if (progress.step) progress.step("building the folder map\u2026");

  VizSnapshotTree out;
  // The result must have a root, as it is dereferenced unchecked; restore() returns nothing for a
  // scan without one.
  const DirNode& top = *restored.result.root;
  const Clock::time_point buildStart = Clock::now();
  int64_t built = 0;
  out.root = VizModel::buildDirectory(top, VizModel::rootName(top.path), 0, false, source, built, [&](int64_t n) {
    if (progress.tree) progress.tree(share(n, walkedDirs));
  });
  VizModel::appendHiddenSpace(out.root, VolumeAccounting::hiddenBytes(top.path, restored.result.totalBytes));
  out.treeSeconds = secondsSince(buildStart);
  if (progress.built) progress.built();
  if (progress.step) progress.step("indexing folder paths\u2026");

  const bool endsWithHidden = !out.root->children().empty() &&
                              out.root->children().back()->syntheticKind == VizSyntheticKind::hiddenSpace;
  // The index covers more than folders, so its total adds the source's collections, counted once
  // the tree is built, and the hidden space node. With 100 folders, 40 collections and hidden
  // space it is 141.
  const int64_t indexTotal = std::max<int64_t>(1, walkedDirs + source->collectionCount() + (endsWithHidden ? 1 : 0));
  const Clock::time_point indexStart = Clock::now();
  out.index = std::make_shared<VizPathIndex>(out.root, nullptr, /*includeFiles=*/false, [&](int64_t n) {
    if (progress.index) progress.index(share(n, indexTotal));
  });
  // The source existed before the tree and the index could be made only from the tree, so this is
  // the earliest point at which the two can be joined.
  source->setIndex(out.index);
  out.pathIndexSeconds = secondsSince(indexStart);
  out.summary = VizScanSummary{restored.result.unreadableRoots(), restored.erroredCount, restored.rootIdentity};
  return out;
}

std::optional<RestoredDirectoryScan> VizSnapshotTree::restore(const std::string& snapshotPath,
                                                              const std::string& scanRoot) {
  // Whatever is thrown while opening, loading or closing becomes an empty result, so callers have
  // one kind of failure to handle. The roots are compared as plain strings, so another spelling of
  // the same folder does not match.
  try {
    SnapshotStore store(snapshotPath, /*readOnly=*/true);
    std::optional<RestoredDirectoryScan> restored = store.loadDirectoryScan();
    store.close();
    if (!restored || !restored->result.root || restored->scanRoot != scanRoot) return std::nullopt;
    return restored;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tw
