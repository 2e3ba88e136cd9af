/*
 * Cleans groups of a saved results document through CleanupViewModel and compares what left the
 * disk, what the outcome lists and which groups stay visible. A cleaning test saves its document
 * with the rig, replaces steps of the environment with fakes where it needs them, and only then
 * builds the model from that environment and opens the file. Background work and its answers come
 * back through the rig's main queue, which the test drains. The later tests cover a group's plan
 * state, the wait for a file to hold still, and the search for the cleanup tool.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "App/Platform/AdminRemoval.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/ResultsRig.hpp"
#include "Support/FileText.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Outcome = CleanupViewModel::ApproveOutcome;

// Cleans `group` and drains until the answer is in.
Outcome clean(ResultsRig& rig, CleanupViewModel& model, const CleanupGroup& group) {
  // Stays empty until the callback runs during the drain. If no answer comes in time the caller
  // gets an empty Outcome, so its own checks fail instead of reading a missing value.
  std::optional<Outcome> got;
  model.approveAndWait(group, [&](Outcome outcome) { got = std::move(outcome); });
  EXPECT_TRUE(drainUntil(rig.main(), [&] { return got.has_value(); }));
  EXPECT_FALSE(model.isTrashing());
  return got.value_or(Outcome());
}

// Matches by id, so a CleanupGroup taken earlier still finds its group after items were pruned or
// its size changed.
bool visible(const CleanupViewModel& model, const CleanupGroup& group) {
  const auto groups = model.visibleGroups();
  return std::any_of(groups.begin(), groups.end(), [&](const CleanupGroup& g) { return g.id() == group.id(); });
}

// Every line of the deletion logs in `folder`.
std::vector<std::string> logLines(const std::string& folder) {
  std::vector<std::string> lines;
  // Folder iteration has no fixed order, so callers may count the lines or search them but not
  // rely on their sequence. The folder holds other app files too, hence the filter on the name.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with("deletions-")) continue;
    std::istringstream in(readText(entry.path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// Both fields must stand in the same line. The closing quote is part of the search, so "/x/a" does
// not match "/x/ab". The text is compared raw, so `path` must be one that JSON writes without
// escapes.
bool logged(const std::vector<std::string>& lines, const std::string& path, const std::string& result) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("\"path\":\"" + path + "\"") != std::string::npos &&
           line.find("\"result\":\"" + result + "\"") != std::string::npos;
  });
}

// A folder link inside the root that leads into a system folder: what lies
// "under" it is refused by the deletion gate though it exists.
std::string guardedPath(ResultsRig& rig) {
  const std::string link = rig.at("sys-link");
  // The link is made on the first call and found on later ones, so a test can call this repeatedly
  // and get the same path.
  if (!entryExists(link)) {
    EXPECT_EQ(::symlink("/etc", link.c_str()), 0);
  }
  return link + "/passwd";
}

// Only describes a group: no file is made, and each item is given the size 10 whatever lies on
// disk. A test that lists a folder sets isDir on the item afterwards.
CleanupResults::Group groupOf(const std::string& label, const std::vector<std::string>& paths,
                              std::optional<DedupeDirective> dedupe = std::nullopt) {
  CleanupResults::Group group;
  group.label = label;
  group.safetyTier = "safe";
  group.source = "rule";
  for (const std::string& path : paths) group.items.push_back({path, 10, false, std::nullopt});
  group.dedupe = std::move(dedupe);
  return group;
}

TEST(CleanupViewModelClean, MovesTickedItemsToTheTrashAndLogsEachPath) {
  ResultsRig rig;
  auto first = rig.group("first", {{"a", 3}, {"b", 5}, {"c", 7}});
  auto second = rig.group("second", {{"e", 2}});
  // A path the gate refuses, next to one that can go: the group must end up partly cleaned.
  second.items.push_back({guardedPath(rig), 1, false, std::nullopt});
  const std::string file = rig.save({first, second});
  CleanupViewModel model(rig.environment());
  rig.open(model, file);
  const CleanupGroup g1 = ResultsRig::named(model, "first");
  const CleanupGroup g2 = ResultsRig::named(model, "second");
  model.toggleExclusion(g1, rig.at("c"));

  const Outcome one = clean(rig, model, g1);
  EXPECT_EQ(one.trashed, (std::vector<std::string>{rig.at("a"), rig.at("b")}));
  EXPECT_TRUE(one.failures.empty());
  ASSERT_EQ(one.trashedURLs.size(), 2u);
  for (const auto& [original, inTrash] : one.trashedURLs) {
    EXPECT_FALSE(entryExists(original));
    // The rig's home lies in its scratch folder, so the desktop Trash layout, with moved items
    // under Trash/files, is built there and not in the real home.
    EXPECT_TRUE(inTrash.starts_with(rig.scratch() / "home/.local/share/Trash/files/")) << inTrash;
    EXPECT_TRUE(entryExists(inTrash));
  }
  EXPECT_TRUE(entryExists(rig.at("c")));  // unticked: left alone
  // Every ticked item went, so the group leaves the list though "c" stays.
  EXPECT_FALSE(visible(model, g1));

  const Outcome two = clean(rig, model, g2);
  EXPECT_EQ(two.trashed, (std::vector<std::string>{rig.at("e")}));
  ASSERT_EQ(two.failures.size(), 1u);
  EXPECT_EQ(two.failures[0].path, guardedPath(rig));
  EXPECT_EQ(two.failures[0].reason, "blocked by PathGuard");
  EXPECT_EQ(model.trashFailures(), two.failures);
  EXPECT_TRUE(visible(model, g2));
  EXPECT_TRUE(entryExists("/etc/passwd"));

  const auto lines = logLines(rig.dataFolder());
  // Three trashed items (a, b, e) and one blocked path make four lines. The unticked "c" was not
  // attempted and gets none.
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_TRUE(logged(lines, rig.at("a"), "trashed"));
  EXPECT_TRUE(logged(lines, rig.at("b"), "trashed"));
  EXPECT_TRUE(logged(lines, rig.at("e"), "trashed"));
  EXPECT_TRUE(logged(lines, guardedPath(rig), "blocked"));
  EXPECT_FALSE(logged(lines, rig.at("c"), "trashed"));
}

// A Trash step that takes everything, counting its calls.
std::function<TrashBatchResult(const std::string&, const std::vector<std::string>&)> countingTrash(int& calls) {
  // Reports the paths as trashed without touching the disk. The counter is held by reference, so
  // it must outlive the returned function and each environment or model that copied it.
  return [&calls](const std::string&, const std::vector<std::string>& paths) {
    ++calls;
    return TrashBatchResult{paths, {}, {}, {}};
  };
}

TEST(CleanupViewModelClean, NothingTickedOrAlreadyBusyAnswersEmptyAtOnce) {
  ResultsRig rig;
  const std::string file = rig.save({rig.group("g", {{"a", 1}, {"b", 1}}), rig.group("h", {{"c", 1}})});
  HeldBackground held;
  auto env = rig.environment();
  int trashCalls = 0;
  env.trash = countingTrash(trashCalls);
  CleanupViewModel model(env);
  rig.open(model, file);
  const CleanupGroup g = ResultsRig::named(model, "g");
  const CleanupGroup h = ResultsRig::named(model, "h");

  // With nothing ticked the answer comes inside the call, before any drain, and the group is not
  // taken for approved.
  model.setAllIncluded(false, g);
  std::optional<Outcome> answer;
  model.approveAndWait(g, [&](Outcome o) { answer = o; });
  ASSERT_TRUE(answer);  // synchronously
  EXPECT_TRUE(answer->empty());
  EXPECT_EQ(trashCalls, 0);
  EXPECT_TRUE(visible(model, g));
  model.setAllIncluded(true, g);

  // Hold the first clean in its background step.
  CleanupViewModel busy([&] {
    auto e = env;
    // Only the copy for this second model gets the held runner. Its trash step still counts into
    // the same `trashCalls`.
    e.background = held.runner();
    return e;
  }());
  busy.openResults(file);
  // Opening the file also goes through the held background, so it has to be run and drained before
  // the groups can be looked up.
  held.runAll();
  rig.main().drain();
  const CleanupGroup bg = ResultsRig::named(busy, "g");
  std::optional<Outcome> first, second;
  busy.approveAndWait(bg, [&](Outcome o) { first = o; });
  EXPECT_TRUE(busy.isTrashing());
  busy.approveAndWait(ResultsRig::named(busy, "h"), [&](Outcome o) { second = o; });
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  busy.openResults(file);  // ignored while cleaning
  EXPECT_EQ(busy.phase(), CleanupViewModel::Phase::ready());
  // The one held job is the first clean. Neither the second approval nor the repeated openResults
  // queued anything.
  EXPECT_EQ(held.held(), 1u);
  held.runAll();
  rig.main().drain();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->trashed.size(), 2u);
  EXPECT_FALSE(busy.isTrashing());
  // Of three approvals, only the first on the busy model reached the Trash step; the unticked one
  // and the one made while busy did not.
  EXPECT_EQ(trashCalls, 1);
  (void)h;
}

// A stand-in for the privilege broker and the root removal tool.
struct FakeAdmin {
  PrivilegeScope answer = PrivilegeScope::once;
  AdminRemovalStatus status = AdminRemovalStatus::completed;
  std::optional<ElevationRefusal> refusal;  // with status notAuthorized
  std::optional<std::string> logUnwritten;
  std::set<std::string> survive;  // paths the removal leaves in place
  // Paths the user leads elsewhere while the removal runs (a folder on
  // their way swapped for a link): the tool reaches and removes nothing
  // there, yet the app may no longer find them.
  std::set<std::string> ledAway;

  // Counts each call for a grant, while `prompts` counts only those not answered from `kept`. The
  // difference shows whether the user would have been asked again.
  int requests = 0;
  int prompts = 0;
  std::vector<std::string> reasons;
  std::vector<std::vector<std::string>> removals;
  int forgotten = 0;
  Authorization kept;  // the grant kept for the session
  // Weak, so that watching the grant does not keep it alive and a test can see when the last owner
  // let go.
  std::weak_ptr<const ElevatedAuthorization> lastGrant;

  // The steps capture this object, so it must outlive the model, and install must run before the
  // model is built from `env`. Fields such as `answer` are read at call time and may be set before
  // or after.
  void install(CleanupViewModel::Environment& env) {
    env.authorize = [this](const std::string& reason, std::function<void(Authorization)> done) {
      ++requests;
      reasons.push_back(reason);
      if (kept) return done(kept);
      ++prompts;
      Authorization grant;
      // Cancelling leaves the grant null, and that null is what tells the caller the user
      // declined.
      if (answer != PrivilegeScope::cancel) grant = std::make_shared<const ElevatedAuthorization>(answer);
      if (answer == PrivilegeScope::session) kept = grant;
      lastGrant = grant;
      done(std::move(grant));
    };
    env.removeAsAdmin = [this](const std::vector<std::string>& paths, const std::string&,
                               const ScanRootIdentity&, const Authorization& grant) {
      EXPECT_TRUE(grant);
      removals.push_back(paths);
      AdminRemovalResult result;
      result.status = status;
      result.refusal = refusal;
      result.logUnwritten = logUnwritten;
      // Done before the loop and whatever the status is, so by the time the result is read these
      // paths are missing although they are not listed as removed.
      for (const std::string& path : ledAway) fs::rename(path, path + ".elsewhere");
      // A tool that failed part way may still have removed something, so toolFailed deletes as
      // well, apart from the paths in `survive`. With the other statuses nothing is touched.
      if (status == AdminRemovalStatus::completed || status == AdminRemovalStatus::toolFailed) {
        for (const std::string& path : paths) {
          if (survive.contains(path) || ledAway.contains(path)) continue;
          fs::remove_all(path);
          result.removed.push_back(path);
        }
      }
      return result;
    };
    // Only counts the call; `kept` stays as it is.
    env.forgetGrant = [this](const Authorization&) { ++forgotten; };
  }
};

// A Trash that refuses the `denied` paths for their permissions and fails
// `broken` ones; the rest it removes.
std::function<TrashBatchResult(const std::string&, const std::vector<std::string>&)> fakeTrash(
    std::set<std::string> denied, std::set<std::string> broken) {
  // Each path lands in exactly one list, and `denied` wins when a path is in both sets. The rest
  // is really deleted, following folder links on the way, so a test that lists guardedPath() must
  // put it in one of the sets. The reported Trash location is made up and nothing exists there.
  return [denied, broken](const std::string&, const std::vector<std::string>& paths) {
    TrashBatchResult batch;
    for (const std::string& path : paths) {
      if (denied.contains(path)) {
        batch.permissionDenied.push_back(path);
      } else if (broken.contains(path)) {
        batch.failed.push_back({path, "broken"});
      } else {
        fs::remove_all(path);
        batch.trashed.push_back(path);
        batch.trashedURLs[path] = "/trash/" + path;
      }
    }
    return batch;
  };
}

TEST(CleanupViewModelClean, PermissionRefusedItemsGoToAdministratorRemovalOnlyWhereTheGateAllows) {
  using Refusal = ElevationRefusal;
  struct Case {
    const char* name;
    PrivilegeScope answer;
    AdminRemovalStatus status;
    std::optional<Refusal> refusal;
    bool survives;  // the removal leaves "denied" in place
    // Whether paths were handed to the removal step at all. It is true also when the tool then
    // could not start or was refused, since the fake records the call first.
    bool removalRun;
    bool deniedRemoved;
    // Why "denied" failed, when it did.
    std::optional<std::string> deniedReason;
    bool ledAway = false;  // the user leads "denied" elsewhere while the tool runs
  };
  using S = AdminRemovalStatus;
  const Refusal refused{Refusal::Kind::notAuthorized, {}};
  const Refusal noAgent{Refusal::Kind::noAgent, {}};
  const std::string incomplete = "administrator removal did not complete";
  const std::vector<Case> cases{
      // "Not Now" is the user's choice, no failure.
      {"declined", PrivilegeScope::cancel, S::completed, std::nullopt, false, false, false, std::nullopt},
      {"removed", PrivilegeScope::once, S::completed, std::nullopt, false, true, true, std::nullopt},
      {"still there afterwards", PrivilegeScope::once, S::completed, std::nullopt, true, true, false, incomplete},
      {"tool stopped part way", PrivilegeScope::once, S::toolFailed, std::nullopt, true, true, false, incomplete},
      // The tool refused to act where the path now leads; the app no
      // longer finds the item, and that is no removal.
      {"led elsewhere, tool refused", PrivilegeScope::once, S::toolFailed, std::nullopt, false, true, false, incomplete,
       true},
      {"led elsewhere, tool ran", PrivilegeScope::once, S::completed, std::nullopt, false, true, false, incomplete,
       true},
      {"tool could not start", PrivilegeScope::once, S::notStarted, std::nullopt, false, true, false,
       "the administrator removal could not start"},
      {"access refused", PrivilegeScope::once, S::notAuthorized, refused, false, true, false,
       "administrator access was refused"},
      {"no agent to ask", PrivilegeScope::once, S::notAuthorized, noAgent, false, true, false,
       "no authentication agent is running to ask for the administrator password"},
  };
  // Each case cleans four items: "ok" is trashed, "broken" fails, and "denied" and the guarded
  // path are refused for permissions. In the case "removed" one request is made for 2 items, the
  // gate drops the guarded path, and the removal gets "denied" alone and deletes it. The outcome
  // then lists one trashed item, one elevated removal and two failures, "broken" and the guarded
  // path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultsRig rig;
    const std::string guarded = guardedPath(rig);
    auto doc = rig.group("g", {{"ok", 1}, {"denied", 1}, {"broken", 1}});
    doc.items.push_back({guarded, 1, false, std::nullopt});
    const std::string file = rig.save({doc});
    auto env = rig.environment();
    // The guarded path is reported as a permission problem and not as blocked, so that it gets as
    // far as the administrator step, where the gate has to stop it.
    env.trash = fakeTrash({rig.at("denied"), guarded}, {rig.at("broken")});
    FakeAdmin admin;
    admin.answer = c.answer;
    admin.status = c.status;
    admin.refusal = c.refusal;
    if (c.survives) admin.survive = {rig.at("denied")};
    if (c.ledAway) admin.ledAway = {rig.at("denied")};
    admin.install(env);
    CleanupViewModel model(env);
    rig.open(model, file);
    const CleanupGroup g = model.groups()[0];

    const Outcome outcome = clean(rig, model, g);
    // One request covering every permission-refused path, the gate's
    // refusals included.
    EXPECT_EQ(admin.reasons,
              (std::vector<std::string>{"Quillmoor needs administrator access to permanently remove 2 protected items."}));
    // Only what the gate allows is ever handed to the root tool.
    EXPECT_EQ(admin.removals, c.removalRun ? std::vector<std::vector<std::string>>{{rig.at("denied")}}
                                           : std::vector<std::vector<std::string>>{});
    EXPECT_TRUE(entryExists("/etc/passwd"));
    EXPECT_EQ(outcome.trashed, (std::vector<std::string>{rig.at("ok")}));
    EXPECT_EQ(outcome.elevatedRemoved,
              c.deniedRemoved ? std::vector<std::string>{rig.at("denied")} : std::vector<std::string>{});
    // Every permission-refused item that stays is told: the gate's refusal
    // once the user agreed, and "denied" with why it is still there.
    std::vector<TrashFailure> failures{{rig.at("broken"), "broken"}};
    // The lists are compared in order: first the Trash's own failure, then the gate's refusal,
    // then what the tool left. After a cancel the guarded path counts as declined and not as
    // failed.
    if (c.answer != PrivilegeScope::cancel) failures.push_back({guarded, "blocked by PathGuard"});
    if (c.deniedReason) failures.push_back({rig.at("denied"), *c.deniedReason});
    EXPECT_EQ(outcome.failures, failures);
    EXPECT_EQ(outcome.adminRefusal, c.refusal);
    // Only the path that was handed to the tool is listed here; the guarded one has its own
    // failure already.
    EXPECT_EQ(outcome.adminRefused,
              c.refusal ? std::vector<std::string>{rig.at("denied")} : std::vector<std::string>{});
    EXPECT_EQ(outcome.adminDeclined, (c.answer == PrivilegeScope::cancel
                                          ? std::vector<std::string>{rig.at("denied"), guarded}
                                          : std::vector<std::string>{}));
    // Holds even where "denied" was removed, because "broken" and the guarded path are still
    // there.
    EXPECT_TRUE(visible(model, g));
    // Absence alone proves no removal: in the led-away cases the path is gone too, and the next
    // check finds the item under its other name.
    EXPECT_EQ(entryExists(rig.at("denied")), !c.deniedRemoved && !c.ledAway);
    EXPECT_EQ(entryExists(rig.at("denied") + ".elsewhere"), c.ledAway) << "nothing removed it";
    EXPECT_TRUE(admin.lastGrant.expired());  // a one-time grant is freed after the group
    // A grant the system refused is handed back so it is not offered again.
    EXPECT_EQ(admin.forgotten, c.status == S::notAuthorized ? 1 : 0);
  }
}

// A map that does not know the identity its walk measured of its root (a
// last map stored before the identity was kept, or whose identity row is
// gone): the root tool would act in whatever folder lies at the root's
// path now, so no one is asked, nothing runs, and the protected items stay
// for a fresh scan; what the Trash may move still goes.
TEST(CleanupViewModelClean, AMapWithoutItsRootsIdentityAsksNoOneAndLeavesProtectedItemsForAFreshScan) {
  ResultsRig rig;
  const std::string file = rig.save({rig.group("g", {{"ok", 1}, {"denied", 1}})});
  auto env = rig.environment();
  // Everything else is set up so that a removal could go ahead, which leaves the missing identity
  // as the only reason to stop.
  env.scanRootIdentity.reset();
  env.trash = fakeTrash({rig.at("denied")}, {});
  FakeAdmin admin;
  admin.install(env);
  CleanupViewModel model(env);
  rig.open(model, file);
  const CleanupGroup g = model.groups()[0];

  const Outcome outcome = clean(rig, model, g);
  EXPECT_EQ(admin.requests, 0);
  EXPECT_TRUE(admin.removals.empty());
  EXPECT_EQ(outcome.trashed, (std::vector<std::string>{rig.at("ok")}));
  // Kept apart from failures and from declined items, because neither the system nor the user
  // refused: a new scan is what the item needs.
  EXPECT_EQ(outcome.adminNeedsScan, (std::vector<std::string>{rig.at("denied")}));
  EXPECT_TRUE(outcome.elevatedRemoved.empty());
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_TRUE(outcome.adminDeclined.empty());
  EXPECT_TRUE(entryExists(rig.at("denied")));
  EXPECT_TRUE(visible(model, g));
}

// The first group loses "ok1" to the Trash and "d1" to the administrator step, so nothing ticked
// is left and it leaves the list. The second group asks again, but the fake answers from the kept
// grant, which gives two requests and one prompt.
TEST(CleanupViewModelClean, SessionGrantIsKeptAndReusedAndAGroupEmptiedByTheAdministratorIsApproved) {
  ResultsRig rig;
  const std::string file = rig.save({rig.group("one", {{"ok1", 2}, {"d1", 2}}), rig.group("two", {{"d2", 1}})});
  auto env = rig.environment();
  env.trash = fakeTrash({rig.at("d1"), rig.at("d2")}, {});
  FakeAdmin admin;
  admin.answer = PrivilegeScope::session;
  admin.install(env);
  CleanupViewModel model(env);
  rig.open(model, file);
  const CleanupGroup one = ResultsRig::named(model, "one");
  const CleanupGroup two = ResultsRig::named(model, "two");

  const Outcome first = clean(rig, model, one);
  EXPECT_EQ(first.elevatedRemoved, (std::vector<std::string>{rig.at("d1")}));
  EXPECT_FALSE(visible(model, one));
  ASSERT_TRUE(admin.kept);
  EXPECT_EQ(admin.kept.use_count(), 1);  // the model let go; the broker keeps it

  const Outcome second = clean(rig, model, two);
  EXPECT_EQ(second.elevatedRemoved, (std::vector<std::string>{rig.at("d2")}));
  EXPECT_EQ(admin.requests, 2);
  EXPECT_EQ(admin.prompts, 1);  // the second group was not asked again
  EXPECT_EQ(admin.kept.use_count(), 1);
  EXPECT_TRUE(model.visibleGroups().empty());
}

// The system side of the broker, without root: grants are made, nothing
// starts.
class NoRootBackend final : public AuthorizationBackend {
 public:
  Authorization createAuthorization(PrivilegeScope scope) override {
    return std::make_shared<const ElevatedAuthorization>(scope);
  }
  // Returning no process stands for a tool that could not be started. The count shows that the
  // attempt was made.
  std::optional<ElevatedProcess> runElevated(const std::string&, const std::vector<std::string>&,
                                             const ElevatedAuthorization&) override {
    ++runs;
    return std::nullopt;
  }
  int runs = 0;
};

TEST(CleanupViewModelClean, AsksThroughTheBrokersDialogAndReportsWhenTheToolCannotStart) {
  ResultsRig rig;
  const std::string file = rig.save({rig.group("g", {{"ok", 1}, {"denied", 1}})});
  auto env = rig.environment();
  env.trash = fakeTrash({rig.at("denied")}, {});
  auto backend = std::make_shared<NoRootBackend>();
  auto broker = std::make_shared<PrivilegeBroker>(backend);
  // The broker and the removal share one backend, so `runs` sees the attempt made with the
  // broker's grant. The program named here is not executed, since the backend starts nothing.
  CleanupViewModel::connectBroker(env, broker,
                                  std::make_shared<const AdminRemoval>(backend, "/bin/true", rig.dataFolder()));
  CleanupViewModel model(env);
  rig.open(model, file);
  const CleanupGroup g = model.groups()[0];

  std::optional<Outcome> outcome;
  // The clean() helper cannot be used: it waits for the final answer, which comes only after the
  // test has resolved the dialog below.
  model.approveAndWait(g, [&](Outcome o) { outcome = std::move(o); });
  ASSERT_TRUE(drainUntil(rig.main(), [&] { return broker->pendingRequest().has_value(); }));
  EXPECT_EQ(broker->pendingRequest()->reason,
            "Quillmoor needs administrator access to permanently remove 1 protected item.");
  // The model stays busy while the question is open, so no other clean can start in between.
  EXPECT_TRUE(model.isTrashing());
  broker->resolve(PrivilegeScope::session);
  ASSERT_TRUE(drainUntil(rig.main(), [&] { return outcome.has_value(); }));
  EXPECT_EQ(backend->runs, 1);
  EXPECT_EQ(outcome->trashed, (std::vector<std::string>{rig.at("ok")}));
  EXPECT_TRUE(outcome->elevatedRemoved.empty());
  EXPECT_EQ(outcome->failures,
            (std::vector<TrashFailure>{{rig.at("denied"), "the administrator removal could not start"}}));
  EXPECT_TRUE(entryExists(rig.at("denied")));
  EXPECT_TRUE(visible(model, g));
  // A tool that fails to start does not cost the user the session grant. The count of one shows
  // that the model and the removal have let go of it.
  ASSERT_TRUE(broker->grant());
  EXPECT_EQ(broker->grant().use_count(), 1);
}

TEST(CleanupViewModelClean, EveryPermissionRefusedPathBlockedStillAsksThenRunsNothingAndSaysSo) {
  ResultsRig rig;
  const std::string guarded = guardedPath(rig);
  // The guarded path is the group's only item, so once the gate has refused it there is nothing
  // left to hand to the tool.
  const std::string file = rig.save({groupOf("g", {guarded})});
  auto env = rig.environment();
  env.trash = fakeTrash({guarded}, {});
  FakeAdmin admin;
  admin.install(env);
  CleanupViewModel model(env);
  rig.open(model, file);
  const Outcome outcome = clean(rig, model, model.groups()[0]);
  EXPECT_EQ(admin.prompts, 1);
  EXPECT_TRUE(admin.removals.empty());
  EXPECT_EQ(outcome.failures, (std::vector<TrashFailure>{{guarded, "blocked by PathGuard"}}));
  EXPECT_TRUE(visible(model, model.groups()[0]));
}

TEST(CleanupViewModelClean, RecloneGroupsReplaceCopiesAndKeepTheirOwnFailures) {
  ResultsRig rig;
  const std::string guarded = guardedPath(rig);
  makeDirs(rig.at("dupdir"));
  makeDirs(rig.at("dupdir2"));
  writeFile(rig.at("copy"), 4);
  writeFile(rig.at("keep"), 4);
  // The flag at the end of the directive decides the route: true sends the group to the recloner,
  // false to the Trash. Both groups name the same copy, so only the flag tells them apart.
  auto doc = groupOf("dupes", {rig.at("copy"), rig.at("dupdir"), guarded}, DedupeDirective{rig.at("keep"), true});
  doc.items[1].isDir = true;
  auto plain = groupOf("plain", {rig.at("copy")}, DedupeDirective{rig.at("keep"), false});
  const std::string file = rig.save({doc, plain});

  auto env = rig.environment();
  std::vector<std::vector<std::string>> recloned;
  // Answers with fixed results and changes nothing on disk, so "copy" is still there when the
  // second group is cleaned.
  env.reclone = [&](const std::vector<ResolvedItem>& items, const std::string& keeper) {
    EXPECT_EQ(keeper, rig.at("keep"));
    recloned.push_back(paths(items));
    Recloner::Outcome outcome;
    outcome.reclaimed = {rig.at("copy")};
    // The first failure lies inside "dupdir", an item of the group. The second lies in "dupdir2",
    // which is no item but begins with the same letters, so matching by plain text prefix would
    // wrongly give it to the group.
    outcome.failed = {{rig.at("dupdir/inner"), "changed since the scan — left untouched"},
                      {rig.at("dupdir2/x"), "not ours"}};
    return outcome;
  };
  int trashCalls = 0;
  env.trash = countingTrash(trashCalls);
  CleanupViewModel model(env);
  rig.open(model, file);

  const Outcome outcome = clean(rig, model, ResultsRig::named(model, "dupes"));
  // The gate's refusal never reaches the recloner.
  EXPECT_EQ(recloned, (std::vector<std::vector<std::string>>{{rig.at("copy"), rig.at("dupdir")}}));
  EXPECT_EQ(outcome.recloned, (std::vector<std::string>{rig.at("copy")}));
  EXPECT_TRUE(outcome.trashed.empty());
  EXPECT_EQ(outcome.failures,
            (std::vector<TrashFailure>{{guarded, "blocked by PathGuard"},
                                       {rig.at("dupdir/inner"), "changed since the scan — left untouched"}}));
  // The model's list keeps all three failures, the one outside the group included, while the
  // outcome above carries only the group's two.
  EXPECT_EQ(model.trashFailures().size(), 3u);
  EXPECT_TRUE(visible(model, ResultsRig::named(model, "dupes")));
  EXPECT_EQ(trashCalls, 0);

  // A directive without re-cloning goes to the Trash like any group.
  const Outcome trashed = clean(rig, model, ResultsRig::named(model, "plain"));
  EXPECT_EQ(trashed.trashed, (std::vector<std::string>{rig.at("copy")}));
  EXPECT_EQ(trashCalls, 1);
  EXPECT_EQ(recloned.size(), 1u);
}

TEST(CleanupViewModelClean, ReclonesOntoTheKeptCopyOnAFileSystemThatShares) {
  ResultsRig rig;
  auto mount = ScratchMount::mount(ScratchMount::Kind::btrfs, rig.root());
  // Mounted over the root before any file is written, since files made earlier would be hidden
  // beneath the mount. Without the right to mount, the test is skipped.
  if (!mount) GTEST_SKIP() << "no btrfs loop mount here";
  writeText(rig.at("keep.bin"), std::string(200'000, 'k'));
  writeText(rig.at("copy.bin"), std::string(200'000, 'k'));
  // The inode number is noted now, because equal content afterwards cannot show whether the copy
  // was replaced.
  struct stat before {};
  ASSERT_EQ(::stat(rig.at("copy.bin").c_str(), &before), 0);
  const std::string file =
      rig.save({groupOf("dupes", {rig.at("copy.bin")}, DedupeDirective{rig.at("keep.bin"), true})});
  CleanupViewModel model(rig.environment());
  rig.open(model, file);
  const CleanupGroup g = model.groups()[0];

  const Outcome outcome = clean(rig, model, g);
  EXPECT_EQ(outcome.recloned, (std::vector<std::string>{rig.at("copy.bin")}));
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_FALSE(visible(model, g));
  EXPECT_EQ(readText(rig.at("copy.bin")), std::string(200'000, 'k'));
  struct stat after {};
  ASSERT_EQ(::stat(rig.at("copy.bin").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file under the old name
  EXPECT_TRUE(entryExists(rig.at("keep.bin")));
}

TEST(CleanupViewModelPlanState, SnapshotPruneAndRestore) {
  ResultsRig rig;
  const std::string file = rig.save({rig.group("g", {{"a", 1}, {"b", 2}, {"c", 4}}), rig.group("h", {{"d", 8}})});
  auto env = rig.environment();
  env.trash = fakeTrash({}, {});
  CleanupViewModel model(env);
  rig.open(model, file);
  const CleanupGroup g = ResultsRig::named(model, "g");
  const CleanupGroup h = ResultsRig::named(model, "h");
  model.toggleExclusion(g, rig.at("c"));

  const auto state = model.planState(g);
  EXPECT_EQ(state.id, g.id());
  ASSERT_TRUE(state.items);
  EXPECT_EQ(state.items->size(), 3u);
  EXPECT_EQ(state.excluded, (std::set<std::string>{rig.at("c")}));
  // 1 + 2 + 4: the unticked "c" counts too.
  EXPECT_EQ(state.estBytes, 7);
  EXPECT_FALSE(state.wasApproved);

  const Outcome outcome = clean(rig, model, g);
  const std::set<std::string> gone(outcome.trashed.begin(), outcome.trashed.end());
  model.pruneCleanedItems(g, {});  // nothing gone: nothing changes
  EXPECT_EQ(model.sortedItems(g).size(), 3u);
  // Cleaning alone left the three items in the group; pruning drops "a" and "b" and leaves "c"
  // with its 4 bytes. The group stays hidden, so pruning does not undo the approval.
  model.pruneCleanedItems(g, gone);
  EXPECT_EQ(paths(model.sortedItems(g)), (std::vector<std::string>{rig.at("c")}));
  EXPECT_EQ(ResultsRig::named(model, "g").estBytes, 4);  // ticked or not
  EXPECT_FALSE(visible(model, g));

  // Brings back the items, the size, the unticked set and the approval as they were in the
  // snapshot. It was taken before the clean, so the group is shown again.
  model.restorePlanState(state);
  EXPECT_TRUE(visible(model, g));
  EXPECT_EQ(model.sortedItems(g).size(), 3u);
  EXPECT_EQ(model.excluded().at(g.id()), (std::set<std::string>{rig.at("c")}));
  EXPECT_EQ(ResultsRig::named(model, "g").estBytes, 7);

  // A group without unticked items, approved when snapshotted, pruned of
  // everything: the restore removes the entry and leaves `approved`.
  const Outcome hOut = clean(rig, model, h);
  ASSERT_EQ(hOut.trashed.size(), 1u);
  // Taken after the clean this time, so the snapshot records the group as approved, and it has no
  // unticked set at all.
  const auto hState = model.planState(h);
  EXPECT_TRUE(hState.wasApproved);
  EXPECT_FALSE(hState.excluded);
  // Creates an unticked set that the snapshot does not have. Pruning then empties the set but
  // leaves its entry, so the restore has to erase the entry and not merely clear it.
  model.toggleExclusion(h, rig.at("d"));
  model.pruneCleanedItems(h, {rig.at("d")});
  EXPECT_TRUE(model.sortedItems(h).empty());
  EXPECT_EQ(ResultsRig::named(model, "h").estBytes, 0);
  EXPECT_TRUE(model.excluded().at(h.id()).empty());
  model.restorePlanState(hState);
  EXPECT_FALSE(model.excluded().contains(h.id()));
  EXPECT_EQ(model.sortedItems(h).size(), 1u);
  EXPECT_FALSE(visible(model, h));
}

// --- The flow's administrator scan helpers ---------------------------------

// A clock that moves only when the wait sleeps; `onSleep` may change the
// file between polls.
struct SteppedClock {
  // A fixed start unrelated to the real time. It only measures the timeout; the age of a file is
  // compared with dates taken from the real clock.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1'000'000);
  int sleeps = 0;
  std::function<void(int)> onSleep;

  // Both functions capture this object, so it must stay in place for as long as the wait uses
  // them.
  CleanupViewModel::WaitClock clock() {
    return {[this] { return now; },
            [this](std::chrono::milliseconds pause) {
              // Time moves before the hook runs, and no real time passes. The hook gets the number
              // of the sleep, counted from 1.
              now += pause;
              ++sleeps;
              if (onSleep) onSleep(sleeps);
            }};
  }
};

TEST(CleanupViewModelElevatedWait, AnswersOnceAFreshFileHoldsStill) {
  using std::chrono::hours;
  using std::chrono::seconds;
  // The test files get their modification times from the file system, so the reference dates must
  // come from the real clock as well.
  const auto realNow = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    bool exists;
    std::optional<std::chrono::system_clock::time_point> newerThan;
    bool grows;
    int appearsAt;  // the poll at which a missing file appears (0: never)
    int cancelAt;   // the poll after which cancel answers true (0: never)
    double timeout;
    bool expected;
    int sleeps;
  };
  // The sleep counts fit one look at the file after each pause and three looks that agree. A
  // steady file is seen after sleeps 1, 2 and 3; one that appears during sleep 4 is seen after 4,
  // 5 and 6. The cases that run out of time take 20 sleeps for 10 seconds, which is half a second
  // each. With a timeout of 0 there is no sleep and the answer is false, though the file is there.
  const std::vector<Case> cases{
      {"steady and fresh", true, realNow - hours(1), false, 0, 0, 60, true, 3},
      {"no reference date", true, std::nullopt, false, 0, 0, 60, true, 3},
      {"keeps growing", true, std::nullopt, true, 0, 0, 10, false, 20},
      {"older than the reference", true, realNow + hours(1), false, 0, 0, 10, false, 20},
      {"appears later", false, std::nullopt, false, 4, 0, 60, true, 6},
      {"cancelled", true, std::nullopt, true, 0, 2, 60, false, 2},
      {"no time at all", true, std::nullopt, false, 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string path = scratch / "snapshot.sqlite";
    if (c.exists) writeText(path, "abc");
    SteppedClock stepped;
    stepped.onSleep = [&](int poll) {
      // The file is 3 bytes long at first, then 4 after the first sleep, 5 after the second, so no
      // two looks see the same size.
      if (c.grows) writeText(path, std::string(static_cast<size_t>(poll) + 3, 'x'));
      if (c.appearsAt != 0 && poll == c.appearsAt) writeText(path, "late");
    };
    const bool answer = CleanupViewModel::waitForElevatedFile(
        path, c.newerThan, std::chrono::duration<double>(c.timeout),
        [&] { return c.cancelAt != 0 && stepped.sleeps >= c.cancelAt; }, stepped.clock());
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(stepped.sleeps, c.sleeps);
  }
}

TEST(CleanupViewModelElevatedWait, FindsTheToolBesideTheProgramElseInAnAbsoluteSearchFolder) {
  ScratchDir scratch;
  // Puts a tool file into a folder of its own. The mode is set explicitly afterwards, so the
  // process mask has no say in whether it can be executed.
  const auto tool = [&](const std::string& folder, mode_t mode) {
    makeDirs(scratch / folder);
    writeText(scratch / (folder + "/twcleanup"), "#!/bin/sh\n");
    ::chmod((scratch / (folder + "/twcleanup")).c_str(), mode);
  };
  tool("app", 0755);
  tool("noexec", 0644);
  tool("bin", 0755);
  makeDirs(scratch / "empty");
  // A relative search folder would name what the working folder holds.
  const fs::path before = fs::current_path();
  // From here the relative entry "bin" would lead to a real executable, so the cases below would
  // notice if it were used. The working folder is shared by the whole process and is restored at
  // the end.
  fs::current_path(scratch.path());
  struct Case {
    const char* name;
    std::string programFolder;
    std::string searchPath;
    std::string expected;
  };
  // In the second case the search passes over "bin" for being relative, "noexec" because its file
  // cannot be executed, and the empty entry between the two colons. It ends at the absolute
  // "bin/", whose trailing slash is not doubled in the result. In the last case nothing fits, and
  // the answer is the path beside the program although no file is there.
  const std::vector<Case> cases{
      {"beside the program", scratch / "app", scratch / "bin", scratch / "app/twcleanup"},
      {"first executable in the search path", scratch / "empty",
       "bin:" + (scratch / "noexec") + "::" + (scratch / "bin/"), scratch / "bin/twcleanup"},
      {"nowhere: the path beside the program", scratch / "empty", "bin:" + (scratch / "noexec"),
       scratch / "empty/twcleanup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanupViewModel::bundledCleanupToolPath(c.programFolder, c.searchPath), c.expected);
  }
  fs::current_path(before);
}

}  // namespace
}  // namespace tw::testing
