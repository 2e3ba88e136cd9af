// Where the tool finds a provider's API key: the environment first, then
// the user's keyring.
//
// providerAPIKey() looks for the first of the kind's variables that is set
// (set counts even when empty, and then the keyring is not asked):
//   anthropic  ANTHROPIC_API_KEY
//   openai     OPENAI_API_KEY
//   gemini     GEMINI_API_KEY, then GOOGLE_API_KEY
//   grok       XAI_API_KEY, then GROK_API_KEY
//   custom     OPENAI_API_KEY
// and otherwise answers the kind's own keyring item under
// KeychainStore::defaultService, which may be absent.
//
// A key is handed only to the provider that sends it; the tool never
// prints, logs or puts one into an error text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Providers/ProviderKind.hpp"

namespace tw::cli {

std::vector<const char*> apiKeyVariables(ProviderKind kind);
std::optional<std::string> providerAPIKey(ProviderKind kind);

}  // namespace tw::cli
