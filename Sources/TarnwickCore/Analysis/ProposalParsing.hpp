// Reads what a model sent for "propose_groups" into cleanup groups, and a
// whole Messages reply body into a ProposalResponse.
//
// Parsing only shapes the data; the group proposal service decides later
// whether a group's selectors are acceptable and what they match. So
// "path_prefix", "ext" and "name_contains" are kept exactly as sent (a
// blank name fragment is refused later), a "safety_tier" other than exactly
// "safe" or "regenerable" reads as check-first (the cautious reading of
// "Safe" or "SAFE"), "est_bytes" and "min_bytes" take any number and drop
// its fraction, "min_age_days" takes a number without a fraction, and each
// of them is clamped to int64_t (see ModelNumbers.hpp). Every group gets a
// fresh id, source llm, no app evidence and no dedupe directive.
//
// groups() fails with ClaudeError::badResponse:
//   "tool_use input has no groups array"       "groups" is not an array of
//                                              objects;
//   "group missing label/rationale/selectors"  a group lacks a text label or
//                                              rationale, or an array of
//                                              objects as "selectors";
//   "selector missing path_prefix"             a selector lacks a text prefix.
// Groups are read strictly in order and the first fault ends the call: no
// partial list.
//
// parseProposal() reads a Messages reply: a body that is no JSON object is
// badResponse with its first 200 bytes (invalid UTF-8 replaced by U+FFFD),
// whatever the status; a status other than 200 is http(status, "<error
// type>: <error message>") ("unknown" and "no message" for what is
// missing); no "content" array of objects, no propose_groups tool_use
// block or no object as its input is noToolUse; a reply stopped at
// "max_tokens" is refused even when its groups would parse. Usage counts
// that are missing or not integral read as 0.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "TarnwickCore/Analysis/ProposalResponse.hpp"
#include "TarnwickCore/Cleanup/CleanupModel.hpp"

namespace tw::ProposalParsing {

// Throws ClaudeError.
std::vector<CleanupGroup> groups(const nlohmann::json& toolInput);

// Throws ClaudeError.
ProposalResponse parseProposal(std::string_view data, int64_t httpStatus);

}  // namespace tw::ProposalParsing
