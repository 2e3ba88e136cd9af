// A model's cleanup proposal as read from its reply: the proposed groups in
// the order of the proposal, and the token usage of the reply that carried
// them (0 and 0 where a run has no usage of its own to report).
//
// Nothing in it is trusted yet: the group proposal service re-validates
// and resolves every group when it integrates the response into a plan.
// A response without groups is valid and integrates to nothing but its
// usage. Plain value.
#pragma once

#include <vector>

#include "TarnwickCore/Cleanup/CleanupModel.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"

namespace tw {

struct ProposalResponse {
  std::vector<CleanupGroup> groups;
  ClaudeUsage usage;
};

}  // namespace tw
