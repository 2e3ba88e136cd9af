// The per-family constants and the builder of API-key clients.
//
//   kind       default model       allowed models (in order)        base URL
//   anthropic  claude-sonnet-5     claude-sonnet-5                  -
//   openai     gpt-5.6-terra       gpt-5.6-terra, gpt-5.6-luna      <openai>/v1
//   gemini     gemini-2.5-flash    gemini-2.5-flash                 -
//   grok       grok-4.3            grok-4.3, grok-4.20-0309-reasoning,
//                                  grok-4.20-0309-non-reasoning,
//                                  grok-4.20-multi-agent-0309       <xai>/v1
//   custom     ""                  any model                        -
// where <openai> and <xai> are origins from Endpoints. validatedModel()
// keeps a model the kind allows (any for custom, the empty text included)
// and otherwise answers the kind's default.
//
// make() builds the client of a configuration, sharing `session`:
//   anthropic  AnthropicProvider (no beta header, 16384 output tokens)
//   gemini     GeminiProvider
//   grok       OpenAIProvider on <xai>/v1, whatever baseURL says
//   openai     OpenAIProvider on baseURL when given, else <openai>/v1
//   custom     OpenAIProvider on baseURL; without a non-blank baseURL it
//              throws ProviderFactoryError instead of falling back to
//              another vendor's host, which would hand that host the key
//              meant for the user's own endpoint
// It validates nothing else: model checks belong to its callers.
//
// The account-sign-in clients (ChatGPT and xAI accounts over the Responses
// protocol) need the sign-in services and token stores of the account
// layer, so their builders live there, beside those services, and return
// the same LLMProvider interface.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarnwickCore/Providers/Endpoints.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"
#include "TarnwickCore/Providers/ProviderKind.hpp"

namespace tw {

class ProviderFactoryError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace ProviderFactory {

std::string defaultModel(ProviderKind kind);
std::optional<std::string> defaultBaseURL(ProviderKind kind, const Endpoints& endpoints = Endpoints::fromEnvironment());
std::vector<std::string> models(ProviderKind kind);
std::string validatedModel(const std::string& model, ProviderKind kind);

std::unique_ptr<LLMProvider> make(const ProviderConfig& config, std::shared_ptr<const HTTPClient> session,
                                  const Endpoints& endpoints = Endpoints::fromEnvironment());

}  // namespace ProviderFactory
}  // namespace tw
