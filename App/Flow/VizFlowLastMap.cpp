// Reopening the last map: the finished tree when one is held, else the
// stored snapshot's tree, read back without a walk and landed as a
// finished scan's would be.

#include <thread>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizSnapshotTree.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Tree/VizPathIndex.hpp"

namespace tw {

void VizFlowModel::openLastMap(const std::string& scanRoot) {
  if (VizNodePtr tree = cachedRoot(scanRoot)) {
    flipToViz(std::move(tree));
    return;
  }
  if (session_ || phase_.kind() != VizPhase::Kind::choose) return;
  const uint64_t request = ++lastMapRequest_;
  std::thread([self = QPointer<VizFlowModel>(this), main = main_, scanRoot, request, generation = snapshotGeneration_,
               snapshotPath = environment_.snapshotPath] {
    std::optional<VizSnapshotTree> tree;
    if (std::optional<RestoredDirectoryScan> restored = VizSnapshotTree::restore(snapshotPath, scanRoot)) {
      tree = VizSnapshotTree::build(*restored, snapshotPath, 0, main);
    }
    main->post([self, scanRoot, request, generation, snapshotPath, tree = std::move(tree)] {
      if (!self) return;
      VizFlowModel& flow = *self;
      if (!tree) {
        vizOperationalLog("last map unreadable path=" + scanRoot + " snapshot=" + snapshotPath);
        return;
      }
      // A scan, another map or another request came first: this one is
      // no longer what the user looks for.
      if (request != flow.lastMapRequest_ || generation != flow.snapshotGeneration_ || flow.session_ ||
          flow.phase_.kind() != VizPhase::Kind::choose) {
        return;
      }
      flow.publish(flow.unreadable_, tree->summary.unreadableRoots, &VizFlowModel::unreadableChanged);
      flow.publish(flow.unreadableCount_, tree->summary.erroredCount, &VizFlowModel::unreadableCountChanged);
      flow.keepTree(scanRoot, tree->root, tree->index, tree->summary.rootIdentity);
      flow.snapshotDidLand(scanRoot, generation, /*indexesReady=*/false, snapshotPath);
      vizOperationalLog("last map opened path=" + scanRoot + " from=" + snapshotPath);
      flow.flipToViz(tree->root);
    });
  }).detach();
}

}  // namespace tw
