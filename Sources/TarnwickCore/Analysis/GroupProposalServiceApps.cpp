// The service's view of the installed apps: the apps report and the usage
// evidence beside each group that claims a bundle.
#include <map>
#include <set>
#include <utility>

#include "TarnwickCore/Analysis/GroupProposalService.hpp"

#include "Platform/WallClock.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/JunkRules.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"
#include "TarnwickCore/Text/TextCase.hpp"

namespace tw {
namespace {


// Only the last component counts, in lowercase: "/Applications/Foo.APP" is an app,
// "/Applications/Foo.app/Contents" is not.
bool isAppSelector(const GroupSelector& selector) {
  return lowercasedText(lastPathComponent(selector.pathPrefix)).ends_with(".app");
}

bool claimsAnApp(const CleanupGroup& group) {
  for (const GroupSelector& selector : group.selectors) {
    if (isAppSelector(selector)) return true;
  }
  return false;
}

// Builds one app's usage evidence and picks its floor from the app's own arrival or the shared
// epoch. With an epoch of 1,000,000 and a day of 86,400 seconds, an app added at 1,086,400 still
// gets the epoch, one added at 1,086,401 its own time. Without an epoch, a known added time is
// enough; with neither, the floor fields keep their defaults.
AppUsageEvidence evidenceOf(const AppEntry& app, const std::optional<UsageEpoch>& epoch) {
  AppUsageEvidence evidence(app.path, app.name, app.lastUsedSec, app.dataActiveSec);
  // An app added well after the epoch has no launch records from before
  // its own arrival; the day of the epoch itself is the epoch's.
  const bool addedLater = app.addedSec && (!epoch || *app.addedSec > saturatingAdd(epoch->sec, platform::kSecondsPerDay));
  if (addedLater) {
    evidence.floorSec = app.addedSec;
    evidence.floorKind = UsageFloorKind::installed;
  } else if (epoch) {
    evidence.floorSec = epoch->sec;
    evidence.floorKind = epoch->kind;
  }
  return evidence;
}

}  // namespace

// Exclusions are loaded anew on each call, and the epoch is derived from the collected apps, so
// the collection has to come first.
std::string GroupProposalService::appsText(const std::string& setupDoneMarker) const {
  const ExclusionIndex exclusions(exclusionsLoader(), store);
  const std::vector<std::string> homes = homesOverride ? *homesOverride : JunkRules::deriveHomes(scanRoot, store);
  const std::vector<AppEntry> apps =
      AppsInventory::collect(store, scanRoot, homes, exclusions, AppsInventory::liveMetadata);
  const std::optional<UsageEpoch> epoch =
      AppsInventory::usageEpoch(apps, AppsInventory::liveSetupDoneSec(setupDoneMarker));
  return AppsInventory::text(apps, now, epoch);
}

void GroupProposalService::attachAppEvidence(CleanupPlan& plan, const ExclusionIndex& exclusions,
                                             const AppMetadataLookup& metadata,
                                             std::optional<int64_t> setupDoneSec) const {
  // Collecting the apps is skipped when no group claims one, and the plan then stays as it was.
  bool anyApp = false;
  for (const CleanupGroup& group : plan.groups) anyApp = anyApp || claimsAnApp(group);
  if (!anyApp) return;

  const std::vector<std::string> homes = homesOverride ? *homesOverride : JunkRules::deriveHomes(scanRoot, store);
  const std::vector<AppEntry> apps = AppsInventory::collect(store, scanRoot, homes, exclusions, metadata);
  const std::optional<UsageEpoch> epoch = AppsInventory::usageEpoch(apps, setupDoneSec);
  // Keyed by the exact bundle path; for a repeated path the first entry wins.
  std::map<std::string, AppUsageEvidence> byPath;
  for (const AppEntry& app : apps) byPath.try_emplace(app.path, evidenceOf(app, epoch));

  // All evidence is gathered before any group is changed, so an exception on the way leaves the
  // groups untouched. The lists stay in step with plan.groups by index, which is why a group
  // without apps still gets an empty one.
  std::vector<std::vector<AppUsageEvidence>> perGroup;
  perGroup.reserve(plan.groups.size());
  for (const CleanupGroup& group : plan.groups) {
    std::vector<AppUsageEvidence> evidence;
    std::set<std::string> taken;
    for (const GroupSelector& selector : group.selectors) {
      if (!isAppSelector(selector)) continue;
      const auto found = byPath.find(selector.pathPrefix);
      // A bundle named by two selectors of a group is listed once, though another group may list
      // it again. A bundle the inventory doesn't hold adds nothing.
      if (found != byPath.end() && taken.insert(found->first).second) evidence.push_back(found->second);
    }
    perGroup.push_back(std::move(evidence));
  }
  for (size_t i = 0; i < plan.groups.size(); ++i) plan.groups[i].appEvidence = std::move(perGroup[i]);
}

}  // namespace tw
