// The stage's deletions: nodes leave the map at once, their items go to
// the Trash in the background, and one undo step brings them back.
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Stage/VizStageSurface.hpp"
#include "App/Stage/VizTrashWorker.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Support/VizMainThread.hpp"

namespace tw {

namespace {

// Takes nodes off the map first and moves their files afterwards. Removed nodes become undo
// records that go through trashForReal, startTrash and settleTrash; the last puts back on the map
// what did not move and registers the undo step, which leads through undoTrash to settleUndo.
// commitCleanedNodes takes a side path: it removes nodes and hands the records to its caller.
// holdFiring_ is up while an animated removal runs, and bumpTree follows each change of the tree
// to publish it. Late callbacks hold the coordinator through a QPointer, since it can be gone when
// they run.
constexpr int kAnimationFallbackMs = 6000;
// The animations of one commit play in turn, each waiting at most kAnimationFallbackMs, so four of
// them hold the stage for about 24 seconds at worst.
constexpr size_t kMaxCommitAnimations = 4;
constexpr const char* kMoveToTrash = "Move to Trash";

// The node itself counts: isWithin(a, a) is true. A removed node has lost its parent, so the climb
// ends there, and neither it nor anything below it is within the root any more. A null node gives
// false.
bool isWithin(const VizNodePtr& node, const VizNodePtr& ancestor) {
  for (VizNodePtr at = node; at; at = at->parent()) {
    if (at == ancestor) return true;
  }
  return false;
}

// Collections of the removed nodes whose files were never read.
void collectUnloaded(const VizNodePtr& node, VizNodes& out) {
  // The walk stops at the first node without a syntheticKind, so an ordinary folder is never read
  // for this.
  if (!node->syntheticKind) return;
  if (node->lazyChildCount() > 0) out.push_back(node);
  for (const VizNodePtr& child : node->children()) collectUnloaded(child, out);
}

}  // namespace

// State shared by the steps of one commitCleanedNodes call; the callbacks hold it through a
// shared_ptr, so it outlives the call that began it. animated is worked off by index and rest goes
// in one sweep at the end. records grows in the order of removal, which restoreCleanedNodes relies
// on when it walks backwards.
struct VizCommitRun {
  VizNodes animated;
  VizNodes rest;
  std::vector<VizUndoRecord> records;
  std::function<void(std::vector<VizUndoRecord>)> completion;
};

// ---- Immediate, animated and batch deletion -----------------------------------------

bool VizStageCoordinator::deleteDirect(const VizNodePtr& node) {
  wake();
  // Refused while an animation fires, because the end of that animation removes a node and updates
  // the tree itself. A result of true means that the node was accepted: the files move later, and
  // a failure brings the node back through settleTrash.
  if (holdFiring_ || !isEligibleForDeletion(node)) return false;
  cancelHold();
  if (std::optional<VizUndoRecord> record = vizRemoveNode(node)) trashForReal({*record});
  syncActiveTree();
  bumpTree();
  return true;
}

// The node stays in the tree while the scene animates it and is removed in finish. Without a
// renderer deleteDirect does the work at once; an ineligible node goes the same way and is refused
// by the check there. cancelDrag comes before the eligibility test, so a verdict left from a drag
// is not reused.
void VizStageCoordinator::deleteAnimated(const VizNodePtr& node) {
  wake();
  if (holdFiring_ || !node) return;
  cancelDrag();
  VizSceneRenderer* active = inputRenderer();
  if (!active || !isEligibleForDeletion(node)) {
    deleteDirect(node);
    return;
  }
  // Must come before holdFiring_ is set: cancelHold does nothing once that flag is up, and
  // holdNode_ would stay armed.
  cancelHold();
  holdFiring_ = true;
  QPointer<VizStageCoordinator> self(this);
  auto done = std::make_shared<bool>(false);
  const std::function<void()> finish = [self, node, done] {
    // The renderer and the timer both call this. The shared flag lets the first one through and
    // turns the second into a no-op, so the node is removed and trashed once.
    if (*done || !self) return;
    *done = true;
    self->wake();
    if (std::optional<VizUndoRecord> record = vizRemoveNode(node)) self->trashForReal({*record});
    self->syncActiveTree();
    self->holdFiring_ = false;
    self->bumpTree();
  };
  active->delFire(node, vizOnMainThread(finish));
  // An animation that never reports must not hold the stage for ever.
  QTimer::singleShot(kAnimationFallbackMs, this, finish);
}

// The removals gather in one vector, so the batch makes one trip to the Trash and one undo step.
// Given A, A/b and C, the climb from A/b finds A in the set and skips A/b, which leaves A and C to
// remove.
void VizStageCoordinator::deleteBatch(const VizNodes& nodes) {
  wake();
  if (holdFiring_) return;
  cancelHold();
  cancelDrag();
  std::unordered_set<const VizNode*> listed;
  for (const VizNodePtr& node : nodes) listed.insert(node.get());
  std::vector<VizUndoRecord> records;
  for (const VizNodePtr& node : nodes) {
    // A node inside another listed node goes with that one.
    bool insideAnother = false;
    for (VizNodePtr above = node->parent(); above && !insideAnother; above = above->parent()) {
      insideAnother = listed.count(above.get()) != 0;
    }
    if (insideAnother || !isEligibleForDeletion(node)) continue;
    if (std::optional<VizUndoRecord> record = vizRemoveNode(node)) records.push_back(std::move(*record));
  }
  if (records.empty()) return;
  trashForReal(std::move(records));
  syncActiveTree();
  bumpTree();
}

// ---- Nodes the results review cleaned itself -----------------------------------------

void VizStageCoordinator::commitCleanedNodes(const VizNodes& nodes,
                                             std::function<void(std::vector<VizUndoRecord>)> completion) {
  // Nothing here goes to the Trash or registers an undo step: the records of the removed nodes go
  // to the completion, in a form that restoreCleanedNodes accepts.
  wake();
  cancelHold();
  cancelDrag();
  std::unordered_set<const VizNode*> listed;
  for (const VizNodePtr& node : nodes) listed.insert(node.get());
  const auto insideListed = [&listed](const VizNodePtr& node) {
    for (VizNodePtr at = node; at; at = at->parent()) {
      if (listed.count(at.get()) != 0) return true;
    }
    return false;
  };
  // The level on show is about to leave with a listed node, so climb to the nearest ancestor
  // outside the list while the parent links still stand. With A listed and the level at root/A/B,
  // the climb passes B and A and stops at the root.
  if (insideListed(drillRoot_)) {
    VizNodePtr at = drillRoot_;
    while (at != root_ && insideListed(at)) {
      VizNodePtr up = at->parent();
      if (!up) break;
      at = std::move(up);
    }
    drill(at);
  }

  VizNodes live;
  for (const VizNodePtr& node : nodes) {
    if (node->parent() && !node->isInert) live.push_back(node);
  }
  VizNodes bySize = live;
  std::stable_sort(bySize.begin(), bySize.end(),
                   [](const VizNodePtr& a, const VizNodePtr& b) { return a->bytes > b->bytes; });
  auto run = std::make_shared<VizCommitRun>();
  // The largest nodes get the animations, if they lie strictly below the level on show. With six
  // such nodes the four biggest play in turn and the other two join rest, which keeps the caller's
  // order.
  for (const VizNodePtr& node : bySize) {
    if (run->animated.size() == kMaxCommitAnimations) break;
    if (node != root_ && isWithin(node, root_) && isWithin(node, drillRoot_) && node != drillRoot_) {
      run->animated.push_back(node);
    }
  }
  for (const VizNodePtr& node : live) {
    if (std::find(run->animated.begin(), run->animated.end(), node) == run->animated.end()) run->rest.push_back(node);
  }
  run->completion = std::move(completion);
  // Up for the whole run and not for each step, so that no press or deletion slips in between two
  // animations. The closing call of commitStep takes it down.
  holdFiring_ = true;
  commitStep(run, 0);
}

// Each call animates one node, and the next index starts when that animation has reported or timed
// out. Past the last index the rest is removed in one go and the run is closed. If the coordinator
// is destroyed on the way, the chain ends and the completion is not called.
void VizStageCoordinator::commitStep(const std::shared_ptr<VizCommitRun>& run, size_t index) {
  if (index >= run->animated.size()) {
    for (const VizNodePtr& node : run->rest) {
      if (std::optional<VizUndoRecord> record = vizRemoveNode(node)) run->records.push_back(std::move(*record));
    }
    syncActiveTree();
    holdFiring_ = false;
    bumpTree();
    // Called last, so the completion finds the tree published and the stage open to input again.
    if (run->completion) run->completion(std::move(run->records));
    return;
  }
  const VizNodePtr node = run->animated[index];
  VizSceneRenderer* active = inputRenderer();
  if (!node->parent() || !active) {
    commitStep(run, index + 1);
    return;
  }
  QPointer<VizStageCoordinator> self(this);
  auto done = std::make_shared<bool>(false);
  const std::function<void()> step = [self, run, node, index, done] {
    if (*done || !self) return;
    *done = true;
    self->wake();
    if (std::optional<VizUndoRecord> record = vizRemoveNode(node)) run->records.push_back(std::move(*record));
    self->syncActiveTree();
    self->bumpTree();
    self->commitStep(run, index + 1);
  };
  active->delFire(node, vizOnMainThread(step));
  QTimer::singleShot(kAnimationFallbackMs, this, step);
}

// With children a, b, c, removing a and then b leaves two records of index 0. Backwards, b goes in
// at 0 and then a at 0, which gives a, b, c again; forwards would give b, a, c.
void VizStageCoordinator::restoreCleanedNodes(const std::vector<VizUndoRecord>& records) {
  if (records.empty()) return;
  wake();
  cancelHold();
  cancelDrag();
  // Backwards, so nodes taken from one parent return to their old places.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    // A node with a parent is back in a tree already; inserting it again would list it twice.
    if (record->node->parent()) continue;
    record->parent->insertChild(record->node, record->index);
    if (VizSceneRenderer* sand = existingRenderer(VizSceneID::sandburst)) {
      if (surface_) surface_->makeGpuCurrent();
      sand->restoreFire(record->node);
    }
  }
  syncActiveTree();
  bumpTree();
}

// ---- The Trash ---------------------------------------------------------------------------------

void VizStageCoordinator::trashForReal(std::vector<VizUndoRecord> records) {
  if (records.empty()) return;
  // A collection whose files were never read stands for nothing yet: read
  // them before deciding what to move.
  VizNodes unloaded;
  for (const VizUndoRecord& record : records) collectUnloaded(record.node, unloaded);
  if (unloaded.empty()) {
    startTrash(std::move(records));
    return;
  }
  QPointer<VizStageCoordinator> self(this);
  auto shared = std::make_shared<std::vector<VizUndoRecord>>(std::move(records));
  // Set to the full number before the first request, so a load that answers at once cannot bring
  // the count to zero while others are still to be asked. The last answer starts one run for all
  // the records.
  auto remaining = std::make_shared<size_t>(unloaded.size());
  for (const VizNodePtr& node : unloaded) {
    node->ensureChildrenLoaded([self, shared, remaining](bool) {
      // A failed read leaves the collection empty; it then counts as an
      // item that could not be moved.
      if (--*remaining != 0) return;
      if (self) self->startTrash(std::move(*shared));
    });
  }
}

// The worker gets one flat list of paths, while each entry remembers which paths are its own, so
// that settleTrash can judge node by node. The paths are read from the node before its record is
// moved away.
void VizStageCoordinator::startTrash(std::vector<VizUndoRecord> records) {
  std::vector<VizTrashEntry> entries;
  std::vector<std::string> paths;
  for (VizUndoRecord& record : records) {
    std::vector<std::string> entryPaths = vizBinRealPaths(*record.node);
    paths.insert(paths.end(), entryPaths.begin(), entryPaths.end());
    entries.push_back({std::move(record), std::move(entryPaths)});
  }
  QPointer<VizStageCoordinator> self(this);
  // A copy, because settleTrash and the later undo use it even when the coordinator is gone.
  std::string scanRoot = root_->path;
  VizTrashWorker::trash(scanRoot, std::move(paths),
                        [self, entries = std::move(entries), scanRoot](TrashBatchResult result) mutable {
                          settleTrash(self, std::move(entries), scanRoot, result);
                        });
}

void VizStageCoordinator::settleTrash(QPointer<VizStageCoordinator> self, std::vector<VizTrashEntry> entries,
                                      const std::string& scanRoot, const TrashBatchResult& result) {
  const std::set<std::string> trashed(result.trashed.begin(), result.trashed.end());
  std::vector<VizUndoRecord> done;
  std::vector<VizUndoRecord> stuck;
  int64_t doneBytes = 0;
  for (VizTrashEntry& entry : entries) {
    // An entry that stood for nothing moved nothing: it is no success.
    const bool moved = !entry.paths.empty() && std::all_of(entry.paths.begin(), entry.paths.end(),
                                                           [&](const std::string& p) { return trashed.count(p); });
    // One missing path is enough to fail the entry. A collection of three files with two in the
    // Trash is stuck: it returns to the map and its bytes are not counted.
    if (moved) {
      doneBytes += entry.record.node->bytes;
      done.push_back(std::move(entry.record));
    } else {
      stuck.push_back(std::move(entry.record));
    }
  }
  if (self) {
    if (!stuck.empty()) self->restoreCleanedNodes(stuck);
    self->bridge_->setTrashedBytes(self->bridge_->trashedBytes() + doneBytes);
  }

  std::vector<TrashPutBack> putBacks;
  // Taken from the result and not from done, so the moved files of a partly stuck collection can
  // be put back too. A path without a URL gets no put-back.
  for (const std::string& path : result.trashed) {
    const auto url = result.trashedURLs.find(path);
    if (url != result.trashedURLs.end()) putBacks.push_back(TrashPutBack{url->second, path});
  }
  VizUndoCenter& center = VizUndoCenter::shared();
  // The step is registered even when the map is gone: what it needs to put
  // the items back on disk it carries itself.
  if (!putBacks.empty()) {
    center.registerStep(VizUndoStep{kMoveToTrash, [] { return true; },
                                    [self, scanRoot, putBacks = std::move(putBacks), done = std::move(done)] {
                                      undoTrash(self, scanRoot, putBacks, done);
                                    }});
  }
  // Stands outside the check of self, so a failure is noted even when the coordinator is gone. The
  // number passed counts nodes, not paths.
  if (std::optional<std::string> note = vizTrashFailureNote(result, static_cast<int>(stuck.size()))) {
    center.setFailureNote(std::move(note), kVizTrashFailureTitle);
  }
}

// Takes its vectors by value: the registered step keeps its own and hands over copies. A failure
// is noted in any case, but the map changes only if the coordinator still exists and at least one
// item came back.
void VizStageCoordinator::undoTrash(QPointer<VizStageCoordinator> self, const std::string& scanRoot,
                                    std::vector<TrashPutBack> putBacks, std::vector<VizUndoRecord> records) {
  VizTrashWorker::putBack(scanRoot, std::move(putBacks),
                          [self, records = std::move(records)](TrashPutBackResult result) {
                            if (std::optional<std::string> note = vizPutBackFailureNote(result)) {
                              VizUndoCenter::shared().setFailureNote(std::move(note));
                            }
                            if (self && !result.restored.empty()) self->settleUndo(records, result);
                          });
}

void VizStageCoordinator::settleUndo(const std::vector<VizUndoRecord>& records, const TrashPutBackResult& result) {
  const std::set<std::string> restored(result.restored.begin(), result.restored.end());
  std::vector<VizUndoRecord> kept;
  int64_t keptBytes = 0;
  for (const VizUndoRecord& record : records) {
    // A collection comes back with only the items that did.
    if (!vizKeepRestored(record.node, restored)) continue;
    keptBytes += record.node->bytes;
    kept.push_back(record);
  }
  // The total is kept from going negative: with 300 bytes on the counter and 500 returned, it
  // becomes 0.
  bridge_->setTrashedBytes(std::max<int64_t>(0, bridge_->trashedBytes() - keptBytes));
  restoreCleanedNodes(kept);
}

// ---- Tree changes -----------------------------------------------------------------------------------

void VizStageCoordinator::bumpTree() {
  // The version goes up first, because the palette is reset with the new number.
  bridge_->setTreeVersion(bridge_->treeVersion() + 1);
  palette_->reset(drillRoot_, bridge_->treeVersion());
  bridge_->setDrillRoot(drillRoot_);
  VizUndoCenter::shared().prune();
  const VizStageBridge::CheckedNodes& checked = bridge_->checkedNodes();
  if (checked.empty()) return;
  VizStageBridge::CheckedNodes inTree;
  for (const auto& [key, node] : checked) {
    // A checked node that was removed, alone or inside a removed folder, no longer reaches root_
    // and drops out of the selection.
    if (isWithin(node, root_)) inTree.emplace(key, node);
  }
  // inTree holds nothing that checked lacks, so equal sizes mean that no node dropped out and the
  // selection can stay as it is.
  if (inTree.size() != checked.size()) bridge_->setCheckedNodes(std::move(inTree));
}

}  // namespace tw
