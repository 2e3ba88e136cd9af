/*
 * Converts roles to words and back; each function spells the words itself, so a changed word must
 * change in both.
 */
#include "TarnwickCore/Providers/Conversation.hpp"

namespace tw {

std::string_view rawValue(LLMRole role) noexcept { return role == LLMRole::user ? "user" : "assistant"; }

std::optional<LLMRole> llmRoleFromRaw(std::string_view raw) noexcept {
  if (raw == "user") return LLMRole::user;
  if (raw == "assistant") return LLMRole::assistant;
  return std::nullopt;
}

}  // namespace tw
