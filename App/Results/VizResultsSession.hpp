// VizResultsSession: results mode on the map, one cleanup plan (a results
// file) laid over the display tree of one scan root.
//
// Mapping. Every item of every visible group is looked up in the path
// index: the node at its path, or the nearest ancestor the map has, or
// nothing (its bytes then count in unmappedBytes). Per group, the items
// landing on one node add up into one GroupNodeHit, exact when one of them
// is the node itself. The whole mapping is rebuilt after opening, after
// each clean run and after each undo of a clean, and published in one step.
//
// Tints. Each hit node gets the tint code of its group's tier (1 safe, 2
// regenerable, 3 check-first) and the share of its bytes the group claims;
// where groups of several tiers meet, the more cautious tier wins, and
// within one tier the larger share. With a group selected, every tinted
// node that is not one of its hits is dimmed. tintedNodes lists every node
// whose tint fields the session set; clearing walks only that list.
//
// Clean. The strip asks for confirmation (beginConfirming), the card
// starts a five-second countdown (confirmClean) that cancelClean, the
// strip or Esc (handleEscape) can still stop; then the staged visible
// groups are cleaned one after another through the review. Gone items
// leave the map through onCommitCleaned (items standing inside a bigger
// node shave their bytes off it instead), synthetic buckets emptied by
// that go too, the plan is re-mapped and re-tinted, and each group that
// moved something to the Trash leaves one "Move to Trash" step on the
// undo center, which puts those items back, restores the group in the plan
// (without what left for good: removed as administrator, or still in the
// Trash) and on the map, and stages it again. Items of other groups that
// lay at or inside what left the disk went with it: they leave those
// groups at once (a group left with nothing leaves the plan, and a later
// group of the run has nothing of them to fail on), and the same undo
// step gives them back to their groups when they come back. The run's
// totals (shown while done) keep apart what was freed for good
// (administrator removal, re-clone) and what went to the Trash, which
// frees nothing until it is emptied, and count every path once; what came
// back drops off the Trash total. Besides its failures
// a run reports (cleanReport) what pkexec refused, what "Not Now" left in
// place, the protected items a map without its root's identity left for a
// fresh scan (offered through onRescan) and a deletion log that could not
// be written.
//
// The session never calls the stage: the map screen fills the hooks.
// Hooks, delayed steps and undo steps hold the session weakly and do
// nothing once it is gone. Published members have a getter and a change
// signal emitted only when the value changed. Main thread only.
#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/Platform/ElevationRefusal.hpp"
#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizResultsSessionClock.hpp"
#include "App/Results/VizResultsSessionReview.hpp"
#include "App/Stage/VizUndoRecord.hpp"
#include "App/Tree/VizNode.hpp"
#include "TarnwickCore/Cleanup/CleanupModel.hpp"
#include "TarnwickCore/Cleanup/PlanFootprint.hpp"
#include "TarnwickCore/Cleanup/TrashService.hpp"

namespace tw {

class PrivilegeBroker;
class VizPathIndex;
class VizUndoCenter;

// A results session's neighbours; empty members get the app's own: the
// event loop clock, the shared undo center and the Trash worker's put-back.
struct VizResultsSessionEnvironment {
  using PutBack =
      std::function<void(std::string scanRoot, std::vector<TrashPutBack>, std::function<void(TrashPutBackResult)>)>;

  std::shared_ptr<VizResultsSessionClock> clock;
  VizUndoCenter* undo = nullptr;
  PutBack putBack;
};

class VizResultsSession final : public QObject {
  Q_OBJECT

 public:
  // One node standing for one or more items of a group.
  struct GroupNodeHit {
    VizNodePtr node;
    int64_t attributedBytes = 0;  // the bytes of the group's items on this node
    bool exact = false;           // one of those items is the node itself
  };

  struct CleanState {
    enum class Kind { idle, confirming, countdown, running, done };
    Kind kind = Kind::idle;
    std::string label;    // running: the group being cleaned
    int64_t freed = 0;    // done: bytes of included items removed for good or re-cloned
    int64_t trashed = 0;  // done: bytes of included items in the Trash, not freed until it is emptied

    static CleanState idle() { return {}; }
    static CleanState confirming() { return {Kind::confirming, {}, 0, 0}; }
    static CleanState countdown() { return {Kind::countdown, {}, 0, 0}; }
    static CleanState running(std::string label) { return {Kind::running, std::move(label), 0, 0}; }
    static CleanState done(int64_t freed, int64_t trashed) { return {Kind::done, {}, freed, trashed}; }
    friend bool operator==(const CleanState&, const CleanState&) = default;
  };

  // What the latest run reports besides its bytes and failures; set when
  // it ends, emptied with the failures when a clean is asked for again.
  struct CleanReport {
    std::optional<ElevationRefusal> refusal;  // the run's first refusal by pkexec
    int64_t refusedItems = 0;                 // items its refusals left in place
    int64_t declinedItems = 0;                // permission-refused items left by "Not Now"
    int64_t rescanItems = 0;                  // permission-refused items left for a fresh scan
    std::optional<std::string> logUnwritten;  // why a removal's deletion log could not be written
    friend bool operator==(const CleanReport&, const CleanReport&) = default;
  };

  struct CleanFailure {
    std::string group;  // the group's label
    std::string path;
    std::string reason;
    friend bool operator==(const CleanFailure&, const CleanFailure&) = default;
  };

  // A node that stayed on the map with `bytes` fewer (and so did its
  // ancestors): the bytes of `items` (by normalised path), at most.
  struct Shave {
    VizNodePtr node;
    int64_t bytes = 0;
    std::map<std::string, int64_t> items;
  };

  // What a clean did to the map, for its undo.
  struct CleanRestore {
    std::vector<VizUndoRecord> records;
    std::vector<Shave> shaves;
  };

  using PutBack = VizResultsSessionEnvironment::PutBack;
  using TintsChanged = std::function<void()>;
  using CommitCleaned = std::function<void(VizNodes, std::function<void(std::vector<VizUndoRecord>)>)>;
  using RestoreCleaned = std::function<void(std::vector<VizUndoRecord>)>;
  using CleanDidRun = std::function<void()>;

  using Environment = VizResultsSessionEnvironment;

  static constexpr std::chrono::milliseconds kCountdown{5000};
  // Items mapped between two yields to the main thread.
  static constexpr int kMappingBatch = 2048;
  static constexpr double kSlowSpanMs = 80;
  static constexpr const char* kTintSpan = "results applyTints";
  static constexpr const char* kUndoName = "Move to Trash";

  // The app's session: its review model is a CleanupViewModel made with
  // `review`, asking `broker` (when given) for administrator rights.
  VizResultsSession(std::shared_ptr<PrivilegeBroker> broker, CleanupViewModel::Environment review,
                    std::string scanRoot, VizNodePtr root, std::shared_ptr<VizPathIndex> index,
                    Environment environment = {}, QObject* parent = nullptr);
  // A session over any review.
  VizResultsSession(std::unique_ptr<VizResultsSessionReview> review, std::string scanRoot, VizNodePtr root,
                    std::shared_ptr<VizPathIndex> index, Environment environment = {}, QObject* parent = nullptr);
  ~VizResultsSession() override;

  // The review model (null only over a stand-in review).
  CleanupViewModel* vm() { return review_->model(); }
  VizResultsSessionReview& review() { return *review_; }
  const std::string& scanRoot() const { return scanRoot_; }
  const VizNodePtr& root() const { return root_; }
  const std::shared_ptr<VizPathIndex>& index() const { return index_; }

  // --- Hooks, filled by the map screen --------------------------------
  TintsChanged onTintsChanged;
  // Removes the nodes from the tree; calls its completion once with one
  // record per removed node (none without a stage).
  CommitCleaned onCommitCleaned;
  RestoreCleaned onRestoreCleaned;
  CleanDidRun onCleanDidRun;
  // Scans the map's root again (the map's Rescan): offered when a run left
  // protected items that only a fresh scan lets go.
  std::function<void()> onRescan;

  // --- Opening and mapping ----------------------------------------------
  // Opens the results file and maps it; `done` hears true when the plan
  // is ready, false when it failed to load. A second call while one runs
  // is refused: false at once, nothing queued. Not called once the
  // session is gone.
  void enter(const std::string& path, std::function<void(bool)> done);

  void applyTints();
  void clearTints(bool notify);

  // --- Selection, expansion, filter, staging ---------------------------
  const std::optional<std::string>& selectedGroupID() const { return selectedGroupID_; }
  void select(std::optional<std::string> groupId);
  const std::set<std::string>& expandedGroups() const { return expandedGroups_; }
  void toggleExpanded(const std::string& groupId);
  const std::set<std::string>& stagedGroups() const { return stagedGroups_; }
  void toggleStaged(const std::string& groupId);
  void stageAll();
  void unstageAll();
  const std::optional<SafetyTier>& tierFilter() const { return tierFilter_; }
  void setTierFilter(std::optional<SafetyTier> tier);

  std::vector<CleanupGroup> filteredGroups() const;
  // The ticked items of the staged visible groups, each path once
  // (PlanFootprint): a path two groups claim, or one inside another staged
  // folder, counts once, as the clean takes it once.
  int64_t stagedBytes() const;
  int64_t stagedItemCount() const;

  const std::map<std::string, std::vector<GroupNodeHit>>& nodesForGroup() const { return nodesForGroup_; }
  int64_t unmappedBytes() const { return unmappedBytes_; }
  const VizNodes& tintedNodes() const { return tintedNodes_; }

  // Normalised path form used for comparing paths: leading "~" expanded,
  // ".", ".." and empty components removed, no trailing "/".
  static std::string normalizedPath(std::string_view path);

  // --- Clean ----------------------------------------------------------------
  const CleanState& cleanState() const { return cleanState_; }
  const std::vector<CleanFailure>& cleanFailures() const { return cleanFailures_; }
  const CleanReport& cleanReport() const { return cleanReport_; }
  VizResultsSessionClock::TimePoint countdownEnd() const { return countdownEnd_; }
  VizResultsSessionClock& clock() const { return *clock_; }

  // The strip's clean button: from idle or done, with at least one staged
  // visible group, empties cleanFailures and shows the card. False (and
  // nothing changes) otherwise, so a clean cannot be asked for while one
  // counts down or runs.
  bool beginConfirming();
  // The card's "Start countdown": from confirming only.
  void confirmClean();
  // Drops the pending countdown; confirming and countdown go back to idle.
  void cancelClean();
  // The strip's "done": done back to idle.
  void dismissDone();
  // Esc on the map: cancels while the card is up or the countdown runs
  // and answers true; false (nothing done) in every other state.
  bool handleEscape();

 signals:
  void selectedGroupChanged();
  void expandedGroupsChanged();
  void stagedGroupsChanged();
  void tierFilterChanged();
  void cleanStateChanged();
  void cleanFailuresChanged();
  void cleanReportChanged();
  void nodesForGroupChanged();
  void unmappedBytesChanged();
  void countdownEndChanged();

 private:
  struct MappingRun;
  struct CleanRun;
  // Another group whose items went with the cleaned group's: its plan
  // before they left it, those items' paths, and whether it was staged.
  struct TakenAlong {
    CleanupGroup group;
    CleanupViewModel::GroupPlanState plan;
    std::set<std::string> paths;
    bool staged = false;
  };
  // What an undo step needs: the group and its plan before the clean,
  // what the clean did to the map, the items to put back, the paths that
  // left for good (removed as administrator), the run whose Trash total
  // gives back the bytes of each trashed item (by normalised path) that
  // comes back, and the other groups whose items went along.
  struct CleanUndo {
    explicit CleanUndo(CleanupGroup cleaned) : group(std::move(cleaned)) {}

    CleanupGroup group;
    CleanupViewModel::GroupPlanState plan;
    CleanRestore restore;
    std::vector<TrashPutBack> putBacks;
    std::set<std::string> removedForGood;
    std::weak_ptr<CleanRun> run;
    std::map<std::string, int64_t> trashedBytes;
    std::vector<TakenAlong> takenAlong;
  };
  struct CleanTask {
    bool cancelled = false;
  };

  std::vector<CleanupGroup> stagedVisible() const;
  PlanFootprint stagedFootprint() const;
  void setStagedGroups(std::set<std::string> staged);
  void unstage(const std::string& groupId);
  void setCleanState(CleanState state);
  void setSelected(std::optional<std::string> groupId);

  // Mapping and tints (VizResultsSessionMapping.cpp).
  void buildMapping(std::function<void()> done);
  void continueMapping(std::shared_ptr<MappingRun> run);
  void finishMapping(const std::shared_ptr<MappingRun>& run);
  void applyTintsNow();
  void updateDimming(bool notify);

  // The run (VizResultsSessionClean.cpp).
  void runClean();
  void cleanGroup(std::shared_ptr<CleanRun> run);
  void groupApproved(std::shared_ptr<CleanRun> run, CleanupGroup group, std::vector<ResolvedItem> items,
                     CleanupViewModel::GroupPlanState plan, CleanupViewModel::ApproveOutcome outcome);
  void finishRun(const std::shared_ptr<CleanRun>& run);
  void pruneTakenAlong(const CleanupGroup& cleaned, const std::set<std::string>& left, CleanUndo& step);
  void restoreTakenAlong(const CleanUndo& step, const std::set<std::string>& restored, std::set<std::string>& staged);
  void applyCleanToViz(const std::vector<ResolvedItem>& items, const std::set<std::string>& gone,
                       const std::set<std::string>& keptOnDisk, std::function<void(CleanRestore)> done);
  static VizNodes emptyBucketsAbove(const VizNodes& nodes);
  void registerCleanUndo(CleanUndo step);
  void undoClean(const CleanUndo& step);
  void settleUndo(const TrashPutBackResult& result, const CleanUndo& step);

  std::unique_ptr<VizResultsSessionReview> review_;
  const std::string scanRoot_;
  const std::shared_ptr<VizPathIndex> index_;
  const VizNodePtr root_;
  std::shared_ptr<VizResultsSessionClock> clock_;
  VizUndoCenter& undo_;
  PutBack putBack_;

  std::optional<std::string> selectedGroupID_;
  std::set<std::string> expandedGroups_;
  std::set<std::string> stagedGroups_;
  std::optional<SafetyTier> tierFilter_;
  CleanState cleanState_;
  std::vector<CleanFailure> cleanFailures_;
  CleanReport cleanReport_;
  std::map<std::string, std::vector<GroupNodeHit>> nodesForGroup_;
  int64_t unmappedBytes_ = 0;
  VizNodes tintedNodes_;
  VizResultsSessionClock::TimePoint countdownEnd_{};
  std::shared_ptr<CleanTask> cleanTask_;
  // The latest run that finished; its total is the one a done strip shows.
  std::shared_ptr<CleanRun> lastRun_;

  bool entering_ = false;
  // False from clearTints(true) (the flow parks or drops the session) to
  // the next applyTints(): an undo performed by a parked session puts the
  // map and the plan back but leaves the map untinted.
  bool tintsShown_ = false;
  // Raised by each mapping build; an older build that ends later does not
  // publish over a newer one.
  uint64_t mappingGeneration_ = 0;
};

}  // namespace tw
