/*
 * Converts safety tiers, group sources and duplicate directives to and from their stored forms,
 * and constructs cleanup groups. Reading a tier or source back runs through the same function that
 * writes it, so the two directions cannot differ in spelling.
 */
#include "TarnwickCore/Cleanup/CleanupModel.hpp"

#include <utility>

#include "TarnwickCore/Cleanup/JSONValues.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw {

std::string_view rawValue(SafetyTier tier) noexcept {
  switch (tier) {
    case SafetyTier::safe: return "safe";
    case SafetyTier::regenerable: return "regenerable";
    // The stored form has a hyphen, unlike the enumerator.
    case SafetyTier::checkFirst: return "check-first";
  }
  return {};
}

std::optional<SafetyTier> safetyTier(std::string_view raw) noexcept {
  // A new tier must be listed here as well as in rawValue(), or its string would read back as
  // unknown.
  for (SafetyTier tier : {SafetyTier::safe, SafetyTier::regenerable, SafetyTier::checkFirst}) {
    if (rawValue(tier) == raw) return tier;
  }
  return std::nullopt;
}

std::string_view rawValue(GroupSource source) noexcept {
  switch (source) {
    case GroupSource::rule: return "rule";
    case GroupSource::llm: return "llm";
  }
  return {};
}

std::optional<GroupSource> groupSource(std::string_view raw) noexcept {
  for (GroupSource source : {GroupSource::rule, GroupSource::llm}) {
    if (rawValue(source) == raw) return source;
  }
  return std::nullopt;
}

nlohmann::json toJSON(const DedupeDirective& directive) {
  return nlohmann::json{{"keeperPath", directive.keeperPath}, {"reclone", directive.reclone}};
}

DedupeDirective dedupeDirectiveFromJSON(const nlohmann::json& object) {
  return DedupeDirective{json::requiredString(object, "keeperPath"), json::requiredBool(object, "reclone")};
}

// Parameters share the members' names; inside the parentheses the name means the parameter, so
// each argument is moved, not the member. The id is drawn here and nowhere else, and it has no
// setter.
CleanupGroup::CleanupGroup(std::string label, std::string rationale, std::vector<GroupSelector> selectors,
                           int64_t estBytes, SafetyTier safetyTier, bool needsDetail, GroupSource source,
                           std::vector<AppUsageEvidence> appEvidence, std::optional<DedupeDirective> dedupe)
    : label(std::move(label)),
      rationale(std::move(rationale)),
      selectors(std::move(selectors)),
      estBytes(estBytes),
      safetyTier(safetyTier),
      needsDetail(needsDetail),
      source(source),
      appEvidence(std::move(appEvidence)),
      dedupe(std::move(dedupe)),
      id_(randomUUIDString()) {}

}  // namespace tw
