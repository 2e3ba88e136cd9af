/*
 * Maps each provider kind to its model names and base URL, and turns a configuration into the
 * client that speaks that kind's protocol. The grok, openai and custom kinds share OpenAIProvider
 * and differ in where its base URL comes from. Nothing is kept between calls. make() takes its
 * defaults from defaultBaseURL() but does not run validatedModel(), so a model name reaches the
 * client as the configuration holds it.
 */
#include "TarnwickCore/Providers/ProviderFactory.hpp"

#include <algorithm>

#include "TarnwickCore/Providers/AnthropicProvider.hpp"
#include "TarnwickCore/Providers/GeminiProvider.hpp"
#include "TarnwickCore/Providers/OpenAIProvider.hpp"

namespace tw::ProviderFactory {

std::string defaultModel(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::anthropic:
      return "claude-sonnet-5";
    case ProviderKind::openai:
      return "gpt-5.6-terra";
    case ProviderKind::gemini:
      return "gemini-2.5-flash";
    case ProviderKind::grok:
      return "grok-4.3";
    case ProviderKind::custom:
      return "";
  }
  // Reached only by a value outside the enumerators. Because the switch has no default label, a
  // compiler that checks enum switches can point out a kind added later.
  return "";
}

std::optional<std::string> defaultBaseURL(ProviderKind kind, const Endpoints& endpoints) {
  switch (kind) {
    case ProviderKind::openai:
      return endpoints.openai + "/v1";
    case ProviderKind::grok:
      return endpoints.xai + "/v1";
    case ProviderKind::anthropic:
    case ProviderKind::gemini:
    case ProviderKind::custom:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> models(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::anthropic:
      return {"claude-sonnet-5"};
    case ProviderKind::openai:
      return {"gpt-5.6-terra", "gpt-5.6-luna"};
    case ProviderKind::gemini:
      return {"gemini-2.5-flash"};
    case ProviderKind::grok:
      return {"grok-4.3", "grok-4.20-0309-reasoning", "grok-4.20-0309-non-reasoning", "grok-4.20-multi-agent-0309"};
    case ProviderKind::custom:
      return {};
  }
  return {};
}

// The comparison is exact, letter case included. For openai, "gpt-5.6-luna" is kept while
// "grok-4.3" becomes "gpt-5.6-terra".
std::string validatedModel(const std::string& model, ProviderKind kind) {
  const std::vector<std::string> allowed = models(kind);
  // An empty list means no restriction. Without that first test a custom model would never be
  // found and would be replaced by the empty default.
  if (allowed.empty() || std::find(allowed.begin(), allowed.end(), model) != allowed.end()) return model;
  return defaultModel(kind);
}

std::unique_ptr<LLMProvider> make(const ProviderConfig& config, std::shared_ptr<const HTTPClient> session,
                                  const Endpoints& endpoints) {
  switch (config.kind) {
    case ProviderKind::anthropic:
      return std::make_unique<AnthropicProvider>(config.apiKey, config.model, std::move(session), endpoints.anthropic);
    case ProviderKind::gemini:
      return std::make_unique<GeminiProvider>(config.apiKey, config.model, std::move(session), endpoints.gemini);
    case ProviderKind::grok:
      // The dereference relies on defaultBaseURL() having a value for grok. Moving that kind to
      // the nullopt group would make this undefined behaviour.
      return std::make_unique<OpenAIProvider>(config.apiKey, config.model, *defaultBaseURL(config.kind, endpoints),
                                              std::move(session));
    case ProviderKind::openai:
      // The argument of value_or is evaluated even when baseURL is set, so openai needs a default
      // URL in either case.
      return std::make_unique<OpenAIProvider>(config.apiKey, config.model,
                                              config.baseURL.value_or(*defaultBaseURL(config.kind, endpoints)),
                                              std::move(session));
    case ProviderKind::custom:
      // The optional is tested first because the second operand dereferences it. The emptiness
      // test looks at the normalised form, while the text passed on below is the one configured.
      if (!config.baseURL || OpenAIProvider::normalizedBaseURL(*config.baseURL).empty()) {
        throw ProviderFactoryError("a custom provider needs a base URL");
      }
      return std::make_unique<OpenAIProvider>(config.apiKey, config.model, *config.baseURL, std::move(session));
  }
  throw ProviderFactoryError("unknown provider kind");
}

}  // namespace tw::ProviderFactory
