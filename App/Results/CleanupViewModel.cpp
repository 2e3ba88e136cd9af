/*
 * Holds a cleanup plan loaded from a results file, together with the user's ticks, and derives
 * from them what a cleanup view shows. openResults() loads and checks the file in the background,
 * then posts to the main thread, where apply() installs the plan and resets the ticks. The derived
 * views are computed anew on each call from groups_, resolutions_, excluded_ and approved_, joined
 * by group id. Ticks are stored the other way round: excluded_ lists the paths that are off, so a
 * group without an entry is fully included.
 */
#include "App/Results/CleanupViewModel.hpp"

#include "App/Platform/EntryExists.hpp"

#include <sys/stat.h>

#include <QPointer>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "App/Results/ExclusionsFile.hpp"
#include "App/Stage/VizTrashWorker.hpp"
#include "App/Support/MainExecutor.hpp"
#include "App/Support/VizEventLoopExecutor.hpp"
#include "TarnwickCore/Cleanup/CleanupResults.hpp"
#include "TarnwickCore/Cleanup/PlanFootprint.hpp"
#include "TarnwickCore/Duplicates/DuplicatePlan.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {

// A checked plan, ready to install on the main thread.
struct CleanupViewModel::LoadedPlan {
  CleanupPlan plan;
  std::string scanRoot;
  // Seconds since the system clock's epoch; apply() turns them into a time point.
  int64_t analyzedAt = 0;
};

namespace {

int64_t sumOfBytes(const std::vector<ResolvedItem>& items) {
  int64_t total = 0;
  // Saturates, so absurd sizes from a file can't overflow into a negative total.
  for (const ResolvedItem& item : items) saturatingAccumulate(total, item.bytes);
  return total;
}

// Drops the items that vanished since the file was written, then the
// groups left without items; estBytes becomes the sum of what is left, and
// a duplicate set's title counts the copies that are left.
void checkAgainstDisk(CleanupPlan& plan) {
  std::map<std::string, int64_t> vanished;
  for (auto& [id, resolution] : plan.resolutions) {
    std::vector<ResolvedItem> present;
    present.reserve(resolution.items.size());
    for (const ResolvedItem& item : resolution.items) {
      if (entryExists(item.path)) present.push_back(item);
    }
    if (present.size() == resolution.items.size()) continue;
    // Keeps how many items went, by group id, for the second pass below: of 5 items with 3 left, 2
    // are noted and recountCopies() gets -2.
    vanished[id] = static_cast<int64_t>(resolution.items.size() - present.size());
    resolution.items = std::move(present);
  }
  std::vector<CleanupGroup> kept;
  kept.reserve(plan.groups.size());
  for (CleanupGroup& group : plan.groups) {
    const auto found = plan.resolutions.find(group.id());
    // A group without a resolution goes the same way as one whose items have all vanished.
    if (found == plan.resolutions.end() || found->second.items.empty()) continue;
    group.estBytes = sumOfBytes(found->second.items);
    if (const auto gone = vanished.find(group.id()); gone != vanished.end()) {
      DuplicateFinder::recountCopies(group, -gone->second);
    }
    kept.push_back(std::move(group));
  }
  plan.groups = std::move(kept);
}

bool sameGroup(const CleanupGroup& a, const CleanupGroup& b) {
  // apply() relies on this to decide whether to replace groups_. A field added to CleanupGroup
  // must be compared here too, or a plan that differs only in that field leaves the old groups in
  // place.
  return a.id() == b.id() && a.label == b.label && a.rationale == b.rationale && a.selectors == b.selectors &&
         a.estBytes == b.estBytes && a.safetyTier == b.safetyTier && a.needsDetail == b.needsDetail &&
         a.source == b.source && a.appEvidence == b.appEvidence && a.dedupe == b.dedupe;
}

bool sameGroups(const std::vector<CleanupGroup>& a, const std::vector<CleanupGroup>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameGroup);
}

bool sameResolutions(const std::map<std::string, Resolution>& a, const std::map<std::string, Resolution>& b) {
  // Maps iterate in key order, so walking both side by side pairs equal ids; the four-iterator
  // form also makes different sizes unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.items == y.second.items &&
           x.second.blockedByPathGuard == y.second.blockedByPathGuard &&
           x.second.excludedByUserRules == y.second.excludedByUserRules;
  });
}

}  // namespace

CleanupViewModel::CleanupViewModel(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
  if (!env_.main) env_.main = std::make_shared<VizEventLoopExecutor>();
  if (!env_.background) {
    // Nobody joins this thread, so work given to it may outlive the view model and must not use it
    // directly.
    env_.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  }
  if (env_.snapshotPath.empty()) env_.snapshotPath = SnapshotStore::defaultPath();
  if (!env_.trash) {
    env_.trash = [](const std::string& scanRoot, const std::vector<std::string>& paths) {
      return TrashService(scanRoot, VizTrashWorker::logDirectory()).trash(paths);
    };
  }
  if (!env_.reclone) {
    env_.reclone = [](const std::vector<ResolvedItem>& items, const std::string& keeperPath) {
      // The last argument answers false each time, so this default never asks the recloner to
      // stop.
      return Recloner::execute(items, keeperPath, [] { return false; });
    };
  }
}

CleanupViewModel::~CleanupViewModel() = default;

void CleanupViewModel::runInBackground(std::function<void()> work) { env_.background(std::move(work)); }

void CleanupViewModel::postToMain(std::function<void()> work) { env_.main->post(std::move(work)); }

void CleanupViewModel::setExclusionError(std::optional<std::string> error) {
  publish(exclusionError_, std::move(error), &CleanupViewModel::exclusionErrorChanged);
}

// --- Opening ------------------------------------------------------------

void CleanupViewModel::openResults(const std::string& path) {
  // A second open is ignored while one is loading, so two results can't race to be installed; the
  // same goes while items are being trashed.
  if (phase_.kind == Phase::Kind::working || isTrashing_) return;
  const std::string name = lastPathComponent(path);
  publish(phase_, Phase::working("Opening " + name + "\u2026"), &CleanupViewModel::phaseChanged);

  // The worker only carries this pointer along; it is tested on the main thread, where it is null
  // once the view model has gone. The executor is held by its own shared pointer, so posting works
  // even then.
  QPointer<CleanupViewModel> self(this);
  std::shared_ptr<MainExecutor> main = env_.main;
  runInBackground([self, main, path, name] {
    std::optional<LoadedPlan> loaded;
    std::string failure;
    try {
      const CleanupResults document = CleanupResultsFile::load(path);
      LoadedPlan plan{document.cleanupPlan(), document.scanRoot, document.analyzedAt};
      checkAgainstDisk(plan.plan);
      // Set only after both loading and checking have succeeded. An exception from either leaves
      // it empty, and then only the phase changes: the plan shown before stays as it was.
      loaded = std::move(plan);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    main->post([self, name, loaded = std::move(loaded), failure = std::move(failure)]() mutable {
      if (!self) return;
      if (loaded) {
        self->apply(std::move(*loaded));
      } else {
        self->publish(self->phase_, Phase::failed("Couldn't open " + name + ": " + failure),
                      &CleanupViewModel::phaseChanged);
      }
    });
  });
}

void CleanupViewModel::apply(LoadedPlan loaded) {
  publish(scanRoot_, std::move(loaded.scanRoot), &CleanupViewModel::scanRootChanged);
  if (!sameGroups(groups_, loaded.plan.groups)) {
    groups_ = std::move(loaded.plan.groups);
    emit groupsChanged();
  }
  if (!sameResolutions(resolutions_, loaded.plan.resolutions)) {
    resolutions_ = std::move(loaded.plan.resolutions);
    emit resolutionsChanged();
  }
  publish(rejected_, std::move(loaded.plan.rejected), &CleanupViewModel::rejectedChanged);
  // Ticks and approvals refer to the group ids of the previous plan, so they start empty, even
  // when the same file is opened again.
  publish(excluded_, std::map<std::string, std::set<std::string>>(), &CleanupViewModel::excludedChanged);
  publish(approved_, std::set<std::string>(), &CleanupViewModel::approvedChanged);
  publish(analysisDate_,
          std::optional<std::chrono::system_clock::time_point>(std::chrono::system_clock::time_point(
              std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(loaded.analyzedAt)))),
          &CleanupViewModel::analysisDateChanged);
  // Comes last, so whoever reacts to the ready phase finds the whole plan in place. It also lets
  // openResults() accept another file.
  publish(phase_, Phase::ready(), &CleanupViewModel::phaseChanged);
}

// --- Derived views ----------------------------------------------------------

std::vector<CleanupGroup> CleanupViewModel::visibleGroups() const {
  std::vector<CleanupGroup> visible;
  for (const CleanupGroup& group : groups_) {
    // Approved groups stay in groups_ and are only hidden here, so totals and tier counts leave
    // them out as well.
    if (!approved_.contains(group.id())) visible.push_back(group);
  }
  // Largest first; the stable sort keeps groups of equal size in the plan's order.
  std::stable_sort(visible.begin(), visible.end(),
                   [](const CleanupGroup& a, const CleanupGroup& b) { return a.estBytes > b.estBytes; });
  return visible;
}

std::vector<ResolvedItem> CleanupViewModel::includedItems(const CleanupGroup& group) const {
  const auto resolution = resolutions_.find(group.id());
  if (resolution == resolutions_.end()) return {};
  const auto unticked = excluded_.find(group.id());
  std::vector<ResolvedItem> included;
  for (const ResolvedItem& item : resolution->second.items) {
    // Matched by path, so an excluded path that is not among the group's items has no effect.
    if (unticked != excluded_.end() && unticked->second.contains(item.path)) continue;
    included.push_back(item);
  }
  return included;
}

int64_t CleanupViewModel::includedBytes(const CleanupGroup& group) const { return sumOfBytes(includedItems(group)); }

int64_t CleanupViewModel::totalIncludedBytes() const {
  // One footprint takes the items of all the visible groups with path and size, instead of adding
  // up includedBytes() group by group.
  PlanFootprint footprint;
  for (const CleanupGroup& group : visibleGroups()) {
    for (const ResolvedItem& item : includedItems(group)) footprint.add(item.path, item.bytes);
  }
  return footprint.bytes();
}

std::vector<CleanupViewModel::TierCount> CleanupViewModel::tierCounts() const {
  const std::vector<CleanupGroup> visible = visibleGroups();
  std::vector<TierCount> counts;
  for (const SafetyTier tier : {SafetyTier::safe, SafetyTier::regenerable, SafetyTier::checkFirst}) {
    const auto count = std::count_if(visible.begin(), visible.end(),
                                     [tier](const CleanupGroup& group) { return group.safetyTier == tier; });
    // Tiers without groups are left out: two safe groups and one checkFirst group give two
    // entries, in the fixed order of the loop.
    if (count > 0) counts.push_back({tier, static_cast<int>(count)});
  }
  return counts;
}

std::vector<ResolvedItem> CleanupViewModel::sortedItems(const CleanupGroup& group) const {
  const auto resolution = resolutions_.find(group.id());
  // Returns the items in the order the resolution holds them, unticked ones included, which
  // setAllIncluded() needs to untick the whole group.
  return resolution == resolutions_.end() ? std::vector<ResolvedItem>() : resolution->second.items;
}

// --- Ticking and exclusions --------------------------------------------------

void CleanupViewModel::setExcludedEntry(const std::string& groupId, std::set<std::string> paths) {
  auto entry = excluded_.find(groupId);
  // Every change of a tick ends here with the group's complete new set; an unchanged set sends no
  // signal.
  if (entry != excluded_.end() && entry->second == paths) return;
  excluded_[groupId] = std::move(paths);
  emit excludedChanged();
}

void CleanupViewModel::toggleExclusion(const CleanupGroup& group, const std::string& path) {
  const auto entry = excluded_.find(group.id());
  std::set<std::string> paths = entry == excluded_.end() ? std::set<std::string>() : entry->second;
  // insert() reports false when the path was already excluded, and then the toggle means ticking
  // it again.
  if (!paths.insert(path).second) paths.erase(path);
  setExcludedEntry(group.id(), std::move(paths));
}

void CleanupViewModel::setAllIncluded(bool included, const CleanupGroup& group) {
  std::set<std::string> paths;
  if (!included) {
    for (const ResolvedItem& item : sortedItems(group)) paths.insert(item.path);
  }
  setExcludedEntry(group.id(), std::move(paths));
}

void CleanupViewModel::excludeForever(const std::string& path, const CleanupGroup& group) {
  const auto entry = excluded_.find(group.id());
  std::set<std::string> paths = entry == excluded_.end() ? std::set<std::string>() : entry->second;
  // Inserted rather than toggled, so a path that is already unticked stays so. This takes effect
  // at once and is kept even if saving the rule fails.
  paths.insert(path);
  setExcludedEntry(group.id(), std::move(paths));

  QPointer<CleanupViewModel> self(this);
  ExclusionsFile::mutate(
      env_.snapshotPath,
      [path](ExclusionList& list) {
        // Asking twice for the same path must not pin it twice.
        if (std::find(list.pinnedPaths.begin(), list.pinnedPaths.end(), path) == list.pinnedPaths.end()) {
          list.pinnedPaths.push_back(path);
        }
      },
      [self, path](ExclusionsFile::Outcome outcome) {
        // A list in the outcome means the rule was saved. Only a failure is reported, and only if
        // the view model still exists.
        if (!self || outcome.list) return;
        self->setExclusionError("\"Never suggest again\" wasn't saved for " + lastPathComponent(path) + ": " +
                                outcome.error);
      },
      env_.main);
}

}  // namespace tw
