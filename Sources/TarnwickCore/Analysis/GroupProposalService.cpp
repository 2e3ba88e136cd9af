/*
 * Binds an open snapshot to its scan root, homes and clock, and settles where later operations
 * read the exclusions: the caller's loader or a file-based default.
 */
#include "TarnwickCore/Analysis/GroupProposalService.hpp"

#include <utility>

#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

GroupProposalService::ExclusionsLoader defaultLoader(const SnapshotStore& store) {
  // The path is copied once here, while the file is loaded again on each call.
  return [path = store.path()] { return ExclusionStore::load(path); };
}

}  // namespace

GroupProposalService::GroupProposalService(SnapshotStore& store, std::string scanRoot,
                                           std::optional<std::vector<std::string>> homes, int64_t now,
                                           ExclusionsLoader exclusionsLoader)
    : store(store),
      scanRoot(std::move(scanRoot)),
      homesOverride(std::move(homes)),
      now(now),
      exclusionsLoader(exclusionsLoader ? std::move(exclusionsLoader) : defaultLoader(store)) {}

}  // namespace tw
