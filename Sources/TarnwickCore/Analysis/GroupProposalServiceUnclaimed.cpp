#include <cstdint>
#include <vector>

#include "TarnwickCore/Analysis/DeepInventoryBuilder.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

// The same rows as the deep inventory's section C, so that the coverage
// check and the report the model read never disagree.
std::vector<DirRow> GroupProposalService::unclaimedSubtrees(int64_t limit, const CleanupPlan& plan,
                                                            const ExclusionIndex& exclusions) const {
  return DeepInventoryBuilder::unclaimedSubtrees(store, scanRoot, plan.claimedWholeDirPrefixes(), exclusions, limit);
}

}  // namespace tw
