/*
 * Turns effort levels into their words and back.
 */
#include "TarnwickCore/Providers/AIReasoningEffort.hpp"

namespace tw {

std::string_view rawValue(AIReasoningEffort effort) noexcept {
  switch (effort) {
    case AIReasoningEffort::low:
      return "low";
    case AIReasoningEffort::medium:
      return "medium";
    case AIReasoningEffort::high:
      return "high";
    case AIReasoningEffort::max:
      return "max";
  }
  return {};
}

std::optional<AIReasoningEffort> aiReasoningEffortFromRaw(std::string_view raw) noexcept {
  // Parsing compares against rawValue(), so a new level needs both a case there and an entry in
  // allAIReasoningEfforts to be recognised.
  for (const AIReasoningEffort effort : allAIReasoningEfforts) {
    if (rawValue(effort) == raw) return effort;
  }
  return std::nullopt;
}

}  // namespace tw
