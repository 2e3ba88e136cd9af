// The clean half of CleanupViewModel: one group to the Trash (with
// administrator removal of what the Trash may not move) or re-cloned onto
// its kept copy, the plan snapshots an undo puts back, and the two helpers
// of the flow's administrator scan.
#include <sys/stat.h>
#include <unistd.h>

#include <QPointer>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "App/Results/CleanupViewModel.hpp"

#include "App/Stage/VizTrashWorker.hpp"
#include "App/Support/MainExecutor.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "Platform/PathText.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"
#include "TarnwickCore/Duplicates/DuplicatePlan.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"

namespace tw {

// One Trash clean on its way through its steps.
struct CleanupViewModel::CleanRun {
  // Copied out of the group when the clean starts, because later steps run after approveAndWait()
  // has returned and look the group up in `approved_` by this id alone.
  std::string groupId;
  // finishTrash() measures the whole group against this list and also uses it to pick out the
  // failures that belong to this clean.
  std::vector<std::string> paths;  // the ticked items, in order
  // What the Trash step reported. Its permissionDenied list decides whether an administrator step
  // follows at all.
  TrashBatchResult batch;
  // Stays empty unless the root tool ran; together with batch.trashed it makes up what is gone.
  std::vector<std::string> elevatedRemoved;
  std::vector<std::string> adminDeclined;
  std::vector<std::string> adminNeedsScan;
  // Set only when the removal ended as notAuthorized, together with `adminRefused`.
  std::optional<ElevationRefusal> adminRefusal;
  std::vector<std::string> adminRefused;
  std::optional<std::string> logUnwritten;
  // Called once, from finishTrash(), after the lock is released. If the model dies first, the run
  // is dropped and this is never called.
  ApproveDone done;
};

namespace {

// Exact string comparison in a linear search, so a path inside a listed folder does not count as
// listed.
bool contains(const std::vector<std::string>& list, const std::string& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

// The views point at string literals, so they stay valid after the call. A value that matches no
// case is named "unknown" instead of leaving the log line without a status.
std::string_view statusName(AdminRemovalStatus status) {
  switch (status) {
    case AdminRemovalStatus::completed: return "completed";
    case AdminRemovalStatus::toolFailed: return "toolFailed";
    case AdminRemovalStatus::notAuthorized: return "notAuthorized";
    case AdminRemovalStatus::notStarted: return "notStarted";
    case AdminRemovalStatus::cancelled: return "cancelled";
    case AdminRemovalStatus::timedOut: return "timedOut";
  }
  return "unknown";
}

// One flight-log line per administrator removal and per path it was given.
void logAdminRemoval(const AdminRemovalResult& result, const std::vector<std::string>& removed,
                     const std::vector<TrashFailure>& failed) {
  // The counts come from the lists the caller sorted out, not from the raw result, so they agree
  // with the per-path lines written below.
  std::string line = "admin removal status=" + std::string(statusName(result.status)) +
                     " removed=" + std::to_string(removed.size()) + " failed=" + std::to_string(failed.size());
  if (result.refusal) {
    line += " refusal=" + std::string(result.refusal->logName()) + " pkexec=\"" + result.refusal->detail + "\"";
  }
  if (result.logUnwritten) line += " log=\"unwritten: " + *result.logUnwritten + "\"";
  // The tool's error text is logged only for a run that ended as toolFailed; with any other status
  // it is left out even when there is some.
  if (result.status == AdminRemovalStatus::toolFailed && !result.errors.empty()) {
    std::string errors = result.errors;
    // Keeps the entry on one line: control characters become spaces and trailing ones are then
    // cut, so "denied\nexit 1\n" reads "denied exit 1". The cast matters where char is signed:
    // bytes of UTF-8 letters would be negative there, count as below 0x20 and be blanked.
    std::replace_if(errors.begin(), errors.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    while (!errors.empty() && errors.back() == ' ') errors.pop_back();
    line += " tool=\"" + errors + "\"";
  }
  vizOperationalLog(line);
  // What went is named as the tool reached it; the map's path beside it
  // when that reads otherwise (a system link on the way). A name may hold
  // a line break: each path is written in the one-line form. The reasons
  // came in it.
  for (const std::string& path : removed) {
    // `reached` is keyed by the path as the map lists it; a path without an entry is logged as
    // listed.
    const auto reached = result.reached.find(path);
    if (reached == result.reached.end() || reached->second == path) {
      vizOperationalLog("admin removal removed path=" + platform::lineSafeText(path));
    } else {
      vizOperationalLog("admin removal removed path=" + platform::lineSafeText(reached->second) +
                        " listed=" + platform::lineSafeText(path));
    }
  }
  for (const TrashFailure& failure : failed) {
    vizOperationalLog("admin removal failed path=" + platform::lineSafeText(failure.path) +
                      " reason=" + failure.reason);
  }
}

}  // namespace

// Works on a copy and publishes it whole, so listeners get one signal for the batch. Earlier
// failures stay in front, which lets adminAnswered() find the new ones by index.
void CleanupViewModel::addFailures(const std::vector<TrashFailure>& failed) {
  if (failed.empty()) return;
  std::vector<TrashFailure> failures = trashFailures_;
  failures.insert(failures.end(), failed.begin(), failed.end());
  publish(trashFailures_, std::move(failures), &CleanupViewModel::trashFailuresChanged);
}

// With no paths this does nothing and emits nothing, so callers need not check for an empty list
// first.
void CleanupViewModel::failEach(const std::vector<std::string>& paths, std::string_view reason) {
  std::vector<TrashFailure> failed;
  for (const std::string& path : paths) failed.push_back({path, std::string(reason)});
  addFailures(failed);
}

// Starts a chain that crosses threads: the Trash step runs in the background, trashStepDone()
// takes its result on the main thread, adminAnswered() follows if rights are needed, and
// finishTrash() ends every branch. Must be called on the main thread, since it reads and sets the
// lock without a mutex.
void CleanupViewModel::approveAndWait(const CleanupGroup& group, ApproveDone done) {
  // Decided before the lock is looked at: recloneAndWait() has its own check for a running clean
  // and for an empty selection.
  if (group.dedupe && group.dedupe->reclone) {
    recloneAndWait(group, group.dedupe->keeperPath, std::move(done));
    return;
  }
  std::vector<std::string> paths;
  for (const ResolvedItem& item : includedItems(group)) paths.push_back(item.path);
  if (paths.empty() || isTrashing_) {
    if (done) done(ApproveOutcome());
    return;
  }
  // Taken before any work is queued, so a second call made while the background step is pending is
  // turned away. From here on each path has to reach finishTrash(), or the model would refuse
  // cleans for good.
  publish(isTrashing_, true, &CleanupViewModel::isTrashingChanged);

  auto run = std::make_shared<CleanRun>();
  run->groupId = group.id();
  // A copy, because `paths` itself is moved into the background work below.
  run->paths = paths;
  run->done = std::move(done);

  // The worker only carries this pointer along; it is tested on the main thread, where the model
  // lives and is destroyed. Testing it on the worker would race with the destructor.
  QPointer<CleanupViewModel> self(this);
  std::shared_ptr<MainExecutor> main = env_.main;
  // Everything the Trash step needs is captured by value, so the worker never reads the model,
  // which may change or vanish meanwhile.
  runInBackground([self, main, run, trash = env_.trash, scanRoot = scanRoot_, paths = std::move(paths)] {
    TrashBatchResult batch = trash(scanRoot, paths);
    main->post([self, run, batch = std::move(batch)]() mutable {
      if (self) self->trashStepDone(run, std::move(batch));
    });
  });
}

void CleanupViewModel::trashStepDone(std::shared_ptr<CleanRun> run, TrashBatchResult batch) {
  // Replaces the failures of the previous clean. The administrator steps append to this list, so
  // it has to be set before them.
  publish(trashFailures_, batch.failed, &CleanupViewModel::trashFailuresChanged);
  run->batch = std::move(batch);
  if (run->batch.permissionDenied.empty()) {
    finishTrash(std::move(run));
    return;
  }
  // Tested before the user is asked; adminAnswered() relies on it when it dereferences the
  // identity.
  if (!env_.scanRootIdentity) {
    // Nothing tells the root tool which folder this map measured: it would
    // act in whatever folder lies at the root's path now. A fresh scan
    // measures it.
    run->adminNeedsScan = run->batch.permissionDenied;
    vizOperationalLog("admin removal needs a fresh scan items=" + std::to_string(run->adminNeedsScan.size()));
    finishTrash(std::move(run));
    return;
  }
  // A missing broker is treated like a "Not Now": a null grant leads to the declined branch, and
  // the lock is still released there.
  if (!env_.authorize) {
    adminAnswered(std::move(run), nullptr);
    return;
  }
  QPointer<CleanupViewModel> self(this);
  // The lock stays held while the question is open. The answer may come long after this call
  // returns, hence the guarded pointer and the shared run.
  env_.authorize(AdminRemoval::requestText(run->batch.permissionDenied.size()).toStdString(), [self, run](AdminGrant grant) mutable {
    if (self) self->adminAnswered(std::move(run), std::move(grant));
  });
}

void CleanupViewModel::adminAnswered(std::shared_ptr<CleanRun> run, AdminGrant grant) {
  if (!grant) {
    // The user's own choice: the items stay, and the answer says so.
    run->adminDeclined = run->batch.permissionDenied;
    vizOperationalLog("admin removal declined items=" + std::to_string(run->adminDeclined.size()));
    finishTrash(std::move(run));
    return;
  }
  // The gate is asked again here: the Trash step refused these paths for
  // their permissions, not because the gate allowed them.
  std::vector<std::string> targets;
  // Paths the gate turns down are never handed to the tool. With three refused paths of which one
  // is blocked, one fails with kBlockedReason and two go on as targets.
  std::vector<std::string> blocked;
  for (const std::string& path : run->batch.permissionDenied) {
    (PathGuard::isDeletable(path, scanRoot_) ? targets : blocked).push_back(path);
  }
  failEach(blocked, kBlockedReason);
  // Covers two cases at once: if all paths were blocked, `targets` is empty and failEach() below
  // adds nothing; if there is no removal function, each remaining target fails as not started.
  if (targets.empty() || !env_.removeAsAdmin) {
    failEach(targets, kNotStartedReason);
    finishTrash(std::move(run));
    return;
  }
  QPointer<CleanupViewModel> self(this);
  std::shared_ptr<MainExecutor> main = env_.main;
  // The grant is moved, not copied, into the worker and then into the posted result, so the run's
  // own reference ends up on the main thread and is let go there.
  runInBackground([self, main, run, remove = env_.removeAsAdmin, scanRoot = scanRoot_,
                   rootIdentity = *env_.scanRootIdentity, targets = std::move(targets),
                   grant = std::move(grant)]() mutable {
    AdminRemovalResult result = remove(targets, scanRoot, rootIdentity, grant);
    // Whether the tool got to run at all; if so, its word says what went.
    std::optional<ElevatedCheck> check;
    // The other statuses, toolFailed, cancelled and timedOut included, still go through the check:
    // a run that ended early may have removed some items first, and those must count as gone.
    if (result.status != AdminRemovalStatus::notStarted && result.status != AdminRemovalStatus::notAuthorized) {
      check = verifyElevatedRemoval(targets, result);
    }
    main->post([self, run, result = std::move(result), targets = std::move(targets), check = std::move(check),
                grant = std::move(grant)]() mutable {
      if (!self) return;
      // Has to come before the reset below, which empties the very grant the broker is told to
      // forget.
      if (result.status == AdminRemovalStatus::notAuthorized && self->env_.forgetGrant) self->env_.forgetGrant(grant);
      // A grant meant for this group only is freed here; the broker keeps
      // its own reference to one that lasts the session.
      grant.reset();
      // Marks where this step's failures begin. With two Trash failures and one blocked path
      // already listed this is 3, so the log call below names only the entries from index 3 on.
      const size_t before = self->trashFailures_.size();
      if (check) {
        // Adds nothing when the tool removed all targets, so in that case the log call below gets
        // an empty failure range.
        self->addFailures(check->failed);
        run->elevatedRemoved = std::move(check->removed);
      } else if (result.status == AdminRemovalStatus::notAuthorized) {
        // pkexec ran nothing: each item failed for the reason it gave.
        run->adminRefusal = result.refusal.value_or(ElevationRefusal{});
        self->failEach(targets, run->adminRefusal->clause());
        // The same paths also stand among the failures; this list lets the receiver tell which of
        // them go back to the refusal.
        run->adminRefused = targets;
      } else {
        self->failEach(targets, kNotStartedReason);
      }
      // Passed on whatever the status was, since a removal can succeed and still go unrecorded.
      run->logUnwritten = result.logUnwritten;
      // Logged before finishTrash(), which takes the run over and ends in the caller's callback.
      logAdminRemoval(result, run->elevatedRemoved,
                      std::vector<TrashFailure>(self->trashFailures_.begin() + static_cast<ptrdiff_t>(before),
                                                self->trashFailures_.end()));
      self->finishTrash(std::move(run));
    });
  });
}

// The single end of a Trash clean: settles approval, builds the answer, releases the lock and
// calls back, in that order.
void CleanupViewModel::finishTrash(std::shared_ptr<CleanRun> run) {
  // A group counts as done only if every ticked path went one way or the other. Two of three in
  // the Trash and the third declined leaves the group visible. Unticked items play no part. The
  // list is not empty here, as approveAndWait() turns an empty selection away.
  const bool allGone = std::all_of(run->paths.begin(), run->paths.end(), [&](const std::string& path) {
    return contains(run->batch.trashed, path) || contains(run->elevatedRemoved, path);
  });
  if (allGone && !approved_.contains(run->groupId)) {
    approved_.insert(run->groupId);
    emit approvedChanged();
  }
  ApproveOutcome outcome;
  outcome.trashed = run->batch.trashed;
  outcome.elevatedRemoved = run->elevatedRemoved;
  // Read from the published list, not from the batch, because that list also holds what the
  // administrator steps added.
  for (const TrashFailure& failure : trashFailures_) {
    if (contains(run->paths, failure.path)) outcome.failures.push_back(failure);
  }
  outcome.trashedURLs = run->batch.trashedURLs;
  outcome.adminDeclined = std::move(run->adminDeclined);
  outcome.adminNeedsScan = std::move(run->adminNeedsScan);
  outcome.adminRefusal = std::move(run->adminRefusal);
  outcome.adminRefused = std::move(run->adminRefused);
  outcome.logUnwritten = std::move(run->logUnwritten);
  // Released before the callback, so that `done` can start the next clean at once; the other way
  // round that call would get the empty outcome.
  publish(isTrashing_, false, &CleanupViewModel::isTrashingChanged);
  if (run->done) run->done(std::move(outcome));
}

// Sorts each path given into one of two lists, so none is lost. The removed list is asked first: a
// path named there counts as gone even if a failure mentions it too.
CleanupViewModel::ElevatedCheck CleanupViewModel::verifyElevatedRemoval(const std::vector<std::string>& paths,
                                                                        const AdminRemovalResult& result) {
  ElevatedCheck check;
  for (const std::string& path : paths) {
    if (contains(result.removed, path)) {
      check.removed.push_back(path);
      continue;
    }
    const auto failure = std::find_if(result.failures.begin(), result.failures.end(),
                                      [&](const TrashFailure& each) { return each.path == path; });
    // A path the tool said nothing about still fails, with the general incomplete reason, rather
    // than being taken for removed.
    check.failed.push_back(
        {path, failure != result.failures.end() ? failure->reason : std::string(AdminRemoval::incompleteReason)});
  }
  return check;
}

// The counterpart of the Trash chain for duplicates, with one background step and no administrator
// step. It shares `isTrashing_` and `trashFailures_` with that chain, so the two never run at the
// same time.
void CleanupViewModel::recloneAndWait(const CleanupGroup& group, const std::string& keeperPath, ApproveDone done) {
  const std::vector<ResolvedItem> items = includedItems(group);
  if (items.empty() || isTrashing_) {
    if (done) done(ApproveOutcome());
    return;
  }
  publish(isTrashing_, true, &CleanupViewModel::isTrashingChanged);

  // A replacement is a removal as far as the gate is concerned: a copy it
  // refuses keeps its own storage.
  std::vector<ResolvedItem> allowed;
  // Held back until the result arrives and then published together with the re-clone failures, so
  // the list changes once.
  std::vector<TrashFailure> refused;
  for (const ResolvedItem& item : items) {
    if (PathGuard::isDeletable(item.path, scanRoot_)) {
      allowed.push_back(item);
    } else {
      refused.push_back({item.path, std::string(kBlockedReason)});
    }
  }

  QPointer<CleanupViewModel> self(this);
  std::shared_ptr<MainExecutor> main = env_.main;
  const std::string groupId = group.id();
  // Runs even when the gate refused every copy: the re-clone is then skipped, but the answer still
  // arrives through the main executor like any other.
  runInBackground([self, main, reclone = env_.reclone, groupId, items, allowed = std::move(allowed),
                   refused = std::move(refused), keeperPath, done = std::move(done)]() mutable {
    Recloner::Outcome outcome;
    if (!allowed.empty()) outcome = reclone(allowed, keeperPath);
    main->post([self, groupId, items = std::move(items), refused = std::move(refused), outcome = std::move(outcome),
                done = std::move(done)]() mutable {
      if (!self) return;
      std::vector<TrashFailure> failures = std::move(refused);
      for (const Recloner::Failure& failure : outcome.failed) failures.push_back({failure.path, failure.reason});
      self->publish(self->trashFailures_, std::move(failures), &CleanupViewModel::trashFailuresChanged);

      // Asked of all ticked items, not just the allowed ones, so a single copy refused by the gate
      // keeps the group from being approved.
      const bool allReclaimed = std::all_of(items.begin(), items.end(), [&](const ResolvedItem& item) {
        return contains(outcome.reclaimed, item.path);
      });
      if (allReclaimed && !self->approved_.contains(groupId)) {
        self->approved_.insert(groupId);
        emit self->approvedChanged();
      }
      ApproveOutcome answer;
      answer.recloned = outcome.reclaimed;
      for (const TrashFailure& failure : self->trashFailures_) {
        // A ticked folder can fail on a file within it: for the folder "/a/set", a failure at
        // "/a/set/x" belongs to it. The added slash keeps "/a/set2/x" out.
        const bool ours = std::any_of(items.begin(), items.end(), [&](const ResolvedItem& item) {
          return failure.path == item.path || (item.isDir && failure.path.starts_with(item.path + "/"));
        });
        if (ours) answer.failures.push_back(failure);
      }
      self->publish(self->isTrashing_, false, &CleanupViewModel::isTrashingChanged);
      if (done) done(std::move(answer));
    });
  });
}

void CleanupViewModel::connectBroker(Environment& environment, const std::shared_ptr<PrivilegeBroker>& broker,
                                     std::shared_ptr<const AdminRemoval> removal) {
  // Built once here and then shared by the stored function, so later removals use the same
  // backend, tool path and log folder.
  if (!removal && broker) {
    removal = std::make_shared<const AdminRemoval>(broker->backend(), AdminRemoval::defaultToolPath(),
                                                   VizTrashWorker::logDirectory());
  }
  // The functions outlive this call inside the environment; a strong reference in them would keep
  // the broker alive as long as the model.
  const std::weak_ptr<PrivilegeBroker> weak = broker;
  environment.authorize = [weak](const std::string& reason, std::function<void(AdminGrant)> answer) {
    const std::shared_ptr<PrivilegeBroker> live = weak.lock();
    if (!live) return answer(nullptr);
    live->authorize(QString::fromStdString(reason), std::move(answer));
  };
  environment.removeAsAdmin = [removal](const std::vector<std::string>& paths, const std::string& scanRoot,
                                        const ScanRootIdentity& rootIdentity, const AdminGrant& grant) {
    // Does not need the broker itself to be alive, only the grant it handed out earlier.
    return removal ? removal->run(scanRoot, rootIdentity, paths, grant) : AdminRemovalResult();
  };
  environment.forgetGrant = [weak](const AdminGrant& grant) {
    if (const std::shared_ptr<PrivilegeBroker> live = weak.lock()) live->forget(grant);
  };
}

// --- Plan snapshots ---------------------------------------------------------

CleanupViewModel::GroupPlanState CleanupViewModel::planState(const CleanupGroup& group) const {
  // Optional fields keep "there was no entry" apart from "the entry was empty", so that a restore
  // can remove an entry the group did not have before.
  GroupPlanState state;
  state.id = group.id();
  if (const auto resolution = resolutions_.find(state.id); resolution != resolutions_.end()) {
    state.items = resolution->second.items;
  }
  if (const auto entry = excluded_.find(state.id); entry != excluded_.end()) state.excluded = entry->second;
  for (const CleanupGroup& candidate : groups_) {
    if (candidate.id() == state.id) state.estBytes = candidate.estBytes;
  }
  state.wasApproved = approved_.contains(state.id);
  return state;
}

// Puts back only the plan, no files. Each part is compared first, so an unchanged part emits no
// signal, and a group whose resolution is no longer there does not get a new one.
void CleanupViewModel::restorePlanState(const GroupPlanState& state) {
  if (state.items) {
    // The change in copies is worked out before the items are overwritten: a snapshot of five
    // items against two left now gives +3.
    if (const auto resolution = resolutions_.find(state.id);
        resolution != resolutions_.end() && resolution->second.items != *state.items) {
      // The copies that come back are members of their set again.
      recountCopies(state.id, static_cast<int64_t>(state.items->size()) -
                                  static_cast<int64_t>(resolution->second.items.size()));
      resolution->second.items = *state.items;
      emit resolutionsChanged();
    }
  }
  // No entry in the snapshot means nothing was unticked then, so an entry made since is removed.
  if (state.excluded) {
    setExcludedEntry(state.id, *state.excluded);
  } else if (excluded_.erase(state.id) > 0) {
    emit excludedChanged();
  }
  if (state.estBytes) {
    for (CleanupGroup& group : groups_) {
      if (group.id() == state.id && group.estBytes != *state.estBytes) {
        group.estBytes = *state.estBytes;
        emit groupsChanged();
      }
    }
  }
  // Takes back only an approval that came after the snapshot; a group already approved then stays
  // hidden.
  if (!state.wasApproved && approved_.erase(state.id) > 0) emit approvedChanged();
}

// Drops the cleaned paths from items, unticked paths and size together, so the three keep
// describing the same set. Takes the paths from the caller and does not look at the disk.
void CleanupViewModel::pruneCleanedItems(const CleanupGroup& group, const std::set<std::string>& gone) {
  if (gone.empty()) return;
  const std::string& id = group.id();
  int64_t left = 0;
  bool emptied = false;
  if (const auto resolution = resolutions_.find(id); resolution != resolutions_.end()) {
    std::vector<ResolvedItem>& items = resolution->second.items;
    // remove_if moves the kept items to the front in their old order and returns where they end;
    // what lies behind is just counted and erased. Of four items with one gone, the count moves by
    // -1.
    const auto end = std::remove_if(items.begin(), items.end(),
                                    [&](const ResolvedItem& item) { return gone.contains(item.path); });
    if (end != items.end()) {
      recountCopies(id, -static_cast<int64_t>(items.end() - end));
      items.erase(end, items.end());
      // Set only when this call dropped the last item, so a group that was empty beforehand is not
      // approved here.
      emptied = items.empty();
      emit resolutionsChanged();
    }
    // Sums all items left, ticked or not. With items of 100, 200 and 300 bytes and the second
    // gone, the new estimate is 400.
    for (const ResolvedItem& item : items) saturatingAccumulate(left, item.bytes);
  }
  if (const auto entry = excluded_.find(id); entry != excluded_.end()) {
    std::set<std::string> paths = entry->second;
    std::erase_if(paths, [&](const std::string& path) { return gone.contains(path); });
    setExcludedEntry(id, std::move(paths));
  }
  for (CleanupGroup& candidate : groups_) {
    if (candidate.id() == id && candidate.estBytes != left) {
      candidate.estBytes = left;
      emit groupsChanged();
    }
  }
  // Nothing of it is left to clean.
  if (emptied && approved_.insert(id).second) emit approvedChanged();
}

// `change` is relative: negative for copies dropped, positive for copies put back. The group is
// copied first so that the signal goes out only if its label or rationale really came out
// different.
void CleanupViewModel::recountCopies(const std::string& groupId, int64_t change) {
  for (CleanupGroup& group : groups_) {
    if (group.id() != groupId) continue;
    const CleanupGroup before = group;
    DuplicateFinder::recountCopies(group, change);
    if (group.label != before.label || group.rationale != before.rationale) emit groupsChanged();
  }
}

// --- The flow's administrator scan -----------------------------------------

namespace {

// stat() follows links, so a link to a program qualifies. The regular-file test is needed because
// a folder can carry the execute permission too.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Asks the kernel through /proc instead of using argv[0], which need not hold a full path. An
// empty answer means the folder could not be told.
std::string programFolder() {
  std::string buffer(4096, '\0');
  // readlink() writes no terminating zero, so the returned length alone says where the path ends;
  // the buffer is cut to it below.
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  buffer.resize(static_cast<size_t>(length));
  const size_t slash = buffer.rfind('/');
  return slash == std::string::npos ? std::string() : buffer.substr(0, slash);
}

}  // namespace

std::string CleanupViewModel::bundledCleanupToolPath() {
  const char* searchPath = std::getenv("PATH");
  return bundledCleanupToolPath(programFolder(), searchPath ? searchPath : "");
}

// Takes both inputs as arguments, so the search depends on nothing but them and the files on disk.
std::string CleanupViewModel::bundledCleanupToolPath(const std::string& programFolder, const std::string& searchPath) {
  const std::string beside = programFolder + "/twcleanup";
  if (!programFolder.empty() && isExecutableFile(beside)) return beside;
  // Only absolute folders: the tool runs as root, and an empty or relative
  // entry would name whatever the working folder holds.
  size_t start = 0;
  // Runs up to and including the end position, which lets a last entry without a colon be read.
  // For "/usr/bin:bin" it tries "/usr/bin", skips the relative "bin", then sets start to 13, past
  // the length of 12, and stops.
  while (start <= searchPath.size()) {
    const size_t colon = std::min(searchPath.find(':', start), searchPath.size());
    const std::string folder = searchPath.substr(start, colon - start);
    if (folder.starts_with("/")) {
      const std::string candidate = (folder.ends_with("/") ? folder : folder + "/") + "twcleanup";
      if (isExecutableFile(candidate)) return candidate;
    }
    start = colon + 1;
  }
  // Nothing was found, so this path is handed back unchecked; a caller can still meet a missing
  // file there.
  return beside;
}

bool CleanupViewModel::waitForElevatedFile(const std::string& path,
                                           std::optional<std::chrono::system_clock::time_point> newerThan,
                                           std::chrono::duration<double> timeout,
                                           const std::function<bool()>& cancelled, const WaitClock& clock) {
  using std::chrono::system_clock;
  // Either half of the clock may be left unset; the real time or the real sleep then stands in for
  // it.
  const auto now = [&] { return clock.now ? clock.now() : system_clock::now(); };
  const auto sleep = [&](std::chrono::milliseconds pause) {
    if (clock.sleep) {
      clock.sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  };
  const system_clock::time_point deadline = now() + std::chrono::duration_cast<system_clock::duration>(timeout);
  // A timeout of zero or less ends here, before the file is looked at or `cancelled` is asked.
  if (!(now() < deadline)) return false;
  // No file has this size, so the first poll that counts can never pass for a repeat.
  int64_t lastSize = -1;
  bool steady = false;
  for (;;) {
    // Asked once per round, before the pause, so a cancel can take about half a second to be
    // noticed.
    if (cancelled && cancelled()) return false;
    sleep(std::chrono::milliseconds(500));
    struct stat st {};
    // lstat() does not follow a link at the path: size and time would be those of the link itself.
    bool counted = ::lstat(path.c_str(), &st) == 0;
    if (counted && newerThan) {
      const system_clock::time_point modified{std::chrono::duration_cast<system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
      // Strictly later: a file stamped exactly at `newerThan` is taken for an old one.
      counted = modified > *newerThan;
    }
    if (counted) {
      const int64_t size = st.st_size;
      // Two repeats are needed. Sizes 400, 900, 900, 900 give: new, new, steady, true. Any change
      // in between clears the flag and the count starts over. This comes before the deadline test,
      // so a last poll that completes the row still wins.
      if (size == lastSize) {
        if (steady) return true;
        steady = true;
      } else {
        steady = false;
      }
      if (!(now() < deadline)) return false;
      // Reached only by a poll that counted. A skipped one leaves both the size and the flag as
      // they were and merely checks the deadline.
      lastSize = size;
    } else if (!(now() < deadline)) {
      return false;
    }
  }
}

}  // namespace tw
