// The countdown, the clean run group by group, what it does to the map and
// its undo.
#include <QPointer>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "App/Results/VizResultsSession.hpp"
#include "App/Stage/VizTrashWorker.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Tree/VizPathIndex.hpp"

namespace tw {

namespace {

// Adds `delta` to the node and every ancestor.
void adjustUpward(VizNode& node, int64_t delta) {
  node.bytes += delta;
  for (VizNodePtr up = node.parent(); up; up = up->parent()) up->bytes += delta;
}

// The reclaimable byte amount stays what it was when a node's size
// changes from `before` to its current one.
void keepReclaimableBytes(VizNode& node, int64_t before) {
  if (before <= 0 || node.bytes <= 0) return;
  node.reclaimable = static_cast<float>(std::min(
      1.0, static_cast<double>(before) * static_cast<double>(node.reclaimable) / static_cast<double>(node.bytes)));
}

bool isWithinAny(const VizNodePtr& node, const std::unordered_set<const VizNode*>& set) {
  for (VizNodePtr at = node; at; at = at->parent()) {
    if (set.count(at.get()) != 0) return true;
  }
  return false;
}

}  // namespace

// ---- Confirmation and countdown -------------------------------------------------------------------

void VizResultsSession::setCleanState(CleanState state) {
  if (state == cleanState_) return;
  cleanState_ = std::move(state);
  emit cleanStateChanged();
}

bool VizResultsSession::beginConfirming() {
  const CleanState::Kind kind = cleanState_.kind;
  if (kind != CleanState::Kind::idle && kind != CleanState::Kind::done) return false;
  if (stagedVisible().empty()) return false;
  if (!cleanFailures_.empty()) {
    cleanFailures_.clear();
    emit cleanFailuresChanged();
  }
  if (cleanReport_ != CleanReport{}) {
    cleanReport_ = {};
    emit cleanReportChanged();
  }
  setCleanState(CleanState::confirming());
  return true;
}

void VizResultsSession::confirmClean() {
  if (cleanState_.kind != CleanState::Kind::confirming) return;
  countdownEnd_ = clock_->now() + kCountdown;
  emit countdownEndChanged();
  setCleanState(CleanState::countdown());
  // An earlier task must never fire after this one replaced it.
  if (cleanTask_) cleanTask_->cancelled = true;
  auto task = std::make_shared<CleanTask>();
  cleanTask_ = task;
  QPointer<VizResultsSession> self(this);
  clock_->after(kCountdown, [self, task] {
    if (task->cancelled || !self) return;
    self->runClean();
  });
}

void VizResultsSession::cancelClean() {
  if (cleanTask_) cleanTask_->cancelled = true;
  cleanTask_ = nullptr;
  const CleanState::Kind kind = cleanState_.kind;
  if (kind == CleanState::Kind::confirming || kind == CleanState::Kind::countdown) setCleanState(CleanState::idle());
}

void VizResultsSession::dismissDone() {
  if (cleanState_.kind == CleanState::Kind::done) setCleanState(CleanState::idle());
}

bool VizResultsSession::handleEscape() {
  const CleanState::Kind kind = cleanState_.kind;
  if (kind != CleanState::Kind::confirming && kind != CleanState::Kind::countdown) return false;
  cancelClean();
  return true;
}

// ---- The run ----------------------------------------------------------------------------------------

struct VizResultsSession::CleanRun {
  std::vector<CleanupGroup> groups;
  size_t next = 0;
  int64_t freed = 0;
  int64_t trashed = 0;
  // What left the disk so far (Trash, administrator removal): a folder
  // that goes after items inside it adds only the rest to the totals.
  PlanFootprint gone;
  CleanReport report;
};

void VizResultsSession::runClean() {
  auto run = std::make_shared<CleanRun>();
  // Staging changed during the countdown counts; later changes do not.
  run->groups = stagedVisible();
  cleanGroup(std::move(run));
}

void VizResultsSession::cleanGroup(std::shared_ptr<CleanRun> run) {
  if (run->next == run->groups.size()) {
    finishRun(run);
    return;
  }
  CleanupGroup group = run->groups[run->next++];
  const std::vector<CleanupGroup> visible = review_->visibleGroups();
  if (std::none_of(visible.begin(), visible.end(), [&](const CleanupGroup& each) { return each.id() == group.id(); })) {
    // Its items went with an earlier group's folders: nothing is left.
    unstage(group.id());
    cleanGroup(std::move(run));
    return;
  }
  setCleanState(CleanState::running(group.label));
  std::vector<ResolvedItem> items = review_->includedItems(group);
  CleanupViewModel::GroupPlanState plan = review_->planState(group);
  QPointer<VizResultsSession> self(this);
  // The review answers at once when it refuses; the answer may also come
  // later from the main thread. Either way it arrives once.
  review_->approve(group, [self, run, group, items = std::move(items),
                           plan = std::move(plan)](CleanupViewModel::ApproveOutcome outcome) mutable {
    if (!self) return;
    self->groupApproved(std::move(run), std::move(group), std::move(items), std::move(plan), std::move(outcome));
  });
}

void VizResultsSession::groupApproved(std::shared_ptr<CleanRun> run, CleanupGroup group,
                                      std::vector<ResolvedItem> items, CleanupViewModel::GroupPlanState plan,
                                      CleanupViewModel::ApproveOutcome outcome) {
  const std::set<std::string> trashed(outcome.trashed.begin(), outcome.trashed.end());
  std::set<std::string> removedForGood(outcome.elevatedRemoved.begin(), outcome.elevatedRemoved.end());
  const std::set<std::string> keptOnDisk(outcome.recloned.begin(), outcome.recloned.end());
  std::set<std::string> gone = trashed;
  gone.insert(removedForGood.begin(), removedForGood.end());
  gone.insert(keptOnDisk.begin(), keptOnDisk.end());
  CleanUndo step(group);
  step.run = run;
  for (const ResolvedItem& item : items) {
    if (trashed.count(item.path) != 0) {
      const int64_t bytes = run->gone.add(normalizedPath(item.path), item.bytes);
      run->trashed += bytes;
      step.trashedBytes[normalizedPath(item.path)] += bytes;
    } else if (removedForGood.count(item.path) != 0) {
      run->freed += run->gone.add(normalizedPath(item.path), item.bytes);
    } else if (keptOnDisk.count(item.path) != 0) {
      run->freed += item.bytes;
    }
  }
  if (!outcome.failures.empty()) {
    for (const TrashFailure& failure : outcome.failures) {
      cleanFailures_.push_back(CleanFailure{group.label, failure.path, failure.reason});
    }
    emit cleanFailuresChanged();
  }
  CleanReport& report = run->report;
  if (outcome.adminRefusal && !report.refusal) report.refusal = outcome.adminRefusal;
  report.refusedItems += static_cast<int64_t>(outcome.adminRefused.size());
  report.declinedItems += static_cast<int64_t>(outcome.adminDeclined.size());
  report.rescanItems += static_cast<int64_t>(outcome.adminNeedsScan.size());
  if (outcome.logUnwritten && !report.logUnwritten) report.logUnwritten = outcome.logUnwritten;
  review_->pruneCleanedItems(group, gone);
  std::set<std::string> left = trashed;
  left.insert(removedForGood.begin(), removedForGood.end());
  pruneTakenAlong(group, left, step);
  // Only what went to the Trash can come back; removals as administrator
  // and re-clones cannot.
  for (const std::string& path : outcome.trashed) {
    const auto url = outcome.trashedURLs.find(path);
    if (url != outcome.trashedURLs.end()) step.putBacks.push_back(TrashPutBack{url->second, path});
  }
  step.plan = std::move(plan);
  step.removedForGood = std::move(removedForGood);
  QPointer<VizResultsSession> self(this);
  applyCleanToViz(items, gone, keptOnDisk,
                  [self, run, id = group.id(), step = std::move(step)](CleanRestore restore) mutable {
                    if (!self) return;
                    step.restore = std::move(restore);
                    self->registerCleanUndo(std::move(step));
                    self->unstage(id);
                    self->cleanGroup(std::move(run));
                  });
}

void VizResultsSession::pruneTakenAlong(const CleanupGroup& cleaned, const std::set<std::string>& left,
                                        CleanUndo& step) {
  PlanFootprint holders;
  for (const std::string& path : left) holders.add(normalizedPath(path), 0);
  for (const CleanupGroup& group : review_->visibleGroups()) {
    if (group.id() == cleaned.id()) continue;
    std::set<std::string> paths;
    for (const ResolvedItem& item : review_->allItems(group.id())) {
      if (holders.holder(normalizedPath(item.path))) paths.insert(item.path);
    }
    if (paths.empty()) continue;
    step.takenAlong.push_back(TakenAlong{group, review_->planState(group), paths, stagedGroups_.count(group.id()) != 0});
    review_->pruneCleanedItems(group, paths);
  }
}

void VizResultsSession::finishRun(const std::shared_ptr<CleanRun>& run) {
  QPointer<VizResultsSession> self(this);
  // The total is read at the end: an undo of one of this run's groups may
  // settle while the mapping is built.
  buildMapping([self, run] {
    if (!self) return;
    if (self->selectedGroupID_) {
      const std::vector<CleanupGroup> visible = self->review_->visibleGroups();
      const bool stillThere = std::any_of(visible.begin(), visible.end(), [&](const CleanupGroup& group) {
        return group.id() == *self->selectedGroupID_;
      });
      // Dimming is redone by the tints below.
      if (!stillThere) {
        self->setSelected(visible.empty() ? std::nullopt : std::optional<std::string>(visible.front().id()));
      }
    }
    self->applyTints();
    self->lastRun_ = run;
    if (self->cleanReport_ != run->report) {
      self->cleanReport_ = run->report;
      emit self->cleanReportChanged();
    }
    self->setCleanState(CleanState::done(run->freed, run->trashed));
    if (self->onCleanDidRun) self->onCleanDidRun();
  });
}

// ---- The map ----------------------------------------------------------------------------------------

void VizResultsSession::applyCleanToViz(const std::vector<ResolvedItem>& items, const std::set<std::string>& gone,
                                        const std::set<std::string>& keptOnDisk,
                                        std::function<void(CleanRestore)> done) {
  VizNodes removal;
  std::unordered_set<const VizNode*> removed;
  std::vector<Shave> shaveTable;
  std::unordered_map<const VizNode*, size_t> shaveAt;
  for (const ResolvedItem& item : items) {
    if (gone.count(item.path) == 0) continue;
    VizNodePtr node = index_->resolve(item.path);
    if (!node) continue;
    const bool exact = normalizedPath(node->path) == normalizedPath(item.path);
    if (!exact || keptOnDisk.count(item.path) != 0) {
      // The node stands for more than this item, or the item's file stays
      // as a clone: the node only shrinks.
      auto [at, added] = shaveAt.try_emplace(node.get(), shaveTable.size());
      if (added) shaveTable.push_back(Shave{node, 0, {}});
      shaveTable[at->second].bytes += item.bytes;
      shaveTable[at->second].items[normalizedPath(item.path)] += item.bytes;
    } else if (removed.insert(node.get()).second) {
      removal.push_back(node);
    }
  }
  if (removal.empty() && shaveTable.empty()) {
    done({});
    return;
  }

  auto restore = std::make_shared<CleanRestore>();
  for (const Shave& entry : shaveTable) {
    // A node that leaves the map takes its shave with it.
    if (isWithinAny(entry.node, removed)) continue;
    VizNode& node = *entry.node;
    const int64_t amount = std::min(node.bytes, entry.bytes);
    const int64_t before = node.bytes;
    adjustUpward(node, -amount);
    keepReclaimableBytes(node, before);
    restore->shaves.push_back(Shave{entry.node, amount, entry.items});
  }
  if (!onCommitCleaned) {
    done(std::move(*restore));
    return;
  }

  VizNodes parents;
  for (const VizNodePtr& node : removal) {
    if (VizNodePtr parent = node->parent()) parents.push_back(std::move(parent));
  }
  // The stage calls each completion once; a second call is ignored so the
  // run can never advance twice.
  QPointer<VizResultsSession> self(this);
  auto finished = std::make_shared<bool>(false);
  onCommitCleaned(std::move(removal), [self, restore, parents = std::move(parents), done = std::move(done),
                                       finished](std::vector<VizUndoRecord> records) mutable {
    if (*finished || !self) return;
    *finished = true;
    restore->records = std::move(records);
    VizNodes buckets = emptyBucketsAbove(parents);
    if (buckets.empty() || !self->onCommitCleaned) {
      done(std::move(*restore));
      return;
    }
    auto bucketsFinished = std::make_shared<bool>(false);
    self->onCommitCleaned(std::move(buckets), [self, restore, done = std::move(done),
                                               bucketsFinished](std::vector<VizUndoRecord> more) mutable {
      if (*bucketsFinished || !self) return;
      *bucketsFinished = true;
      restore->records.insert(restore->records.end(), std::make_move_iterator(more.begin()),
                              std::make_move_iterator(more.end()));
      done(std::move(*restore));
    });
  });
}

VizNodes VizResultsSession::emptyBucketsAbove(const VizNodes& nodes) {
  std::unordered_set<const VizNode*> marked;
  VizNodes list;
  for (const VizNodePtr& start : nodes) {
    for (VizNodePtr at = start; at; at = at->parent()) {
      if (marked.count(at.get()) != 0 || at->isInert || at->bytes > 0 || !at->syntheticKind) break;
      const bool holdsOthers = std::any_of(at->children().begin(), at->children().end(),
                                           [&](const VizNodePtr& child) { return marked.count(child.get()) == 0; });
      if (holdsOthers) break;
      marked.insert(at.get());
      list.push_back(at);
    }
  }
  // Only the topmost: the others leave with them.
  std::erase_if(list, [&](const VizNodePtr& node) {
    const VizNodePtr parent = node->parent();
    return parent && marked.count(parent.get()) != 0;
  });
  return list;
}

// ---- Undo -------------------------------------------------------------------------------------------

void VizResultsSession::registerCleanUndo(CleanUndo step) {
  // A group that was only re-cloned or removed as administrator has no
  // undo.
  if (step.putBacks.empty()) return;
  QPointer<VizResultsSession> self(this);
  undo_.registerStep(VizUndoStep{kUndoName, [] { return true; }, [self, step = std::move(step)] {
                                   if (self) self->undoClean(step);
                                 }});
}

void VizResultsSession::undoClean(const CleanUndo& step) {
  QPointer<VizResultsSession> self(this);
  VizUndoCenter* center = &undo_;
  putBack_(scanRoot_, step.putBacks, [self, center, step](TrashPutBackResult result) {
    if (std::optional<std::string> note = vizPutBackFailureNote(result)) {
      center->setFailureNote(std::move(note));
    }
    if (self && !result.restored.empty()) self->settleUndo(result, step);
  });
}

void VizResultsSession::settleUndo(const TrashPutBackResult& result, const CleanUndo& step) {
  std::set<std::string> restored;
  for (const std::string& path : result.restored) restored.insert(normalizedPath(path));
  // What is back on disk was never freed; it leaves the run's Trash total.
  // The run is gone once a later one finished; its total is no longer
  // shown then.
  if (const std::shared_ptr<CleanRun> run = step.run.lock()) {
    int64_t back = 0;
    for (const std::string& path : restored) {
      const auto bytes = step.trashedBytes.find(path);
      if (bytes != step.trashedBytes.end()) back += bytes->second;
    }
    run->trashed = std::max<int64_t>(0, run->trashed - back);
    if (run == lastRun_ && cleanState_.kind == CleanState::Kind::done) {
      setCleanState(CleanState::done(run->freed, run->trashed));
    }
  }
  // The nodes of the items that came back, and the buckets that left
  // emptied: only those that something coming back goes into. A bucket of
  // items that stay gone would return empty, a sliver the map draws for
  // files no longer on the disk.
  std::unordered_set<const VizNode*> holding;
  for (const VizUndoRecord& record : step.restore.records) {
    if (record.node->syntheticKind || restored.count(normalizedPath(record.node->path)) == 0) continue;
    for (VizNodePtr at = record.parent; at; at = at->parent()) holding.insert(at.get());
  }
  std::vector<VizUndoRecord> kept;
  for (const VizUndoRecord& record : step.restore.records) {
    const bool back = record.node->syntheticKind ? holding.count(record.node.get()) != 0
                                                 : restored.count(normalizedPath(record.node->path)) != 0;
    if (back) kept.push_back(record);
  }
  // A node gets back the bytes of its items that came back, no more.
  for (const Shave& shave : step.restore.shaves) {
    int64_t back = 0;
    for (const auto& [path, bytes] : shave.items) {
      if (restored.count(path) != 0) back += bytes;
    }
    back = std::min(back, shave.bytes);
    if (back <= 0) continue;
    VizNode& node = *shave.node;
    const int64_t before = node.bytes;
    adjustUpward(node, back);
    keepReclaimableBytes(node, before);
  }
  if (onRestoreCleaned) onRestoreCleaned(std::move(kept));
  review_->restorePlanState(step.plan);
  // What left for good (removed as administrator, or not back from the
  // Trash) leaves the plan again: staged once more, it would only fail.
  std::set<std::string> stillGone = step.removedForGood;
  for (const TrashPutBack& putBack : step.putBacks) {
    if (restored.count(normalizedPath(putBack.original)) == 0) stillGone.insert(putBack.original);
  }
  review_->pruneCleanedItems(step.group, stillGone);
  std::set<std::string> staged = stagedGroups_;
  staged.insert(step.plan.id);
  restoreTakenAlong(step, restored, staged);
  setStagedGroups(std::move(staged));
  QPointer<VizResultsSession> self(this);
  buildMapping([self] {
    if (self && self->tintsShown_) self->applyTints();
  });
}

void VizResultsSession::restoreTakenAlong(const CleanUndo& step, const std::set<std::string>& restored,
                                          std::set<std::string>& staged) {
  PlanFootprint back;
  for (const std::string& path : restored) back.add(path, 0);
  for (const TakenAlong& along : step.takenAlong) {
    std::set<std::string> returned;
    for (const std::string& path : along.paths) {
      if (back.holder(normalizedPath(path))) returned.insert(path);
    }
    if (returned.empty() || !along.plan.items) continue;
    // The group gets back what returned and keeps what it holds now; the
    // rest of its former items stays out.
    std::set<std::string> out;
    for (const ResolvedItem& item : *along.plan.items) out.insert(item.path);
    for (const ResolvedItem& item : review_->allItems(along.plan.id)) out.erase(item.path);
    for (const std::string& path : returned) out.erase(path);
    review_->restorePlanState(along.plan);
    review_->pruneCleanedItems(along.group, out);
    if (along.staged) staged.insert(along.plan.id);
  }
}

}  // namespace tw
