/*
 * Turns the stored preferences and keyring items into answers about the active model provider:
 * which kind and model it is, who receives data, whether consent was given, and whether a client
 * can be made. Most paths start at activeKind(); for openai and grok the authentication mode then
 * picks between an account's token store and the API-key route through activeConfig(). Consent
 * takes another path: the custom base URL is trimmed, reduced to a host and lower-cased, and that
 * text ends the preference key. Getters read the store anew, so two reads within one method may
 * see different values if another thread writes between them.
 */
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "TarnwickCore/Accounts/AccountProviderFactory.hpp"
#include "TarnwickCore/Providers/OpenAIProvider.hpp"
#include "TarnwickCore/Providers/ProviderFactory.hpp"
#include "TarnwickCore/Text/TextCase.hpp"

namespace tw {
namespace {

// Both prefixes end in a dot because the kind or host is appended directly. They are part of
// stored keys: changing one makes consent already given read as absent.
constexpr std::string_view kConsentPrefix = "tw.provider.consent.";
constexpr std::string_view kCustomConsentPrefix = "tw.provider.consent.custom.";

// Spaces of any script and tabs, as a one-line text field picks them up;
// line breaks are left in.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
  // U8_NEXT yields a negative value for malformed UTF-8, so the c >= 0 test makes such bytes count
  // as text and keeps them. Line breaks are control characters, not space separators, and so are
  // not blank either.
  const auto blank = [](UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); };
  const char* bytes = text.data();
  const auto length = static_cast<int32_t>(text.size());
  // One pass: the kept text runs from the first character that is no blank
  // to the end of the last one.
  int32_t start = -1;
  int32_t end = 0;
  for (int32_t next = 0; next < length;) {
    // U8_NEXT moves next past the whole character, so its first byte is noted beforehand.
    const int32_t at = next;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (blank(c)) continue;
    if (start < 0) start = at;
    // Moves on at each character that is not blank, so inner blanks are kept once more text
    // follows, while trailing ones stay outside.
    end = next;
  }
  // Empty or wholly blank text never sets start.
  if (start < 0) return {};
  // For two spaces, "ab c" and one space, start is 2 and end is 6, which gives the four bytes "ab
  // c". The result is a view into the caller's text and must not outlive it.
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The characters a URL may hold unescaped.
bool isURLCharacter(char c) {
  // Bytes outside ASCII match none of these tests, so a host typed in another script is refused
  // here.
  return isAsciiAlpha(c) || isAsciiDigit(c) || std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// The host of "scheme://[userinfo@]host[:port]...", brackets of an IPv6
// literal removed; nothing for text that is no such URL, which then keys
// consent by its whole self.
std::optional<std::string_view> urlHost(std::string_view text) {
  // The whole text is checked, path included: one space or non-ASCII byte after the host is enough
  // to make the caller fall back to the full text.
  for (const char c : text) {
    if (!isURLCharacter(c)) return std::nullopt;
  }
  const size_t colon = text.find(':');
  // Ruling out colon == 0 also ensures that text[0] exists.
  if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  // "localhost:8080/v1" gets this far with "localhost" taken as the scheme, and is turned away
  // here for want of "//". Its consent is then keyed by the full text.
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  // Cutting at the path, query or fragment first keeps an "@" or ":" further on from being taken
  // for part of the authority.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  std::string_view afterHost;
  if (!authority.empty() && authority.front() == '[') {
    // An IPv6 literal has colons of its own, so the closing bracket marks its end. For
    // "[::1]:8080" close is 4, the host is "::1" and the remainder ":8080".
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    afterHost = authority.substr(close + 1);
  } else {
    const size_t portColon = authority.find(':');
    host = authority.substr(0, portColon);
    afterHost = portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon);
  }
  // The port is checked for digits but not returned, so two ports of one host give the same
  // result. A bare colon with no digits passes.
  if (!afterHost.empty()) {
    if (afterHost.front() != ':') return std::nullopt;
    for (const char c : afterHost.substr(1)) {
      if (!isAsciiDigit(c)) return std::nullopt;
    }
  }
  if (host.empty() || host.find_first_of("[]@") != std::string_view::npos) return std::nullopt;
  return host;
}

// Having no default label lets a compiler warn when a new kind is added without a name. Custom
// gives an empty view, because activeRecipientName() handles that kind before calling this.
std::string_view recipientName(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::anthropic:
      return "Anthropic";
    case ProviderKind::openai:
      return "OpenAI";
    case ProviderKind::gemini:
      return "Google";
    case ProviderKind::grok:
      return "xAI";
    case ProviderKind::custom:
      break;
  }
  return {};
}

}  // namespace

// These words are what the preferences store holds. Renaming one makes a stored choice unknown,
// and it then reads as apiKey.
std::string_view rawValue(OpenAIAuthMode mode) noexcept { return mode == OpenAIAuthMode::chatgpt ? "chatgpt" : "apiKey"; }

std::string_view rawValue(XAIAuthMode mode) noexcept { return mode == XAIAuthMode::oauth ? "oauth" : "apiKey"; }

// Compares against rawValue(), so the spelling lives in one place. A new mode must be added to
// this list too, or its stored word will not be recognised.
std::optional<OpenAIAuthMode> openAIAuthModeFromRaw(std::string_view raw) noexcept {
  for (const OpenAIAuthMode mode : {OpenAIAuthMode::apiKey, OpenAIAuthMode::chatgpt}) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

std::optional<XAIAuthMode> xaiAuthModeFromRaw(std::string_view raw) noexcept {
  for (const XAIAuthMode mode : {XAIAuthMode::apiKey, XAIAuthMode::oauth}) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

// Members are initialised in declaration order, and both token stores are declared before
// keyring_. They therefore receive the handle before the last initialiser moves it away; declaring
// keyring_ first would leave them a null pointer.
ProviderSettings::ProviderSettings(std::shared_ptr<platform::Preferences> preferences,
                                   std::shared_ptr<platform::Keyring> keyring)
    : oauthStore(std::string(KeychainStore::defaultService), keyring),
      xaiOAuthStore(std::string(KeychainStore::defaultService), keyring),
      preferences_(std::move(preferences)),
      keyring_(std::move(keyring)) {}

// Each kind has its own key, so switching the active kind and back finds the earlier model again.
std::string ProviderSettings::modelKey(ProviderKind kind) { return "tw.provider.model." + std::string(rawValue(kind)); }

// The fallback is not written back: an unknown word stays in the store until setActiveKind()
// replaces it.
ProviderKind ProviderSettings::activeKind() const {
  const std::optional<std::string> raw = preferences_->string(activeKey);
  return raw ? providerKindFromRaw(*raw).value_or(ProviderKind::anthropic) : ProviderKind::anthropic;
}

bool ProviderSettings::setActiveKind(ProviderKind kind) { return preferences_->setString(activeKey, rawValue(kind)); }

std::string ProviderSettings::model(ProviderKind kind) const {
  std::optional<std::string> stored = preferences_->string(modelKey(kind));
  return stored ? std::move(*stored) : ProviderFactory::defaultModel(kind);
}

bool ProviderSettings::setModel(std::string_view model, ProviderKind kind) {
  return preferences_->setString(modelKey(kind), model);
}

std::optional<std::string> ProviderSettings::customBaseURL() const { return preferences_->string(customBaseURLKey); }

// Consent keys are left alone, so returning to an earlier host finds the consent given for it
// still in force.
bool ProviderSettings::setCustomBaseURL(const std::optional<std::string>& baseURL) {
  return baseURL ? preferences_->setString(customBaseURLKey, *baseURL) : preferences_->remove(customBaseURLKey);
}

OpenAIAuthMode ProviderSettings::openaiAuthMode() const {
  const std::optional<std::string> raw = preferences_->string(openaiAuthModeKey);
  return raw ? openAIAuthModeFromRaw(*raw).value_or(OpenAIAuthMode::apiKey) : OpenAIAuthMode::apiKey;
}

bool ProviderSettings::setOpenAIAuthMode(OpenAIAuthMode mode) {
  return preferences_->setString(openaiAuthModeKey, rawValue(mode));
}

XAIAuthMode ProviderSettings::xaiAuthMode() const {
  const std::optional<std::string> raw = preferences_->string(xaiAuthModeKey);
  return raw ? xaiAuthModeFromRaw(*raw).value_or(XAIAuthMode::apiKey) : XAIAuthMode::apiKey;
}

bool ProviderSettings::setXAIAuthMode(XAIAuthMode mode) { return preferences_->setString(xaiAuthModeKey, rawValue(mode)); }

AIReasoningEffort ProviderSettings::aiReasoningEffort() const {
  const std::optional<std::string> raw = preferences_->string(reasoningEffortKey);
  return raw ? aiReasoningEffortFromRaw(*raw).value_or(defaultAIReasoningEffort) : defaultAIReasoningEffort;
}

bool ProviderSettings::setAIReasoningEffort(AIReasoningEffort effort) {
  return preferences_->setString(reasoningEffortKey, rawValue(effort));
}

bool ProviderSettings::alwaysUseAIReasoningEffort() const {
  return preferences_->boolean(alwaysUseReasoningEffortKey).value_or(false);
}

bool ProviderSettings::setAlwaysUseAIReasoningEffort(bool always) {
  return preferences_->setBoolean(alwaysUseReasoningEffortKey, always);
}

// Matches makeActiveProvider(), where the ChatGPT account client is the one that is handed an
// effort.
bool ProviderSettings::activeProviderSupportsReasoningEffort() const {
  return activeKind() == ProviderKind::openai && openaiAuthMode() == OpenAIAuthMode::chatgpt;
}

std::string ProviderSettings::activeRecipientName() const {
  const ProviderKind kind = activeKind();
  if (kind != ProviderKind::custom) return std::string(recipientName(kind));
  return customEndpointHost().value_or("your custom endpoint");
}

std::optional<std::string> ProviderSettings::customEndpointHost() const {
  const std::optional<std::string> stored = customBaseURL();
  if (!stored) return std::nullopt;
  // Trimming must come before urlHost(), which refuses any text containing a space. The view
  // points into stored, which has to stay alive until the lower-cased text is made.
  const std::string_view trimmed = trimmedSpacesAndTabs(*stored);
  if (trimmed.empty()) return std::nullopt;
  return lowercasedText(urlHost(trimmed).value_or(trimmed));
}

// The authentication mode plays no part in the key: consent for openai or grok covers both the API
// key and the account.
std::optional<std::string> ProviderSettings::activeConsentKey() const {
  const ProviderKind kind = activeKind();
  if (kind != ProviderKind::custom) return std::string(kConsentPrefix) + std::string(rawValue(kind));
  const std::optional<std::string> host = customEndpointHost();
  if (!host) return std::nullopt;
  return std::string(kCustomConsentPrefix) + *host;
}

bool ProviderSettings::hasAIConsentForActiveProvider() const {
  const std::optional<std::string> key = activeConsentKey();
  return key && preferences_->boolean(*key).value_or(false);
}

bool ProviderSettings::setAIConsentForActiveProvider(bool consent) {
  const std::optional<std::string> key = activeConsentKey();
  if (!key) return false;
  // Withdrawn consent leaves no key behind, so nothing reads as a choice.
  return consent ? preferences_->setBoolean(*key, true) : preferences_->remove(*key);
}

bool ProviderSettings::isActiveConfigured() const { return activeReadiness() == ProviderReadiness::ready; }

// Follows the same branches as makeActiveProvider() and unlockActiveCredential(). A new account
// mode has to be added to all three, or they will speak of different credentials.
ProviderReadiness ProviderSettings::activeReadiness() const {
  // Any status other than success and locked, a failed read included, comes out as notConfigured.
  const auto readinessOf = [](platform::KeyringStatus read) {
    if (read == platform::KeyringStatus::success) return ProviderReadiness::ready;
    return read == platform::KeyringStatus::locked ? ProviderReadiness::keyringLocked : ProviderReadiness::notConfigured;
  };
  const ProviderKind kind = activeKind();
  if (kind == ProviderKind::openai && openaiAuthMode() == OpenAIAuthMode::chatgpt) {
    // The tokens are read for the status alone and dropped on return.
    std::optional<OpenAIOAuthTokens> tokens;
    return readinessOf(oauthStore.read(tokens));
  }
  if (kind == ProviderKind::grok && xaiAuthMode() == XAIAuthMode::oauth) {
    std::optional<XAIOAuthTokens> tokens;
    return readinessOf(xaiOAuthStore.read(tokens));
  }
  // activeConfig() leaves this value untouched when it gives up on an incomplete custom endpoint
  // before reading the key, and it then maps to notConfigured.
  platform::KeyringStatus keyRead = platform::KeyringStatus::itemNotFound;
  if (activeConfig(keyRead)) return ProviderReadiness::ready;
  // Without a config the answer must not be ready, so a successful key read is turned into
  // itemNotFound here.
  return readinessOf(keyRead == platform::KeyringStatus::success ? platform::KeyringStatus::itemNotFound : keyRead);
}

bool ProviderSettings::unlockActiveCredential() const {
  const ProviderKind kind = activeKind();
  if (kind == ProviderKind::openai && openaiAuthMode() == OpenAIAuthMode::chatgpt) return oauthStore.unlock();
  if (kind == ProviderKind::grok && xaiAuthMode() == XAIAuthMode::oauth) return xaiOAuthStore.unlock();
  return KeychainStore::unlockItem(std::string(KeychainStore::defaultService), KeychainStore::account(kind), *keyring_);
}

std::optional<ProviderConfig> ProviderSettings::activeConfig() const {
  platform::KeyringStatus keyRead = platform::KeyringStatus::itemNotFound;
  return activeConfig(keyRead);
}

// The caller must set keyRead beforehand, as the early return for custom does not write it. The
// preferences are checked before the keyring is touched.
std::optional<ProviderConfig> ProviderSettings::activeConfig(platform::KeyringStatus& keyRead) const {
  const ProviderKind kind = activeKind();
  std::optional<std::string> baseURL;
  if (kind == ProviderKind::custom) {
    baseURL = customBaseURL();
    // A base URL that the client would normalise to nothing counts as
    // blank too, so that "configured" never promises a provider that
    // cannot be made. The key is not read then: a locked keyring would
    // not be what stands in the way.
    if (!baseURL || trimmedSpacesAndTabs(*baseURL).empty() || OpenAIProvider::normalizedBaseURL(*baseURL).empty() ||
        model(kind).empty()) {
      return std::nullopt;
    }
  } else {
    baseURL = ProviderFactory::defaultBaseURL(kind, endpoints);
  }
  std::string key;
  keyRead = KeychainStore::readAPIKey(kind, std::string(KeychainStore::defaultService), *keyring_, key);
  if (keyRead != platform::KeyringStatus::success) return std::nullopt;
  return ProviderConfig{kind, model(kind), std::move(baseURL), std::move(key)};
}

// Null means the provider cannot be made from the present settings. Each branch returns, so
// session is moved at most once.
std::unique_ptr<LLMProvider> ProviderSettings::makeActiveProvider(std::optional<AIReasoningEffort> reasoningEffort,
                                                                  std::shared_ptr<const HTTPClient> session) const {
  const ProviderKind kind = activeKind();
  if (kind == ProviderKind::openai && openaiAuthMode() == OpenAIAuthMode::chatgpt) {
    // Checked first so that no account client is built without a stored sign-in.
    if (!oauthStore.hasTokens()) return nullptr;
    return AccountProviderFactory::makeOpenAIResponses(model(kind), oauthStore,
                                                       reasoningEffort.value_or(aiReasoningEffort()),
                                                       std::move(session));
  }
  if (kind == ProviderKind::grok && xaiAuthMode() == XAIAuthMode::oauth) {
    if (!xaiOAuthStore.hasTokens()) return nullptr;
    // The given effort is not passed on for this account client, nor for the API-key clients
    // below.
    return AccountProviderFactory::makeGrokResponses(model(kind), xaiOAuthStore, std::move(session));
  }
  const std::optional<ProviderConfig> config = activeConfig();
  if (!config) return nullptr;
  // The factory's own refusals are answered like any incomplete setting.
  try {
    // The catch covers the factory's own error type alone; any other exception goes on to the
    // caller.
    return ProviderFactory::make(*config, std::move(session), endpoints);
  } catch (const ProviderFactoryError&) {
    return nullptr;
  }
}

}  // namespace tw
