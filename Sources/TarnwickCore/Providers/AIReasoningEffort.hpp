// How hard a reasoning model should think: "low", "medium", "high" or
// "max", in that order; high unless the user chose otherwise. The raw value
// is what the account-sign-in Responses client sends and what the settings
// store. aiReasoningEffortFromRaw() accepts exactly the four words.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tw {

enum class AIReasoningEffort { low, medium, high, max };

inline constexpr std::array<AIReasoningEffort, 4> allAIReasoningEfforts = {
    AIReasoningEffort::low, AIReasoningEffort::medium, AIReasoningEffort::high, AIReasoningEffort::max};
inline constexpr AIReasoningEffort defaultAIReasoningEffort = AIReasoningEffort::high;

std::string_view rawValue(AIReasoningEffort effort) noexcept;
std::optional<AIReasoningEffort> aiReasoningEffortFromRaw(std::string_view raw) noexcept;

}  // namespace tw
