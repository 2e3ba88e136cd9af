/*
 * Builds the report in one pass over the plan: the groups with their rationale and usage evidence,
 * then the rejected proposals, the exclusion count and the token usage. Each line goes through one
 * local lambda that appends to a single string, so the order of the calls is the layout.
 */
#include "TarnwickCore/Cleanup/PlanReport.hpp"
#include "TarnwickCore/Text/CountText.hpp"

#include <string_view>

namespace tw {
namespace {

constexpr std::string_view kSeparator = " \u2014 ";
constexpr std::string_view kIndent = "    ";

}  // namespace

std::string CleanupPlanReport::render(const CleanupPlan& plan, int64_t now) {
  std::string out;
  bool first = true;
  // The line feed goes in front of a line, not behind it, so none trails the last. Pieces go
  // straight to append, hence std::to_string for numbers.
  auto line = [&out, &first](auto&&... pieces) {
    if (!first) out += '\n';
    first = false;
    (out.append(pieces), ...);
  };
  for (const CleanupGroup& group : plan.groups) {
    const auto resolution = plan.resolutions.find(group.id());
    // The bytes are the group's own estimate, so they need not match these items.
    const size_t items = resolution == plan.resolutions.end() ? 0 : resolution->second.items.size();
    line("[", rawValue(group.source), "] ", group.label, kSeparator, countText(group.estBytes, "byte", "bytes"), ", ",
         countText(static_cast<int64_t>(items), "item", "items"), ", tier=", rawValue(group.safetyTier),
         group.needsDetail ? ", needs-detail" : "");
    line(kIndent, group.rationale);
    for (const AppUsageEvidence& evidence : group.appEvidence) line(kIndent, evidence.summary(now));
  }
  for (const RejectedProposal& rejected : plan.rejected) {
    line("REJECTED: ", rejected.label, kSeparator, rejected.reason);
  }
  line("excluded by your rules: ", std::to_string(plan.excludedByUserRules));
  if (plan.usage) {
    line("usage: in=", std::to_string(plan.usage->inputTokens), " out=", std::to_string(plan.usage->outputTokens),
         " (inventory est ", std::to_string(plan.inventoryTokens), " tokens)");
  }
  return out;
}

}  // namespace tw
