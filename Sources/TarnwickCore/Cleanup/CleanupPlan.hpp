// One whole cleanup proposal, as it travels through the system: the rules
// tier, the model's proposal, the duplicate plan and a results file all
// produce or consume a CleanupPlan.
//
// `resolutions` maps a group's id to its concrete items; a group without
// an entry counts as having none. `rejected` lists the proposals refused,
// `usage` the tokens of the model run that produced the plan,
// `inventoryTokens` the estimated size of the inventory sent to the model
// (0 otherwise), `excludedByUserRules` the items the user's exclusions
// removed over the whole plan, `suppressed` the groups set aside as too
// small. Plain values.
//
// claimedWholeDirPrefixes() lists the folders the plan already claims
// whole: the prefix of every whole-directory selector of `groups`, then of
// `suppressed`, in stored order, repeats kept. A folder set aside as too
// small is still claimed, so the reports of what remains never show it as
// unexplained.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Cleanup/CleanupModel.hpp"

namespace tw {

// The token counts a provider reported for one model run.
struct ClaudeUsage {
  int64_t inputTokens = 0;
  int64_t outputTokens = 0;

  friend bool operator==(const ClaudeUsage&, const ClaudeUsage&) = default;
};

// A proposal that was refused, and why.
struct RejectedProposal {
  std::string label;
  std::string reason;

  friend bool operator==(const RejectedProposal&, const RejectedProposal&) = default;
};

struct CleanupPlan {
  std::vector<CleanupGroup> groups;             // in presentation order
  std::map<std::string, Resolution> resolutions;  // by group id
  std::vector<RejectedProposal> rejected;
  std::optional<ClaudeUsage> usage;
  int64_t inventoryTokens = 0;
  int64_t excludedByUserRules = 0;
  std::vector<CleanupGroup> suppressed;

  std::vector<std::string> claimedWholeDirPrefixes() const;
};

}  // namespace tw
