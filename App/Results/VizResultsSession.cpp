/*
 * Keeps which cleanup groups are selected, expanded, filtered and staged, and works out what the
 * staged ones add up to. Only ids are kept; the groups are asked of review_ at each query, so a
 * staged id counts only while its group is visible. enter() opens a results file through
 * callbacks: the review reports ready, the first staging is set, the mapping is built, then the
 * first group is selected and the tints applied. The setters for selection, staging and filter
 * signal only a real change.
 */
#include "App/Results/VizResultsSession.hpp"

#include <QPointer>

#include <cstdio>
#include <utility>

#include "App/Stage/VizTrashWorker.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "App/Tree/VizPathIndex.hpp"

namespace tw {

// Whatever `environment` leaves unset falls back to the event loop's clock, the shared undo center
// and the trash worker's putBack, so a caller can replace any one of them alone.
VizResultsSession::VizResultsSession(std::unique_ptr<VizResultsSessionReview> review, std::string scanRoot,
                                     VizNodePtr root, std::shared_ptr<VizPathIndex> index, Environment environment,
                                     QObject* parent)
    : QObject(parent),
      review_(std::move(review)),
      scanRoot_(std::move(scanRoot)),
      index_(std::move(index)),
      root_(std::move(root)),
      clock_(environment.clock ? std::move(environment.clock) : VizResultsSessionClock::eventLoop()),
      undo_(environment.undo ? *environment.undo : VizUndoCenter::shared()),
      putBack_(environment.putBack ? std::move(environment.putBack) : PutBack(&VizTrashWorker::putBack)) {}

VizResultsSession::~VizResultsSession() {
  // Only raises the flag and does not wait; whoever else holds the task can still read it after
  // the session is gone.
  if (cleanTask_) cleanTask_->cancelled = true;
}

// ---- Opening ----------------------------------------------------------------------------------------

void VizResultsSession::enter(const std::string& path, std::function<void(bool)> done) {
  // One opening at a time: a second call is refused at once through done(false), and the one under
  // way carries on. `done` is called without a check, so it must not be empty.
  if (entering_) {
    done(false);
    return;
  }
  entering_ = true;
  const VizResultsSessionClock::TimePoint start = clock_->now();
  review_->openResults(path);
  // The callbacks may come after the session is destroyed. They then stop without calling `done`,
  // so a caller cannot count on an answer once it has dropped the session.
  QPointer<VizResultsSession> self(this);
  review_->whenOpened([self, start, done = std::move(done)](bool ready) mutable {
    if (!self) return;
    if (!ready) {
      self->entering_ = false;
      done(false);
      return;
    }
    const std::vector<CleanupGroup> visible = self->review_->visibleGroups();
    int64_t items = 0;
    std::set<std::string> staged;
    for (const CleanupGroup& group : visible) {
      items += static_cast<int64_t>(self->review_->includedItems(group).size());
      // Safe and regenerable groups start staged; check-first ones wait
      // for the user.
      if (group.safetyTier != SafetyTier::checkFirst) staged.insert(group.id());
    }
    char note[160];
    std::snprintf(note, sizeof note, "results file ready %.1f ms (%d groups, %lld items)",
                  VizResultsSessionClock::milliseconds(start, self->clock_->now()), static_cast<int>(visible.size()),
                  static_cast<long long>(items));
    VizFlightRecorder::note(note);
    self->setStagedGroups(std::move(staged));
    self->buildMapping([self, done = std::move(done)]() mutable {
      if (!self) return;
      const std::vector<CleanupGroup> groups = self->review_->visibleGroups();
      // Uses setSelected() rather than select(), which would also update the dimming. With no
      // visible groups the selection becomes empty.
      self->setSelected(groups.empty() ? std::nullopt : std::optional<std::string>(groups.front().id()));
      self->applyTints();
      // Cleared before `done` runs, so that `done` may itself start another enter().
      self->entering_ = false;
      done(true);
    });
  });
}

// ---- Selection, expansion, filter, staging --------------------------------------------------------

void VizResultsSession::setSelected(std::optional<std::string> groupId) {
  if (groupId == selectedGroupID_) return;
  selectedGroupID_ = std::move(groupId);
  emit selectedGroupChanged();
}

void VizResultsSession::select(std::optional<std::string> groupId) {
  if (groupId == selectedGroupID_) return;
  setSelected(std::move(groupId));
  updateDimming(true);
}

// erase() reports 0 when the id was absent, and only then is it inserted. A toggle always changes
// the set, so the signal needs no comparison.
void VizResultsSession::toggleExpanded(const std::string& groupId) {
  if (expandedGroups_.erase(groupId) == 0) expandedGroups_.insert(groupId);
  emit expandedGroupsChanged();
}

// The staging methods below change a copy and hand it over here, so one action on many groups
// gives at most one signal, and none when nothing changed.
void VizResultsSession::setStagedGroups(std::set<std::string> staged) {
  if (staged == stagedGroups_) return;
  stagedGroups_ = std::move(staged);
  emit stagedGroupsChanged();
}

void VizResultsSession::unstage(const std::string& groupId) {
  std::set<std::string> staged = stagedGroups_;
  staged.erase(groupId);
  setStagedGroups(std::move(staged));
}

void VizResultsSession::toggleStaged(const std::string& groupId) {
  std::set<std::string> staged = stagedGroups_;
  if (staged.erase(groupId) == 0) staged.insert(groupId);
  setStagedGroups(std::move(staged));
}

// Works on the groups the tier filter lets through and leaves the rest as they were. Without a
// filter this includes the check-first groups that enter() leaves unstaged.
void VizResultsSession::stageAll() {
  std::set<std::string> staged = stagedGroups_;
  for (const CleanupGroup& group : filteredGroups()) staged.insert(group.id());
  setStagedGroups(std::move(staged));
}

void VizResultsSession::unstageAll() {
  std::set<std::string> staged = stagedGroups_;
  for (const CleanupGroup& group : filteredGroups()) staged.erase(group.id());
  setStagedGroups(std::move(staged));
}

void VizResultsSession::setTierFilter(std::optional<SafetyTier> tier) {
  if (tier == tierFilter_) return;
  tierFilter_ = tier;
  emit tierFilterChanged();
}

std::vector<CleanupGroup> VizResultsSession::filteredGroups() const {
  std::vector<CleanupGroup> groups = review_->visibleGroups();
  if (!tierFilter_) return groups;
  std::erase_if(groups, [this](const CleanupGroup& group) { return group.safetyTier != *tierFilter_; });
  return groups;
}

// Ignores the tier filter on purpose of the totals: a staged group that the filter hides is still
// returned and counted.
std::vector<CleanupGroup> VizResultsSession::stagedVisible() const {
  std::vector<CleanupGroup> groups = review_->visibleGroups();
  std::erase_if(groups, [this](const CleanupGroup& group) { return stagedGroups_.count(group.id()) == 0; });
  return groups;
}

// Walks every included item of the staged groups on each call. stagedBytes() and stagedItemCount()
// each repeat that walk, so code that needs both figures does better to take one footprint and
// read both from it.
PlanFootprint VizResultsSession::stagedFootprint() const {
  PlanFootprint footprint;
  for (const CleanupGroup& group : stagedVisible()) {
    for (const ResolvedItem& item : review_->includedItems(group)) footprint.add(item.path, item.bytes);
  }
  return footprint;
}

int64_t VizResultsSession::stagedBytes() const { return stagedFootprint().bytes(); }

int64_t VizResultsSession::stagedItemCount() const { return stagedFootprint().items(); }

std::string VizResultsSession::normalizedPath(std::string_view path) { return VizPathIndex::canonical(path); }

}  // namespace tw
