/*
 * Produces a plan from one model request instead of a series of tool calls. The rules plan comes
 * first, the inventory is built from what it leaves unclaimed, and the response's groups are then
 * merged into that same plan and given app evidence. A canned response can stand in for the
 * client, and the prompt can be rendered without sending it.
 */
#include <utility>

#include "TarnwickCore/Analysis/ClaudeClient.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Analysis/InventoryBuilder.hpp"
#include "TarnwickCore/Analysis/ProposalParsing.hpp"
#include "TarnwickCore/Cleanup/AppsInventory.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"

namespace tw {
namespace {

// Smaller than the deep inventory on purpose: the single-shot request
// carries the whole inventory in one message.
constexpr int64_t kInventoryMinBytes = 16384;
constexpr int64_t kInventoryMaxRows = 4500;
constexpr int64_t kInventoryExemplarLimit = 20;
// 8 MiB: roll-up rows of at least this size also show example file names.
constexpr int64_t kInventoryExemplarThresholdBytes = 8'388'608;

Inventory singleShotInventory(SnapshotStore& store, const CleanupPlan& rules, const ExclusionIndex& exclusions) {
  return InventoryBuilder::build(store, rules.claimedWholeDirPrefixes(), kInventoryMinBytes, kInventoryMaxRows,
                                 kInventoryExemplarLimit, kInventoryExemplarThresholdBytes, exclusions);
}

}  // namespace

// Without a client the rules plan is returned as it is, with no token estimate and no app evidence
// attached.
CleanupPlan GroupProposalService::analyze(const ClaudeClient* client, std::stop_token stop) const {
  const ExclusionIndex exclusions(exclusionsLoader(), store);
  CleanupPlan plan = rulesPlan(exclusions);
  if (client == nullptr) return plan;
  // Has to run before integrate(): the inventory leaves out whatever the plan claims, and at this
  // point that is only what the rules claim.
  const Inventory inventory = singleShotInventory(store, plan, exclusions);
  plan.inventoryTokens = inventory.estTokens;
  const ProposalResponse response = client->proposeGroups(inventory.text, scanRoot, std::move(stop));
  integrate(response, plan, exclusions);
  // Comes last so that groups from the rules and from the response both receive evidence.
  attachAppEvidence(plan, exclusions, AppsInventory::liveSetupDoneSec());
  return plan;
}

std::string GroupProposalService::promptText() const {
  const ExclusionIndex exclusions(exclusionsLoader(), store);
  const CleanupPlan rules = rulesPlan(exclusions);
  return ClaudeClient::proposePromptText(singleShotInventory(store, rules, exclusions).text, scanRoot);
}

CleanupPlan GroupProposalService::analyzeSimulated(std::string_view responseJSON, bool estimateInventoryTokens) const {
  const ExclusionIndex exclusions(exclusionsLoader(), store);
  CleanupPlan plan = rulesPlan(exclusions);
  // Estimated before the response is merged, as in analyze(), so that both count the same
  // inventory.
  if (estimateInventoryTokens) plan.inventoryTokens = singleShotInventory(store, plan, exclusions).estTokens;
  const ProposalResponse response = ProposalParsing::parseProposal(responseJSON, 200);
  integrate(response, plan, exclusions);
  attachAppEvidence(plan, exclusions, AppsInventory::liveSetupDoneSec());
  return plan;
}

}  // namespace tw
