/*
 * Turns cleanup groups, whether from the built-in rules or from a model's response, into entries
 * of a plan. rulesPlan() starts a plan and integrate() adds the response's groups to it; both send
 * each group through place(), which resolves its selectors against the snapshot and then accepts,
 * suppresses or drops it. Both measure groups against the same threshold, taken from the size of
 * the scan root.
 */
#include <string>
#include <vector>

#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Analysis/ProposalResponse.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/JunkRules.hpp"
#include "TarnwickCore/Cleanup/SelectorResolver.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/QuotedLiteral.hpp"

namespace tw {
namespace {

constexpr int64_t kLimitPerSelector = 5000;
constexpr int64_t kSplitLimit = 20000;
// Groups smaller than this share of the scanned size would only clutter
// the review: 1/2000 is 0.05 %.
constexpr int64_t kThresholdDivisor = 2000;

// A root of 2,000,000,000 bytes gives a threshold of 1,000,000. If the store has no row for the
// root, the threshold is 0 and small groups are kept.
int64_t sizeThreshold(SnapshotStore& store, const std::string& scanRoot) {
  const std::optional<DirRow> root = store.dir(scanRoot);
  return root ? root->subtreeBytes / kThresholdDivisor : 0;
}

// The rejection reason: the case name with the offending prefix quoted, so
// that a prefix holding quotes or line breaks cannot garble the report.
std::string reason(const SelectorViolation& violation) {
  return std::string(rawValue(violation.kind())) + "(" + quotedLiteral(violation.pathPrefix()) + ")";
}

// Resolves one group into the plan: accepted, suppressed or dropped.
void place(const GroupProposalService& service, const CleanupGroup& group, int64_t threshold,
           const ExclusionIndex& exclusions, CleanupPlan& plan) {
  Resolution resolution = SelectorResolver::resolve(group, service.store, service.scanRoot, service.now,
                                                    kLimitPerSelector, exclusions, kSplitLimit);
  // Added before the empty check, so a group left with no items still reports what the user's
  // rules held back.
  saturatingAccumulate(plan.excludedByUserRules, resolution.excludedByUserRules);
  if (resolution.items.empty()) return;
  CleanupGroup resolved = group;
  // The size is summed anew from the resolved items, so an estimate that came with the group never
  // decides whether it is kept.
  resolved.estBytes = 0;
  for (const ResolvedItem& item : resolution.items) saturatingAccumulate(resolved.estBytes, item.bytes);
  if (resolved.estBytes < threshold) {
    plan.suppressed.push_back(std::move(resolved));
    return;
  }
  // The resolution is stored first because id() has to be read before the group is moved into the
  // list.
  plan.resolutions.insert_or_assign(resolved.id(), std::move(resolution));
  plan.groups.push_back(std::move(resolved));
}

}  // namespace

CleanupPlan GroupProposalService::rulesPlan(const ExclusionIndex& exclusions) const {
  CleanupPlan plan;
  const int64_t threshold = sizeThreshold(store, scanRoot);
  const std::vector<std::string> homes = homesOverride ? *homesOverride : JunkRules::deriveHomes(scanRoot, store);
  const std::vector<CleanupGroup> ruleGroups =
      JunkRules::evaluate(store, scanRoot, homes, now, JunkRules::defaultRules());
  // No SelectorViolation is caught here: one raised for a built-in rule would reach the caller,
  // unlike in integrate().
  for (const CleanupGroup& group : ruleGroups) place(*this, group, threshold, exclusions, plan);
  return plan;
}

void GroupProposalService::integrate(const ProposalResponse& response, CleanupPlan& plan,
                                     const ExclusionIndex& exclusions) const {
  plan.usage = response.usage;
  const int64_t threshold = sizeThreshold(store, scanRoot);
  for (const CleanupGroup& group : response.groups) {
    // The try block sits inside the loop so that a violation costs only its own group: it is
    // recorded under its label with the reason, and the groups before and after it still take
    // effect.
    try {
      place(*this, group, threshold, exclusions, plan);
    } catch (const SelectorViolation& violation) {
      plan.rejected.push_back({group.label, reason(violation)});
    }
  }
}

}  // namespace tw
