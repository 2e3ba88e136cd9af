/*
 * Maps each duplicate strategy to its stored text, its wording for the user, and the keeper rule
 * and reclaim mode that a plan works with. Loading and saving go through rawValue() and its
 * inverse, so the preference holds text and not an enum number. Reading never fails: whatever
 * cannot be understood becomes a default.
 */
#include "App/Flow/DuplicateReclaimStrategy.hpp"

namespace tw {

// These texts are what the preferences store. Changing one would make a choice saved under the old
// text read back as original.
std::string_view rawValue(DuplicateReclaimStrategy strategy) noexcept {
  switch (strategy) {
    case DuplicateReclaimStrategy::original: return "original";
    case DuplicateReclaimStrategy::oldest: return "oldest";
    case DuplicateReclaimStrategy::newest: return "newest";
    case DuplicateReclaimStrategy::reclone: return "reclone";
  }
  // Reached only by a value outside the four enumerators, such as a cast integer.
  return "original";
}

// Searches by rawValue(), so the two directions cannot drift apart. The match is exact and
// case-sensitive: "oldest" is found, "Oldest" gives nothing.
std::optional<DuplicateReclaimStrategy> duplicateReclaimStrategy(std::string_view raw) noexcept {
  for (const DuplicateReclaimStrategy strategy : allDuplicateReclaimStrategies) {
    if (rawValue(strategy) == raw) return strategy;
  }
  return std::nullopt;
}

std::string_view title(DuplicateReclaimStrategy strategy) noexcept {
  switch (strategy) {
    case DuplicateReclaimStrategy::original: return "Keep the original";
    case DuplicateReclaimStrategy::oldest: return "Keep the oldest copy";
    case DuplicateReclaimStrategy::newest: return "Keep the newest copy";
    case DuplicateReclaimStrategy::reclone: return "Keep every copy";
  }
  return {};
}

std::string_view explanation(DuplicateReclaimStrategy strategy) noexcept {
  switch (strategy) {
    case DuplicateReclaimStrategy::original:
      return "In each set, the copy that looks like the one you filed on purpose stays. The extra copies are marked "
             "for the Trash.";
    case DuplicateReclaimStrategy::oldest:
      return "In each set, the copy with the earliest date stays. The newer copies are marked for the Trash.";
    case DuplicateReclaimStrategy::newest:
      return "In each set, the copy with the latest date stays. The older copies are marked for the Trash.";
    case DuplicateReclaimStrategy::reclone:
      return "Nothing goes to the Trash. Every copy stays where it is, but identical copies quietly share one spot "
             "on disk \u2014 the space still comes back.";
  }
  return {};
}

DuplicateKeeperRule keeperRule(DuplicateReclaimStrategy strategy) noexcept {
  switch (strategy) {
    case DuplicateReclaimStrategy::oldest: return DuplicateKeeperRule::oldest;
    case DuplicateReclaimStrategy::newest: return DuplicateKeeperRule::newest;
    // Reclone deletes nothing but still needs one copy whose storage the others share, so it picks
    // its keeper as original does.
    case DuplicateReclaimStrategy::original:
    case DuplicateReclaimStrategy::reclone: return DuplicateKeeperRule::original;
  }
  return DuplicateKeeperRule::original;
}

DuplicateReclaimMode reclaimMode(DuplicateReclaimStrategy strategy) noexcept {
  return strategy == DuplicateReclaimStrategy::reclone ? DuplicateReclaimMode::reclone
                                                       : DuplicateReclaimMode::deleteCopies;
}

DuplicateReclaimStrategy savedDuplicateReclaimStrategy(const platform::Preferences& preferences) {
  const std::optional<std::string> stored = preferences.string(kDuplicatesReclaimStrategyKey);
  // Two fallbacks meet here: no stored text, and a stored text that matches no strategy. Neither
  // writes the default back.
  return stored ? duplicateReclaimStrategy(*stored).value_or(DuplicateReclaimStrategy::original)
                : DuplicateReclaimStrategy::original;
}

void saveDuplicateReclaimStrategy(platform::Preferences& preferences, DuplicateReclaimStrategy strategy) {
  preferences.setString(kDuplicatesReclaimStrategyKey, rawValue(strategy));
}

bool duplicatesRuleAutoApply(const platform::Preferences& preferences) {
  // An absent value counts as false, so the rule is not applied unasked until the preference has
  // been set.
  return preferences.boolean(kDuplicatesRuleAutoApplyKey).value_or(false);
}

}  // namespace tw
