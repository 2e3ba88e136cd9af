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
// One task uses an instance at a time; it has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Cleanup/ExclusionList.hpp"

namespace tw {

class SnapshotStore;

class GroupProposalService final {
 public:
  using ExclusionsLoader = std::function<ExclusionList()>;

  GroupProposalService(SnapshotStore& store, std::string scanRoot,
                       std::optional<std::vector<std::string>> homes, int64_t now,
                       ExclusionsLoader exclusionsLoader = nullptr);

  GroupProposalService(const GroupProposalService&) = delete;
  GroupProposalService& operator=(const GroupProposalService&) = delete;

  SnapshotStore& store;
  const std::string scanRoot;
  const std::optional<std::vector<std::string>> homesOverride;
  const int64_t now;
  const ExclusionsLoader exclusionsLoader;
};

}  // namespace tw
