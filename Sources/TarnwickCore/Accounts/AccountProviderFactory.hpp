// The builders of the account-sign-in model clients, beside the sign-in
// services they need; ProviderFactory builds the API-key clients.
//
// Each call builds a new login service over `store` and `session`, a new
// token provider over it (empty cache) and a new client with its own
// session or conversation identifier. A model the family does not allow
// becomes its default ("gpt-5.6-terra", "grok-4.3").
#pragma once

#include <memory>
#include <string>

#include "TarnwickCore/Accounts/OpenAIOAuthTokens.hpp"
#include "TarnwickCore/Accounts/XAIOAuthTokens.hpp"
#include "TarnwickCore/Providers/AIReasoningEffort.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"

namespace tw::AccountProviderFactory {

std::unique_ptr<LLMProvider> makeOpenAIResponses(const std::string& model, const OpenAIOAuthStore& store,
                                                 AIReasoningEffort reasoningEffort,
                                                 std::shared_ptr<const HTTPClient> session);
std::unique_ptr<LLMProvider> makeGrokResponses(const std::string& model, const XAIOAuthStore& store,
                                               std::shared_ptr<const HTTPClient> session);

}  // namespace tw::AccountProviderFactory
