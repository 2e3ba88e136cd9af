// DuplicateReclaimStrategy: the one rule a duplicate plan applies to every
// set of identical copies: which copy stays, and whether the others go to
// the Trash or stay as clones sharing the kept copy's storage.
//
//   original  keeper original, delete   "Keep the original"
//   oldest    keeper oldest,   delete   "Keep the oldest copy"
//   newest    keeper newest,   delete   "Keep the newest copy"
//   reclone   keeper original, reclone  "Keep every copy"
//
// The chosen rule is kept in the preference "duplicatesReclaimStrategy"
// (its raw value); a missing or unknown text reads as original. The
// preference "duplicatesRuleAutoApply" (false when absent) says to apply
// the saved rule right after a search without asking.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Platform/Preferences.hpp"
#include "TarnwickCore/Duplicates/DuplicateModel.hpp"

namespace tw {

enum class DuplicateReclaimStrategy { original, oldest, newest, reclone };

inline constexpr std::array<DuplicateReclaimStrategy, 4> allDuplicateReclaimStrategies = {
    DuplicateReclaimStrategy::original, DuplicateReclaimStrategy::oldest, DuplicateReclaimStrategy::newest,
    DuplicateReclaimStrategy::reclone};

inline constexpr std::string_view kDuplicatesReclaimStrategyKey = "duplicatesReclaimStrategy";
inline constexpr std::string_view kDuplicatesRuleAutoApplyKey = "duplicatesRuleAutoApply";

std::string_view rawValue(DuplicateReclaimStrategy strategy) noexcept;
// Exactly one of the four raw values; nothing otherwise.
std::optional<DuplicateReclaimStrategy> duplicateReclaimStrategy(std::string_view raw) noexcept;
// The option row's title and its one-paragraph explanation.
std::string_view title(DuplicateReclaimStrategy strategy) noexcept;
std::string_view explanation(DuplicateReclaimStrategy strategy) noexcept;
DuplicateKeeperRule keeperRule(DuplicateReclaimStrategy strategy) noexcept;
DuplicateReclaimMode reclaimMode(DuplicateReclaimStrategy strategy) noexcept;

// The saved rule, and storing one.
DuplicateReclaimStrategy savedDuplicateReclaimStrategy(const platform::Preferences& preferences);
void saveDuplicateReclaimStrategy(platform::Preferences& preferences, DuplicateReclaimStrategy strategy);
bool duplicatesRuleAutoApply(const platform::Preferences& preferences);

}  // namespace tw
