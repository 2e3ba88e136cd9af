// The one object through which every analysis of a snapshot runs: an open
// snapshot bound to its scan root, a clock and a source of the user's
// exclusions.
//
// The service holds nothing that changes. `store` is the caller's open
// snapshot, kept open while the service is used; `homesOverride`, when
// present (an empty list included), replaces the home folders derived from
// the snapshot; `now` is the run's clock (seconds since 1970) for every age
// test, never the wall clock; `exclusionsLoader` is called afresh by every
// operation that needs the exclusions. Without a loader the service reads
// "exclusions.json" beside the store's file, as its path was at
// construction, on every call.
//
// appsText() is the apps report of the snapshot (the model's apps tool and
// the terminal's apps listing): the exclusions loaded afresh, the homes
// overridden or derived, every bundle's live metadata, and the usage epoch
// from the setup-done marker at `setupDoneMarker`. It throws what the
// loader, the exclusion index, home derivation and the inventory throw.
//
// attachAppEvidence() gives every group of a finished plan the usage
// evidence of the bundles its selectors claim by exact path (a selector
// whose last component ends in ".app", any case), in selector order, each
// app once; a group that claims no inventoried bundle gets none, even if
// it had some before. The usage floor of an app is its date added when it
// came more than a day after the epoch (or there is no epoch), otherwise
// the epoch. A plan whose groups claim no bundle is left alone without a
// single lookup. Only the groups' appEvidence changes, and only once
// everything is known: a throw (home derivation, the inventory, the
// metadata lookup) leaves the plan as it was.
//
// One task uses an instance at a time; it has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Cleanup/AppsInventory.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"

namespace tw {

class SnapshotStore;
struct CleanupPlan;
struct ExclusionIndex;

class GroupProposalService final {
 public:
  using ExclusionsLoader = std::function<ExclusionList()>;

  GroupProposalService(SnapshotStore& store, std::string scanRoot,
                       std::optional<std::vector<std::string>> homes, int64_t now,
                       ExclusionsLoader exclusionsLoader = nullptr);

  GroupProposalService(const GroupProposalService&) = delete;
  GroupProposalService& operator=(const GroupProposalService&) = delete;

  std::string appsText(const std::string& setupDoneMarker = std::string(AppsInventory::setupDoneMarkerPath)) const;

  // Every caller passes AppsInventory::liveSetupDoneSec() as setupDoneSec.
  void attachAppEvidence(CleanupPlan& plan, const ExclusionIndex& exclusions, const AppMetadataLookup& metadata,
                         std::optional<int64_t> setupDoneSec) const;
  void attachAppEvidence(CleanupPlan& plan, const ExclusionIndex& exclusions,
                         std::optional<int64_t> setupDoneSec) const {
    attachAppEvidence(plan, exclusions, AppsInventory::liveMetadata, setupDoneSec);
  }

  SnapshotStore& store;
  const std::string scanRoot;
  const std::optional<std::vector<std::string>> homesOverride;
  const int64_t now;
  const ExclusionsLoader exclusionsLoader;
};

}  // namespace tw
