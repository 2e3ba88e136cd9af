/*
 * Hands the model, the token store and the shared HTTP client to the account factory, with the
 * reasoning effort fixed rather than left to callers.
 */
#include "twcleanup/SignedInProvider.hpp"

#include "TarnwickCore/Accounts/AccountProviderFactory.hpp"

namespace tw::cli {

std::unique_ptr<LLMProvider> makeSignedInOpenAIProvider(const std::string& model, const OpenAIOAuthStore& store,
                                                        std::shared_ptr<const HTTPClient> session) {
  return AccountProviderFactory::makeOpenAIResponses(model, store, AIReasoningEffort::high, std::move(session));
}

}  // namespace tw::cli
