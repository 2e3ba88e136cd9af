#include "twcleanup/Credentials.hpp"

#include <cstdlib>

#include "TarnwickCore/Accounts/KeychainStore.hpp"

namespace tw::cli {

std::vector<const char*> apiKeyVariables(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::anthropic:
      return {"ANTHROPIC_API_KEY"};
    case ProviderKind::openai:
    case ProviderKind::custom:
      return {"OPENAI_API_KEY"};
    case ProviderKind::gemini:
      return {"GEMINI_API_KEY", "GOOGLE_API_KEY"};
    case ProviderKind::grok:
      return {"XAI_API_KEY", "GROK_API_KEY"};
  }
  return {};
}

std::optional<std::string> providerAPIKey(ProviderKind kind) {
  for (const char* variable : apiKeyVariables(kind)) {
    if (const char* value = std::getenv(variable)) return std::string(value);
  }
  return KeychainStore::apiKey(kind, std::string(KeychainStore::defaultService));
}

}  // namespace tw::cli
