/*
 * Assembles each account client from the bottom up: a login service, a token provider that owns
 * it, then the client that owns the provider. The login service and the client share one HTTP
 * session, so token refreshes and model requests go through the same object.
 */
#include "TarnwickCore/Accounts/AccountProviderFactory.hpp"

#include "TarnwickCore/Accounts/AccountTokenProviders.hpp"
#include "TarnwickCore/Accounts/GrokResponsesProvider.hpp"
#include "TarnwickCore/Accounts/OpenAIResponsesProvider.hpp"
#include "TarnwickCore/Providers/ProviderFactory.hpp"

namespace tw::AccountProviderFactory {

std::unique_ptr<LLMProvider> makeOpenAIResponses(const std::string& model, const OpenAIOAuthStore& store,
                                                 AIReasoningEffort reasoningEffort,
                                                 std::shared_ptr<const HTTPClient> session) {
  auto login = std::make_shared<const OpenAILoginService>(store, session);
  // Handing over the login service matters: given a null one, the token provider would build its
  // own over a new HTTPClient and bypass the caller's session.
  auto tokens = std::make_shared<KeychainOpenAITokenProvider>(store, std::move(login));
  return std::make_unique<OpenAIResponsesProvider>(ProviderFactory::validatedModel(model, ProviderKind::openai),
                                                   std::move(tokens), reasoningEffort, std::move(session));
}

std::unique_ptr<LLMProvider> makeGrokResponses(const std::string& model, const XAIOAuthStore& store,
                                               std::shared_ptr<const HTTPClient> session) {
  auto login = std::make_shared<const XAILoginService>(store, session);
  auto tokens = std::make_shared<KeychainXAITokenProvider>(store, std::move(login));
  // The session can be moved here because the login service took its own copy of the pointer
  // above.
  return std::make_unique<GrokResponsesProvider>(ProviderFactory::validatedModel(model, ProviderKind::grok),
                                                 std::move(tokens), std::move(session));
}

}  // namespace tw::AccountProviderFactory
