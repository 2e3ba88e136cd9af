/*
 * Converts provider kinds to their stored words and back. The way back compares against rawValue()
 * for each entry of allProviderKinds, so a kind left out of that array could be written but not
 * read.
 */
#include "TarnwickCore/Providers/ProviderKind.hpp"

namespace tw {

std::string_view rawValue(ProviderKind kind) noexcept {
  switch (kind) {
    case ProviderKind::anthropic:
      return "anthropic";
    case ProviderKind::openai:
      return "openai";
    case ProviderKind::gemini:
      return "gemini";
    case ProviderKind::grok:
      return "grok";
    case ProviderKind::custom:
      return "custom";
  }
  return {};
}

std::optional<ProviderKind> providerKindFromRaw(std::string_view raw) noexcept {
  for (const ProviderKind kind : allProviderKinds) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

}  // namespace tw
