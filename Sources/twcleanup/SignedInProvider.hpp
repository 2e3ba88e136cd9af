// The provider of "analyze --provider openai --oauth": the ChatGPT account
// backend with the stored sign-in's tokens, at reasoning effort high.
#pragma once

#include <memory>
#include <string>

#include "TarnwickCore/Accounts/OpenAIOAuthTokens.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"

namespace tw::cli {

std::unique_ptr<LLMProvider> makeSignedInOpenAIProvider(const std::string& model, const OpenAIOAuthStore& store,
                                                        std::shared_ptr<const HTTPClient> session);

}  // namespace tw::cli
