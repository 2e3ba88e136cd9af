// The provider families and an API-key configuration.
//
// ProviderKind's raw values ("anthropic", "openai", "gemini", "grok",
// "custom", the case names) are the words of preference keys, keychain item
// names and the command line's --provider option; they never change.
// providerKindFromRaw() accepts exactly those words, letter case and all.
// allProviderKinds lists the kinds in that order, the order of every list
// shown to a user.
//
// ProviderConfig is what builds an API-key client: the kind, the model sent
// to the endpoint, the base URL of an OpenAI-compatible endpoint (read for
// openai and custom only) and the key. A plain value without validation:
// an empty model or key is passed on as it is.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

enum class ProviderKind { anthropic, openai, gemini, grok, custom };

inline constexpr std::array<ProviderKind, 5> allProviderKinds = {
    ProviderKind::anthropic, ProviderKind::openai, ProviderKind::gemini, ProviderKind::grok, ProviderKind::custom};

std::string_view rawValue(ProviderKind kind) noexcept;
std::optional<ProviderKind> providerKindFromRaw(std::string_view raw) noexcept;

struct ProviderConfig {
  ProviderKind kind = ProviderKind::anthropic;
  std::string model;
  std::optional<std::string> baseURL;
  std::string apiKey;
};

}  // namespace tw
