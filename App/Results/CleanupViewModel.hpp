// CleanupViewModel: the review model of one cleanup plan, and the clean it
// runs. Each results session owns one.
//
// Review. openResults() reads a results file off the main thread, keeps of
// every group only the items that still exist (an entry on disk, a link
// counting as itself), drops groups left without items and sets each
// group's estBytes to the sum of what is left; then it installs the plan
// in one step. While a file is opening or a clean runs, a second open is
// ignored; a failed open leaves the previous plan as it was. The user
// unticks items per group (`excluded`, not saved); excludeForever() also
// pins the path in the exclusions file through ExclusionsFile, reporting a
// failure in `exclusionError` while the item stays unticked.
//
// Clean. approveAndWait() cleans the ticked items of one group. A
// duplicate group whose directive asks for re-cloning has its copies
// replaced by clones of the kept copy (Recloner); copies the deletion gate
// refuses are left alone and reported. Every other group goes to the Trash
// (TrashService, which asks PathGuard again and writes the day's deletion
// log). Items the Trash refuses for lack of permission are offered for
// removal with administrator rights, but only on a map that knows the
// identity its walk measured of its root (`scanRootIdentity`): without it
// no one is asked and nothing is run, since the root tool would act in
// whatever folder lies at the root's path now; those items stay, for a
// fresh scan (`adminNeedsScan`, no failure). Otherwise the user is asked
// once for all of them, then only those PathGuard still allows go to the
// root tool, with the map root's identity, and once it has ended each
// counts as removed when the tool says so: it reached the item in the
// mapped folder by descriptor, so whatever lies at the path now does not
// count against its word (AdminRemoval). Any other fails with the tool's
// own reason (AdminRemovalResult::failures). Every one of them
// that stays is told: "Not Now" (or no grant to be had) leaves them as the
// user chose (`adminDeclined`, no failure); a refusal by pkexec fails each
// with what it said (`adminRefusal` says which refusal), the gate's
// refusal with "blocked by PathGuard", a tool that could not start with
// "the administrator removal could not start". Each outcome goes to the
// flight log. They stay in the group. A group whose ticked items are all
// gone is `approved` and leaves visibleGroups().
// `isTrashing` is the only lock: a clean while one runs, or of a group
// with nothing ticked, answers the empty outcome at once (synchronously)
// and changes nothing.
//
// Undo support: planState() snapshots a group's part of the plan before a
// clean, restorePlanState() puts it back, pruneCleanedItems() drops the
// cleaned paths afterwards; a group it leaves without items is `approved`
// and leaves visibleGroups(). A duplicate set's title and rationale count
// the copies it has (DuplicateFinder::recountCopies): each of its items
// that is dropped, or that vanished before the plan was opened, is one
// copy fewer, and each one an undo puts back one more.
//
// Threads: the model lives on the main thread. File work (opening,
// Trash, re-clone, administrator removal) runs through
// `Environment::background` and comes back through `Environment::main`;
// a result that arrives after the model is gone is dropped (its `done`
// is not called). Published members have a getter and a change signal,
// emitted only when the value changed.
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
#include <vector>

#include "App/Platform/AdminRemoval.hpp"
#include "App/Platform/ElevationRefusal.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "TarnwickCore/Cleanup/CleanupModel.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/TrashService.hpp"
#include "TarnwickCore/Duplicates/Recloner.hpp"

namespace tw {

class MainExecutor;

class CleanupViewModel final : public QObject {
  Q_OBJECT

 public:
  struct Phase {
    enum class Kind { idle, working, ready, failed };
    Kind kind = Kind::idle;
    std::string text;  // the progress text (working) or the message (failed)

    static Phase idle() { return {}; }
    static Phase working(std::string text) { return {Kind::working, std::move(text)}; }
    static Phase ready() { return {Kind::ready, {}}; }
    static Phase failed(std::string text) { return {Kind::failed, std::move(text)}; }
    friend bool operator==(const Phase&, const Phase&) = default;
  };

  // The answer to a clean of one group; every path is one of the group's
  // ticked items at the time of the call.
  struct ApproveOutcome {
    std::vector<std::string> trashed;          // in the Trash step's order
    std::vector<std::string> elevatedRemoved;  // removed as administrator, confirmed gone
    std::vector<std::string> recloned;         // now sharing the kept copy's storage
    std::vector<TrashFailure> failures;        // restricted to this group's paths
    std::map<std::string, std::string> trashedURLs;  // path -> where it lies in the Trash
    // Permission-refused paths left in place because the user said "Not
    // Now" (or no grant could be had); not failures.
    std::vector<std::string> adminDeclined;
    // Permission-refused paths left in place because the map does not know
    // which folder its walk measured: they can go after a fresh scan; not
    // failures.
    std::vector<std::string> adminNeedsScan;
    // pkexec refused to run the removal of `adminRefused`, which are
    // among `failures`.
    std::optional<ElevationRefusal> adminRefusal;
    std::vector<std::string> adminRefused;
    // The removal went unrecorded: why the root tool could not write the
    // deletion log.
    std::optional<std::string> logUnwritten;

    bool empty() const {
      return trashed.empty() && elevatedRemoved.empty() && recloned.empty() && failures.empty() &&
             trashedURLs.empty() && adminDeclined.empty() && adminNeedsScan.empty() && !adminRefusal &&
             adminRefused.empty() && !logUnwritten;
    }
  };

  // The reasons of permission-refused paths the administrator removal did
  // not take.
  static constexpr std::string_view kBlockedReason = "blocked by PathGuard";
  static constexpr std::string_view kNotStartedReason = "the administrator removal could not start";

  // One group's part of the plan, taken before a clean for its undo.
  struct GroupPlanState {
    std::string id;
    std::optional<std::vector<ResolvedItem>> items;  // none without a resolution
    std::optional<std::set<std::string>> excluded;   // none without an entry
    std::optional<int64_t> estBytes;                 // none when not in `groups`
    bool wasApproved = false;
  };

  struct TierCount {
    SafetyTier tier;
    int count = 0;
    friend bool operator==(const TierCount&, const TierCount&) = default;
  };

  // An administrator authorization from the privilege broker. The broker
  // keeps its own reference to one granted for the session; the model
  // drops its reference after each group, which frees a one-time grant.
  using AdminGrant = Authorization;
  // Asks the user for administrator rights, giving `reason`; `answer` runs
  // on the main thread with a grant, or nullptr when declined or when no
  // grant could be made. Main thread.
  using AdminAuthorize = std::function<void(const std::string& reason, std::function<void(AdminGrant)> answer)>;
  // Removes `paths` (each already allowed by PathGuard for `scanRoot`)
  // with administrator rights, in the folder `rootIdentity` names only,
  // and waits until the removal has ended. Blocks; called off the main
  // thread. The status, the refusal, the log's fate, the paths the removal
  // says it removed and the failures with their reasons are read.
  using AdminRemove = std::function<AdminRemovalResult(const std::vector<std::string>& paths,
                                                       const std::string& scanRoot,
                                                       const ScanRootIdentity& rootIdentity, const AdminGrant& grant)>;

  // Everything the model takes from the world; empty members get the
  // app's own (see the .cpp).
  struct Environment {
    // Where file work hands its results back (required).
    std::shared_ptr<MainExecutor> main;
    // Runs file work off the main thread; default: a detached thread.
    std::function<void(std::function<void()>)> background;
    // The snapshot whose exclusions file "never suggest again" edits;
    // default SnapshotStore::defaultPath().
    std::string snapshotPath;
    // The Trash step for a scan root; default: a TrashService logging to
    // the user's data folder.
    std::function<TrashBatchResult(const std::string& scanRoot, const std::vector<std::string>& paths)> trash;
    // The re-clone step; default Recloner::execute, never cancelled.
    std::function<Recloner::Outcome(const std::vector<ResolvedItem>& items, const std::string& keeperPath)> reclone;
    // Administrator removal; without `authorize` every request counts as
    // declined, without `removeAsAdmin` nothing is started. `forgetGrant`
    // (main thread) hears of a grant the system refused at the password
    // prompt, so that it is not offered again. connectBroker() sets all
    // three.
    AdminAuthorize authorize;
    AdminRemove removeAsAdmin;
    std::function<void(const AdminGrant&)> forgetGrant;
    // The map's root as its walk opened it, when known: an administrator
    // removal acts only in that very folder, and without it none runs.
    std::optional<ScanRootIdentity> scanRootIdentity;
  };

  // Administrator removal through `broker`'s dialog and `removal`'s root
  // tool (by default the installed tool, logging to the user's data
  // folder). Holds the broker weakly: once it is gone, requests count as
  // declined.
  static void connectBroker(Environment& environment, const std::shared_ptr<PrivilegeBroker>& broker,
                            std::shared_ptr<const AdminRemoval> removal = nullptr);

  using ApproveDone = std::function<void(ApproveOutcome)>;

  explicit CleanupViewModel(Environment environment, QObject* parent = nullptr);
  ~CleanupViewModel() override;

  // --- Published state ----------------------------------------------------
  const Phase& phase() const { return phase_; }
  const std::vector<CleanupGroup>& groups() const { return groups_; }
  const std::map<std::string, Resolution>& resolutions() const { return resolutions_; }
  const std::vector<RejectedProposal>& rejected() const { return rejected_; }
  const std::map<std::string, std::set<std::string>>& excluded() const { return excluded_; }
  const std::set<std::string>& approved() const { return approved_; }
  const std::vector<TrashFailure>& trashFailures() const { return trashFailures_; }
  bool isTrashing() const { return isTrashing_; }
  const std::string& scanRoot() const { return scanRoot_; }
  const std::optional<std::chrono::system_clock::time_point>& analysisDate() const { return analysisDate_; }
  const std::optional<std::string>& exclusionError() const { return exclusionError_; }
  // The results panel clears the error when its alert is dismissed.
  void setExclusionError(std::optional<std::string> error);

  // --- Review -------------------------------------------------------------
  void openResults(const std::string& path);

  // Groups not approved, by estBytes descending, plan order among equals.
  std::vector<CleanupGroup> visibleGroups() const;
  // The group's ticked items, in resolution order.
  std::vector<ResolvedItem> includedItems(const CleanupGroup& group) const;
  int64_t includedBytes(const CleanupGroup& group) const;
  // The ticked items of the visible groups, each path once (PlanFootprint):
  // a path two groups claim, or one inside another group's folder, counts
  // once.
  int64_t totalIncludedBytes() const;
  // Visible groups per tier (safe, regenerable, check-first), tiers
  // without a group left out.
  std::vector<TierCount> tierCounts() const;
  // Every item of the group, ticked or not, in resolution order.
  std::vector<ResolvedItem> sortedItems(const CleanupGroup& group) const;

  void toggleExclusion(const CleanupGroup& group, const std::string& path);
  void setAllIncluded(bool included, const CleanupGroup& group);
  void excludeForever(const std::string& path, const CleanupGroup& group);

  // --- Clean --------------------------------------------------------------
  // `done` runs on the main thread once the clean is over, with the
  // administrator removal and its check (at once for the empty outcome).
  void approveAndWait(const CleanupGroup& group, ApproveDone done);
  GroupPlanState planState(const CleanupGroup& group) const;
  void restorePlanState(const GroupPlanState& state);
  void pruneCleanedItems(const CleanupGroup& group, const std::set<std::string>& gone);

  // --- For the flow's administrator scan ------------------------------
  // The command-line tool: "twcleanup" beside the running program when it
  // is there, else the first executable "twcleanup" in an absolute folder
  // of $PATH, else the path beside the program.
  static std::string bundledCleanupToolPath();
  static std::string bundledCleanupToolPath(const std::string& programFolder, const std::string& searchPath);

  // Time as waitForElevatedFile() sees it; tests step both by hand.
  struct WaitClock {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
  };
  // Waits until the file another process writes at `path` is complete:
  // true once three polls (every 0.5 s) in a row read the same size of a
  // file modified after `newerThan` (when given); false at `timeout` or as
  // soon as `cancelled` answers true. Polls that can't read the file, or
  // find it too old, are skipped. Blocks: never on the main thread.
  static bool waitForElevatedFile(const std::string& path,
                                  std::optional<std::chrono::system_clock::time_point> newerThan,
                                  std::chrono::duration<double> timeout, const std::function<bool()>& cancelled,
                                  const WaitClock& clock = {});

 signals:
  void phaseChanged();
  void groupsChanged();
  void resolutionsChanged();
  void rejectedChanged();
  void excludedChanged();
  void approvedChanged();
  void trashFailuresChanged();
  void isTrashingChanged();
  void scanRootChanged();
  void analysisDateChanged();
  void exclusionErrorChanged();

 private:
  struct LoadedPlan;
  struct CleanRun;

  template <typename T, typename U>
  void publish(T& field, U&& value, void (CleanupViewModel::*changed)()) {
    if (field == value) return;
    field = std::forward<U>(value);
    emit(this->*changed)();
  }

  void apply(LoadedPlan loaded);
  void setExcludedEntry(const std::string& groupId, std::set<std::string> paths);
  // Moves the count of copies in a duplicate set's texts.
  void recountCopies(const std::string& groupId, int64_t change);
  void runInBackground(std::function<void()> work);
  void postToMain(std::function<void()> work);

  // The steps of a clean (CleanupViewModelClean.cpp).
  struct ElevatedCheck {
    std::vector<std::string> removed;  // in the order given
    std::vector<TrashFailure> failed;  // each with the removal's reason
  };
  // Adds `failed` to the failures.
  void addFailures(const std::vector<TrashFailure>& failed);
  // Adds `reason` as the failure of each of `paths`.
  void failEach(const std::vector<std::string>& paths, std::string_view reason);
  void recloneAndWait(const CleanupGroup& group, const std::string& keeperPath, ApproveDone done);
  // Once the administrator removal has ended: which of `paths` it removed,
  // and why each other stayed, as described above.
  static ElevatedCheck verifyElevatedRemoval(const std::vector<std::string>& paths, const AdminRemovalResult& result);
  void trashStepDone(std::shared_ptr<CleanRun> run, TrashBatchResult batch);
  void adminAnswered(std::shared_ptr<CleanRun> run, AdminGrant grant);
  void finishTrash(std::shared_ptr<CleanRun> run);

  Environment env_;

  Phase phase_;
  std::vector<CleanupGroup> groups_;
  std::map<std::string, Resolution> resolutions_;
  std::vector<RejectedProposal> rejected_;
  std::map<std::string, std::set<std::string>> excluded_;
  std::set<std::string> approved_;
  std::vector<TrashFailure> trashFailures_;
  bool isTrashing_ = false;
  std::string scanRoot_ = "/";
  std::optional<std::chrono::system_clock::time_point> analysisDate_;
  std::optional<std::string> exclusionError_;
};

}  // namespace tw
