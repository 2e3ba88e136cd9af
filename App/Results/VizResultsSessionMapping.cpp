// The mapping of a plan onto the display tree and the tints it gives.
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "App/Results/VizResultsSession.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "App/Tree/VizPalette.hpp"
#include "App/Tree/VizPathIndex.hpp"

namespace tw {

// One build of the mapping, carried across its yields.
struct VizResultsSession::MappingRun {
  // The value of mappingGeneration_ when this build began; finishMapping() publishes only while
  // the two still match.
  uint64_t generation = 0;
  std::function<void()> done;
  // A snapshot from the start of the build, so `group` keeps pointing at the same group across
  // yields even if the visible groups change.
  std::vector<CleanupGroup> groups;
  VizResultsSessionClock::TimePoint t0{};
  double filesMs = 0;
  // Time spent inside the batches only; the waits between them count in the wall time instead.
  double busyMs = 0;
  size_t group = 0;  // the group being mapped
  size_t item = 0;   // its next item
  std::vector<ResolvedItem> items;  // that group's items
  bool itemsLoaded = false;
  std::unordered_map<const VizNode*, GroupNodeHit> table;  // that group's hits by node
  std::map<std::string, std::vector<GroupNodeHit>> result;
  // Bytes of items that found no node. `mapped` below counts items looked up, including those
  // without a node.
  int64_t unmapped = 0;
  int64_t mapped = 0;
};

void VizResultsSession::buildMapping(std::function<void()> done) {
  auto run = std::make_shared<MappingRun>();
  // Raising the counter makes a build still under way stale: it runs on to its end, but its result
  // is dropped.
  run->generation = ++mappingGeneration_;
  run->done = std::move(done);
  run->groups = review_->visibleGroups();
  run->t0 = clock_->now();
  std::vector<std::string> paths;
  for (const CleanupGroup& group : run->groups) {
    for (const ResolvedItem& item : review_->allItems(group.id())) paths.push_back(item.path);
  }
  // Folder contents that are still lazy load in one batch before any
  // lookup, so an item inside them finds its own node.
  QPointer<VizResultsSession> self(this);
  index_->materializeExact(paths, [self, run] {
    if (!self) return;
    run->filesMs = VizResultsSessionClock::milliseconds(run->t0, self->clock_->now());
    self->continueMapping(run);
  });
}

void VizResultsSession::continueMapping(std::shared_ptr<MappingRun> run) {
  const VizResultsSessionClock::TimePoint busyStart = clock_->now();
  int inBatch = 0;
  while (run->group < run->groups.size()) {
    const CleanupGroup& group = run->groups[run->group];
    if (!run->itemsLoaded) {
      // Loaded once per group. Without the itemsLoaded flag, resuming after a yield would start
      // the group again and count its items twice.
      run->items = review_->allItems(group.id());
      run->itemsLoaded = true;
      run->item = 0;
      run->table.clear();
    }
    while (run->item < run->items.size()) {
      // The batch counts items across groups, so small groups share one turn. The check comes
      // before the next item is taken, so `run` resumes exactly there.
      if (inBatch == kMappingBatch) {
        run->busyMs += VizResultsSessionClock::milliseconds(busyStart, clock_->now());
        QPointer<VizResultsSession> self(this);
        clock_->yield([self, run] {
          if (self) self->continueMapping(run);
        });
        return;
      }
      const ResolvedItem& item = run->items[run->item++];
      ++inBatch;
      ++run->mapped;
      VizNodePtr node = index_->resolve(item.path);
      if (!node) {
        run->unmapped += item.bytes;
        continue;
      }
      // Exact means the node is the item itself, rather than another node standing in for its
      // path. Normalizing is the fallback when the spellings differ.
      const bool exact = node->path == item.path || normalizedPath(node->path) == normalizedPath(item.path);
      // Items that land on one node share a hit: 30 and 20 bytes give 50 attributed bytes, and one
      // exact item makes the whole hit exact.
      auto [entry, added] = run->table.try_emplace(node.get(), GroupNodeHit{node, item.bytes, exact});
      if (!added) {
        entry->second.attributedBytes += item.bytes;
        entry->second.exact = entry->second.exact || exact;
      }
    }
    // Creates an entry even for a group without hits, so a mapped group is found with an empty
    // list.
    std::vector<GroupNodeHit>& hits = run->result[group.id()];
    hits.reserve(run->table.size());
    for (auto& [key, hit] : run->table) hits.push_back(std::move(hit));
    run->table.clear();
    run->itemsLoaded = false;
    ++run->group;
  }
  run->busyMs += VizResultsSessionClock::milliseconds(busyStart, clock_->now());
  finishMapping(run);
}

void VizResultsSession::finishMapping(const std::shared_ptr<MappingRun>& run) {
  // A build that a newer one overtook leaves the newer one's result alone.
  if (run->generation == mappingGeneration_) {
    // The new mapping is in place before the signal, but unmappedBytes_ still holds the previous
    // total while those listeners run.
    nodesForGroup_ = std::move(run->result);
    emit nodesForGroupChanged();
    if (unmappedBytes_ != run->unmapped) {
      unmappedBytes_ = run->unmapped;
      emit unmappedBytesChanged();
    }
  }
  char note[200];
  std::snprintf(note, sizeof note, "results buildMapping %.1f ms files, %.1f ms busy, %.1f ms wall (%lld items)",
                run->filesMs, run->busyMs, VizResultsSessionClock::milliseconds(run->t0, clock_->now()),
                static_cast<long long>(run->mapped));
  VizFlightRecorder::note(note);
  // Runs for an overtaken build too, so its caller is not left waiting.
  if (run->done) run->done();
}

// ---- Tints ------------------------------------------------------------------------------------------

void VizResultsSession::applyTints() {
  vizTimed(kTintSpan, kSlowSpanMs, [this] { applyTintsNow(); });
}

void VizResultsSession::applyTintsNow() {
  // Resets the nodes of the previous pass without notifying; listeners hear once, at the end, when
  // tints and dimming agree.
  clearTints(false);
  tintsShown_ = true;
  for (const CleanupGroup& group : review_->visibleGroups()) {
    const auto hits = nodesForGroup_.find(group.id());
    if (hits == nodesForGroup_.end()) continue;
    const uint8_t code = vizTierTint(group.safetyTier);
    for (const GroupNodeHit& hit : hits->second) {
      VizNode& node = *hit.node;
      // The part of the node that the group would clean: 25 of 100 bytes gives strength 0.25. An
      // empty node gives 0, and anything above 1 is held at 1.
      const double share = node.bytes < 1 ? 0.0 : static_cast<double>(hit.attributedBytes) / static_cast<double>(node.bytes);
      const float strength = static_cast<float>(std::min(1.0, share));
      // Code 0 means untinted. Listing a node only here keeps it in tintedNodes_ once, however
      // many groups hit it.
      if (node.tierTint == 0) {
        tintedNodes_.push_back(hit.node);
        node.tierTint = code;
        node.tierTintStrength = strength;
      } else if (node.tierTint < code) {
        // The more cautious tier wins.
        node.tierTint = code;
        node.tierTintStrength = strength;
      } else if (node.tierTint == code) {
        node.tierTintStrength = std::max(node.tierTintStrength, strength);
      }
    }
  }
  updateDimming(false);
  if (onTintsChanged) onTintsChanged();
}

// With `notify` false this is only the first step of a repaint, so tintsShown_ keeps its value.
void VizResultsSession::clearTints(bool notify) {
  for (const VizNodePtr& node : tintedNodes_) {
    node->tierTint = 0;
    node->tierTintStrength = 0;
    node->resultsDimmed = false;
  }
  tintedNodes_.clear();
  if (!notify) return;
  tintsShown_ = false;
  if (onTintsChanged) onTintsChanged();
}

void VizResultsSession::updateDimming(bool notify) {
  std::unordered_set<const VizNode*> selected;
  if (selectedGroupID_) {
    if (const auto hits = nodesForGroup_.find(*selectedGroupID_); hits != nodesForGroup_.end()) {
      for (const GroupNodeHit& hit : hits->second) selected.insert(hit.node.get());
    }
  }
  for (const VizNodePtr& node : tintedNodes_) {
    // Without a selection nothing is dimmed; a selected group with no hits dims every tinted node.
    node->resultsDimmed = selectedGroupID_.has_value() && selected.count(node.get()) == 0;
  }
  if (notify && onTintsChanged) onTintsChanged();
}

}  // namespace tw
