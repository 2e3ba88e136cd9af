// The user's choice of model provider, kept between launches, and the
// provider it makes.
//
// Everything lives in the preferences store and the keyring; an instance
// holds only the handles, so every read goes to the store again and sees
// what the settings window wrote a moment ago. Writing posts nothing
// beyond the store's own observers. Keys, and what a missing value, one of
// another type or a word outside the list reads as:
//
//   tw.provider.active                    activeKind          anthropic
//   tw.provider.model.<kind>              model(kind)         the kind's default
//   tw.provider.customBaseURL             customBaseURL       absent
//   tw.provider.openai.authMode           openaiAuthMode      apiKey
//   tw.provider.grok.authMode             xaiAuthMode         apiKey
//   tw.provider.ai.reasoningEffort        aiReasoningEffort   high
//   tw.provider.ai.alwaysUseReasoningEffort                   false
//   tw.provider.consent.<kind>            consent of every kind but custom
//   tw.provider.consent.custom.<host>     consent of a custom endpoint
// where <kind> is the kind's raw value. A stored model text, even an empty
// one, is returned as it is; consent is boolean true or no key at all.
//
// The custom endpoint's host is the stored base URL trimmed of spaces and
// tabs (not line breaks), then the host of the URL when it parses as one
// with "scheme://" and a host, else the whole trimmed text; lower-cased.
// So consent given to one custom host never carries over to another, and
// a blank base URL has no consent key: consent reads false and cannot be
// given.
//
// activeConfig() is API-key use only, whatever the auth modes say: the
// active kind, its model, its base URL (openai and grok: the Endpoints'
// "/v1" bases; custom: the stored text untrimmed) and the key stored in
// the keyring; nothing without a key, and for custom nothing without a
// non-empty model and a base URL that is neither blank nor reduced to
// nothing by the client's normalisation. isActiveConfigured() and
// makeActiveProvider() first look at the account modes: openai in chatgpt
// mode needs stored ChatGPT tokens (an API key does not count) and makes
// the ChatGPT account client at the given effort, or the stored one; grok
// in oauth mode needs stored xAI tokens and makes the xAI account client;
// every other combination makes the API-key client of activeConfig().
// activeReadiness() tells the two ways of not being configured apart:
// keyringLocked when the credential the mode needs (the key, or the
// account's tokens) is, or may be, behind the keyring's lock, and the rest
// of the configuration is complete; no read unlocks the keyring.
// unlockActiveCredential() asks the keyring to unlock that credential
// through its own password prompt and waits for the user's answer (never
// call it on the main thread): true once it can be read.
// Account clients replace a model their family does not allow by its
// default. Every call makes a new provider; nothing is cached. Where a
// configuration cannot be completed the answer is false or nothing, never
// an exception.
//
// Safe from any thread; it adds no lock of its own and relies on the
// store's and the keyring's. Setters answer whether the store took the
// value. Never throws, except std::bad_alloc.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Keyring.hpp"
#include "Platform/Preferences.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Accounts/OpenAIOAuthTokens.hpp"
#include "TarnwickCore/Accounts/XAIOAuthTokens.hpp"
#include "TarnwickCore/Providers/AIReasoningEffort.hpp"
#include "TarnwickCore/Providers/Endpoints.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"
#include "TarnwickCore/Providers/ProviderKind.hpp"

namespace tw {

// Whether the active provider can be used now.
enum class ProviderReadiness { ready, notConfigured, keyringLocked };

// How the openai kind authenticates: "apiKey" or "chatgpt" (account).
enum class OpenAIAuthMode { apiKey, chatgpt };
// How the grok kind authenticates: "apiKey" or "oauth" (xAI account).
enum class XAIAuthMode { apiKey, oauth };

std::string_view rawValue(OpenAIAuthMode mode) noexcept;
std::string_view rawValue(XAIAuthMode mode) noexcept;
// Exactly the raw values, letter case and all.
std::optional<OpenAIAuthMode> openAIAuthModeFromRaw(std::string_view raw) noexcept;
std::optional<XAIAuthMode> xaiAuthModeFromRaw(std::string_view raw) noexcept;

class ProviderSettings final {
 public:
  static constexpr std::string_view activeKey = "tw.provider.active";
  static constexpr std::string_view customBaseURLKey = "tw.provider.customBaseURL";
  static constexpr std::string_view openaiAuthModeKey = "tw.provider.openai.authMode";
  static constexpr std::string_view xaiAuthModeKey = "tw.provider.grok.authMode";
  static constexpr std::string_view reasoningEffortKey = "tw.provider.ai.reasoningEffort";
  static constexpr std::string_view alwaysUseReasoningEffortKey = "tw.provider.ai.alwaysUseReasoningEffort";

  // The token stores use the program's keyring service over `keyring`.
  explicit ProviderSettings(std::shared_ptr<platform::Preferences> preferences = platform::Preferences::standard(),
                            std::shared_ptr<platform::Keyring> keyring = KeychainStore::systemKeyring());

  static std::string modelKey(ProviderKind kind);

  ProviderKind activeKind() const;
  bool setActiveKind(ProviderKind kind);
  std::string model(ProviderKind kind) const;
  bool setModel(std::string_view model, ProviderKind kind);
  std::optional<std::string> customBaseURL() const;
  // Nothing removes the key.
  bool setCustomBaseURL(const std::optional<std::string>& baseURL);
  OpenAIAuthMode openaiAuthMode() const;
  bool setOpenAIAuthMode(OpenAIAuthMode mode);
  XAIAuthMode xaiAuthMode() const;
  bool setXAIAuthMode(XAIAuthMode mode);
  AIReasoningEffort aiReasoningEffort() const;
  bool setAIReasoningEffort(AIReasoningEffort effort);
  // When true the app asks for no effort before an analysis.
  bool alwaysUseAIReasoningEffort() const;
  bool setAlwaysUseAIReasoningEffort(bool always);

  // openai in chatgpt mode only.
  bool activeProviderSupportsReasoningEffort() const;
  // Who receives scan details: "Anthropic", "OpenAI", "Google", "xAI", or
  // the custom endpoint's host ("your custom endpoint" without one).
  std::string activeRecipientName() const;
  std::optional<std::string> customEndpointHost() const;
  std::optional<std::string> activeConsentKey() const;
  bool hasAIConsentForActiveProvider() const;
  // True stores true, false removes the key; false when there is no key
  // or the store refused.
  bool setAIConsentForActiveProvider(bool consent);

  bool isActiveConfigured() const;
  ProviderReadiness activeReadiness() const;
  bool unlockActiveCredential() const;
  std::optional<ProviderConfig> activeConfig() const;
  // Without an effort, the stored one.
  std::unique_ptr<LLMProvider> makeActiveProvider(std::optional<AIReasoningEffort> reasoningEffort,
                                                  std::shared_ptr<const HTTPClient> session) const;

  // Settable, as the sign-in flows of the settings window use them.
  OpenAIOAuthStore oauthStore;
  XAIOAuthStore xaiOAuthStore;
  // Where the API-key clients of openai and grok go; read from the
  // environment at construction.
  Endpoints endpoints = Endpoints::fromEnvironment();

 private:
  // activeConfig(), and the key's read (success when there is a config).
  std::optional<ProviderConfig> activeConfig(platform::KeyringStatus& keyRead) const;

  std::shared_ptr<platform::Preferences> preferences_;
  std::shared_ptr<platform::Keyring> keyring_;
};

}  // namespace tw
