#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "../Providers/ConversationFixtures.hpp"
#include "../Providers/StandInServer.hpp"
#include "Platform/Preferences.hpp"
#include "Support/MemoryKeyring.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Accounts/GrokResponsesProvider.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Accounts/OpenAIResponsesProvider.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"
#include "TarnwickCore/Providers/AnthropicProvider.hpp"
#include "TarnwickCore/Providers/OpenAIProvider.hpp"

namespace tw {
namespace {

using nlohmann::json;

// Keys stored by the tests must go under the service name that the settings look in, or they would
// not be found.
const std::string kService(KeychainStore::defaultService);

// The leading colons matter: inside tw, a plain testing:: finds the project's own tw::testing, as
// the members below do.
class ProviderSettingsTest : public ::testing::Test {
 protected:
  // The reserved .test names lead to no real host, and they differ from each other, so a base URL
  // in a result shows which endpoint it came from.
  ProviderSettingsTest() {
    settings.endpoints.openai = "http://openai.test";
    settings.endpoints.xai = "http://xai.test";
  }

  // A second object on the same file, standing in for another launch of the program: it can know
  // only what was really written.
  std::shared_ptr<platform::Preferences> reopenedPreferences() const {
    return std::make_shared<platform::Preferences>(preferencesPath);
  }
  // Reads the raw file and not the Preferences object, so a test sees exactly which keys and JSON
  // types were saved. Parsing throws if nothing has been written yet.
  json storedFile() const {
    std::ifstream in(preferencesPath);
    return json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // A failed assertion in these helpers leaves only the helper, and the test that called it
  // carries on.
  void storeKey(ProviderKind kind, const std::string& key = "sk-test") {
    ASSERT_TRUE(KeychainStore::setAPIKey(key, kind, kService, *keyring));
  }
  // Uses the real time because the fixture hands the settings no clock; an expiry 3600 seconds
  // ahead keeps the record current during the test.
  void signInToChatGPT() {
    const double now = static_cast<double>(std::time(nullptr));
    ASSERT_TRUE(settings.oauthStore.save({"access", "refresh", "id", "acct-1", std::nullopt, now + 3600, now}));
  }
  // The same for the xAI account, with tokens of other text and a store of its own, so the two
  // sign-ins can't be mixed up.
  void signInToXAI() {
    const double now = static_cast<double>(std::time(nullptr));
    ASSERT_TRUE(settings.xaiOAuthStore.save({"x-access", "x-refresh", std::nullopt, now + 3600, now}));
  }

  // Members are built in the order they are declared, and each relies on earlier ones: the path on
  // the directory, the preferences on the path, the settings on the preferences and the keyring.
  // Moving one up would use something not yet built.
  testing::ScratchDir tmp;
  std::string preferencesPath = tmp / "config/Tarnwick/defaults.json";
  std::shared_ptr<platform::Preferences> preferences = std::make_shared<platform::Preferences>(preferencesPath);
  std::shared_ptr<testing::MemoryKeyring> keyring = std::make_shared<testing::MemoryKeyring>();
  ProviderSettings settings{preferences, keyring};
  std::shared_ptr<const HTTPClient> session = std::make_shared<HTTPClient>();
};

TEST_F(ProviderSettingsTest, WithNothingStoredEverythingFallsBackToAnthropicDefaults) {
  EXPECT_EQ(settings.activeKind(), ProviderKind::anthropic);
  EXPECT_EQ(settings.model(ProviderKind::anthropic), "claude-sonnet-5");
  EXPECT_EQ(settings.model(ProviderKind::openai), "gpt-5.6-terra");
  EXPECT_EQ(settings.model(ProviderKind::gemini), "gemini-2.5-flash");
  EXPECT_EQ(settings.model(ProviderKind::grok), "grok-4.3");
  // The one kind without a default model: what a custom endpoint offers can't be known in advance.
  EXPECT_EQ(settings.model(ProviderKind::custom), "");
  EXPECT_FALSE(settings.customBaseURL());
  EXPECT_EQ(settings.openaiAuthMode(), OpenAIAuthMode::apiKey);
  EXPECT_EQ(settings.xaiAuthMode(), XAIAuthMode::apiKey);
  EXPECT_EQ(settings.aiReasoningEffort(), AIReasoningEffort::high);
  EXPECT_FALSE(settings.alwaysUseAIReasoningEffort());
  EXPECT_FALSE(settings.activeProviderSupportsReasoningEffort());
  EXPECT_EQ(settings.activeRecipientName(), "Anthropic");
  EXPECT_EQ(settings.activeConsentKey(), "tw.provider.consent.anthropic");
  EXPECT_FALSE(settings.hasAIConsentForActiveProvider());
  // The three ways of asking agree: without a key there is no configuration and no provider, even
  // though a kind and a model are there by default.
  EXPECT_FALSE(settings.isActiveConfigured());
  EXPECT_FALSE(settings.activeConfig());
  EXPECT_EQ(settings.makeActiveProvider(std::nullopt, session), nullptr);
  EXPECT_TRUE(preferences->keys().empty()) << "reading writes nothing";

  // The key alone completes the setup, as kind and model come from the defaults.
  storeKey(ProviderKind::anthropic, "sk-ant");
  EXPECT_TRUE(settings.isActiveConfigured());
  const std::optional<ProviderConfig> config = settings.activeConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->kind, ProviderKind::anthropic);
  EXPECT_EQ(config->model, "claude-sonnet-5");
  EXPECT_FALSE(config->baseURL);
  EXPECT_EQ(config->apiKey, "sk-ant");
}

TEST_F(ProviderSettingsTest, WritesEachSettingUnderItsKeyAndAnotherLaunchReadsItBack) {
  // Chosen first, because the consent given further down is stored under the name of whichever
  // provider is active then.
  EXPECT_TRUE(settings.setActiveKind(ProviderKind::grok));
  EXPECT_TRUE(settings.setModel("grok-4.20-0309-reasoning", ProviderKind::grok));
  // An empty model is written as a value of its own; it must not be treated as "nothing stored",
  // which would bring back a default.
  EXPECT_TRUE(settings.setModel("", ProviderKind::custom));
  EXPECT_TRUE(settings.setCustomBaseURL("http://127.0.0.1:11434/v1"));
  EXPECT_TRUE(settings.setOpenAIAuthMode(OpenAIAuthMode::chatgpt));
  EXPECT_TRUE(settings.setXAIAuthMode(XAIAuthMode::oauth));
  EXPECT_TRUE(settings.setAIReasoningEffort(AIReasoningEffort::max));
  EXPECT_TRUE(settings.setAlwaysUseAIReasoningEffort(true));
  EXPECT_TRUE(settings.setAIConsentForActiveProvider(true));
  // Compares the whole file, so a stray key fails as surely as a missing one. The two switches are
  // JSON booleans, not text.
  EXPECT_EQ(storedFile(), (json{{"tw.provider.active", "grok"},
                                {"tw.provider.model.grok", "grok-4.20-0309-reasoning"},
                                {"tw.provider.model.custom", ""},
                                {"tw.provider.customBaseURL", "http://127.0.0.1:11434/v1"},
                                {"tw.provider.openai.authMode", "chatgpt"},
                                {"tw.provider.grok.authMode", "oauth"},
                                {"tw.provider.ai.reasoningEffort", "max"},
                                {"tw.provider.ai.alwaysUseReasoningEffort", true},
                                {"tw.provider.consent.grok", true}}));

  // Shares only the file and the keyring with the first object, so what it returns can't come from
  // values remembered in memory.
  const ProviderSettings later(reopenedPreferences(), keyring);
  EXPECT_EQ(later.activeKind(), ProviderKind::grok);
  EXPECT_EQ(later.model(ProviderKind::grok), "grok-4.20-0309-reasoning");
  EXPECT_EQ(later.model(ProviderKind::custom), "") << "a stored empty model is kept, not defaulted";
  EXPECT_EQ(later.customBaseURL(), "http://127.0.0.1:11434/v1");
  EXPECT_EQ(later.openaiAuthMode(), OpenAIAuthMode::chatgpt);
  EXPECT_EQ(later.xaiAuthMode(), XAIAuthMode::oauth);
  EXPECT_EQ(later.aiReasoningEffort(), AIReasoningEffort::max);
  EXPECT_TRUE(later.alwaysUseAIReasoningEffort());
  EXPECT_TRUE(later.hasAIConsentForActiveProvider());
  EXPECT_EQ(later.activeRecipientName(), "xAI");

  // An absent value removes the key, unlike an empty model, which is stored.
  EXPECT_TRUE(settings.setCustomBaseURL(std::nullopt));
  EXPECT_TRUE(settings.setAIConsentForActiveProvider(false));
  EXPECT_FALSE(preferences->value("tw.provider.customBaseURL"));
  EXPECT_FALSE(preferences->value("tw.provider.consent.grok")) << "withdrawn consent removes the key";
  // This object was opened before consent was withdrawn and still has to see the change, so an old
  // copy of the preferences must not answer for consent.
  EXPECT_FALSE(later.hasAIConsentForActiveProvider());
}

TEST_F(ProviderSettingsTest, ValuesOfAnotherWordOrTypeReadAsTheDefault) {
  // Near misses of three sorts: the right word in the wrong case, a word that belongs to another
  // setting, and a value of the wrong JSON type. Consent stored as the number 1 is not consent.
  const struct {
    const char* key;
    json value;
  } stored[] = {
      {"tw.provider.active", "Grok"},
      {"tw.provider.model.openai", 5},
      {"tw.provider.openai.authMode", "ChatGPT"},
      {"tw.provider.grok.authMode", "chatgpt"},
      {"tw.provider.ai.reasoningEffort", "xhigh"},
      {"tw.provider.ai.alwaysUseReasoningEffort", "true"},
      {"tw.provider.consent.anthropic", 1},
  };
  // Written straight into the preferences, as the typed setters offer no way to store such values.
  for (const auto& s : stored) ASSERT_TRUE(preferences->set(s.key, s.value));
  EXPECT_EQ(settings.activeKind(), ProviderKind::anthropic);
  EXPECT_EQ(settings.activeRecipientName(), "Anthropic");
  EXPECT_EQ(settings.activeConsentKey(), "tw.provider.consent.anthropic");
  EXPECT_FALSE(settings.hasAIConsentForActiveProvider());
  EXPECT_EQ(settings.model(ProviderKind::openai), "gpt-5.6-terra");
  EXPECT_EQ(settings.openaiAuthMode(), OpenAIAuthMode::apiKey);
  EXPECT_EQ(settings.xaiAuthMode(), XAIAuthMode::apiKey);
  EXPECT_EQ(settings.aiReasoningEffort(), AIReasoningEffort::high);
  EXPECT_FALSE(settings.alwaysUseAIReasoningEffort());

  // An unknown active word is not openai, so even chatgpt mode offers no effort.
  ASSERT_TRUE(settings.setOpenAIAuthMode(OpenAIAuthMode::chatgpt));
  // A valid word for the authentication mode but not for a provider, so the active kind falls back
  // to anthropic.
  ASSERT_TRUE(preferences->setString("tw.provider.active", "chatgpt"));
  EXPECT_FALSE(settings.activeProviderSupportsReasoningEffort());
  // The mode set above is still stored; only now, with openai active, does it make the effort
  // available.
  ASSERT_TRUE(settings.setActiveKind(ProviderKind::openai));
  EXPECT_TRUE(settings.activeProviderSupportsReasoningEffort());
  EXPECT_EQ(settings.activeRecipientName(), "OpenAI");

  EXPECT_EQ(openAIAuthModeFromRaw("chatgpt"), OpenAIAuthMode::chatgpt);
  EXPECT_EQ(xaiAuthModeFromRaw("apiKey"), XAIAuthMode::apiKey);
  // Raw words must match exactly: another case, a leading space or an empty text gives no mode.
  for (const char* other : {"", "apikey", " oauth", "OAuth"}) EXPECT_FALSE(xaiAuthModeFromRaw(other)) << other;
}

TEST_F(ProviderSettingsTest, ACustomEndpointIsKnownAndConsentedByItsHost) {
  ASSERT_TRUE(settings.setActiveKind(ProviderKind::custom));
  // Pairs a base URL with the host it is known by. With a scheme, the host is lowercased and loses
  // user name, port, path and the brackets of an IPv6 address. If no host can be read, as with a
  // space in it or nothing before the port, the whole trimmed and lowercased text is the key.
  // Blank text has no host at all.
  const struct {
    std::optional<std::string> baseURL;
    std::optional<std::string> host;
  } cases[] = {
      {"  https://API.Example.COM:8443/v1/chat  ", "api.example.com"},
      {"\u00a0\thttp://me@Host.Test/v1\u3000", "host.test"},
      {"http://[::1]:8080/v1", "::1"},
      // No "scheme://": keyed by the whole trimmed text.
      {" Localhost:11434/V1 ", "localhost:11434/v1"},
      {"api.example.com/v1", "api.example.com/v1"},
      {"http://my host/v1", "http://my host/v1"},
      {"http://:8080/v1", "http://:8080/v1"},
      // Line breaks are not trimmed.
      {"\nHTTP://a.test", "\nhttp://a.test"},
      {" \t\u2003", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(settings.setCustomBaseURL(c.baseURL));
    const std::string label = c.baseURL.value_or("(none)");
    EXPECT_EQ(settings.customEndpointHost(), c.host) << label;
    EXPECT_EQ(settings.activeRecipientName(), c.host.value_or("your custom endpoint")) << label;
    if (c.host) {
      // The host is part of the consent key, so each endpoint is agreed to separately.
      EXPECT_EQ(settings.activeConsentKey(), "tw.provider.consent.custom." + *c.host) << label;
    } else {
      EXPECT_FALSE(settings.activeConsentKey()) << label;
      // With no host there is no key to store consent under, so the call reports failure instead
      // of recording it for every endpoint.
      EXPECT_FALSE(settings.setAIConsentForActiveProvider(true)) << label;
      EXPECT_FALSE(settings.hasAIConsentForActiveProvider()) << label;
    }
  }
  // Holds because the last case clears the base URL again, which leaves only the active kind
  // behind.
  EXPECT_TRUE(preferences->keys() == (std::vector<std::string>{"tw.provider.active"}))
      << "consent to no host stores nothing";

  ASSERT_TRUE(settings.setCustomBaseURL("https://one.test/v1"));
  ASSERT_TRUE(settings.setAIConsentForActiveProvider(true));
  EXPECT_EQ(preferences->boolean("tw.provider.consent.custom.one.test"), true);
  // The consent to the first host stays stored while the second is in use; it just no longer
  // applies.
  ASSERT_TRUE(settings.setCustomBaseURL("https://two.test/v1"));
  EXPECT_FALSE(settings.hasAIConsentForActiveProvider()) << "consent does not follow to another host";
  // Blanks, case, port and path all differ from the address that was agreed to, but the host is
  // the same, so the consent applies again.
  ASSERT_TRUE(settings.setCustomBaseURL(" HTTPS://ONE.test:443/other "));
  EXPECT_TRUE(settings.hasAIConsentForActiveProvider());
  ASSERT_TRUE(settings.setActiveKind(ProviderKind::gemini));
  EXPECT_FALSE(settings.hasAIConsentForActiveProvider());
  EXPECT_EQ(settings.activeConsentKey(), "tw.provider.consent.gemini");
  EXPECT_EQ(settings.activeRecipientName(), "Google");
}

TEST_F(ProviderSettingsTest, TheActiveConfigurationIsForAPIKeysOnly) {
  // An absent model or base URL means that nothing is stored for it; an absent expected value
  // means that no configuration may result.
  struct Case {
    const char* name;
    ProviderKind kind;
    std::optional<std::string> model;
    std::optional<std::string> baseURL;
    bool keyStored;
    std::optional<ProviderConfig> expected;
  };
  // The kinds openai and grok take their base URL from the endpoints and ignore the stored custom
  // one. A custom endpoint needs key, model and base URL together, and its URL is passed on with
  // its blanks, though a blank one counts as missing. A stored model is not checked against a
  // list, so "grok-9" goes through.
  const Case cases[] = {
      {"openai", ProviderKind::openai, std::nullopt, "http://ignored.test", true,
       ProviderConfig{ProviderKind::openai, "gpt-5.6-terra", "http://openai.test/v1", "sk-test"}},
      {"grok keeps any stored model", ProviderKind::grok, "grok-9", std::nullopt, true,
       ProviderConfig{ProviderKind::grok, "grok-9", "http://xai.test/v1", "sk-test"}},
      {"gemini without key", ProviderKind::gemini, std::nullopt, std::nullopt, false, std::nullopt},
      {"custom untrimmed", ProviderKind::custom, "llama3", " http://127.0.0.1:11434/v1 ", true,
       ProviderConfig{ProviderKind::custom, "llama3", " http://127.0.0.1:11434/v1 ", "sk-test"}},
      {"custom without key", ProviderKind::custom, "llama3", "http://127.0.0.1:11434/v1", false, std::nullopt},
      {"custom without model", ProviderKind::custom, std::nullopt, "http://127.0.0.1:11434/v1", true, std::nullopt},
      {"custom with empty model", ProviderKind::custom, "", "http://127.0.0.1:11434/v1", true, std::nullopt},
      {"custom without base URL", ProviderKind::custom, "llama3", std::nullopt, true, std::nullopt},
      {"custom with blank base URL", ProviderKind::custom, "llama3", "\u00a0 \t", true, std::nullopt},
      {"custom with a base URL that normalises to nothing", ProviderKind::custom, "llama3", "\n/chat/completions/",
       true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file and keyring; a key or model left over from an earlier case could
    // otherwise complete one that should fail.
    testing::ScratchDir scratch;
    const auto ring = std::make_shared<testing::MemoryKeyring>();
    ProviderSettings fresh(std::make_shared<platform::Preferences>(scratch / "defaults.json"), ring);
    fresh.endpoints = settings.endpoints;
    ASSERT_TRUE(fresh.setActiveKind(c.kind));
    if (c.model) {
      ASSERT_TRUE(fresh.setModel(*c.model, c.kind));
    }
    ASSERT_TRUE(fresh.setCustomBaseURL(c.baseURL));
    if (c.keyStored) {
      ASSERT_TRUE(KeychainStore::setAPIKey("sk-test", c.kind, kService, *ring));
    }
    const std::optional<ProviderConfig> config = fresh.activeConfig();
    // Stops on a mismatch, because the comparisons below read both values.
    ASSERT_EQ(config.has_value(), c.expected.has_value());
    EXPECT_EQ(fresh.isActiveConfigured(), c.expected.has_value());
    // With API keys, the configuration, the configured flag and the provider must agree in every
    // case.
    EXPECT_EQ(fresh.makeActiveProvider(std::nullopt, session) != nullptr, c.expected.has_value());
    if (!config) continue;
    EXPECT_EQ(config->kind, c.expected->kind);
    EXPECT_EQ(config->model, c.expected->model);
    EXPECT_EQ(config->baseURL, c.expected->baseURL);
    EXPECT_EQ(config->apiKey, c.expected->apiKey);
  }
}

TEST_F(ProviderSettingsTest, EachAuthModeBuildsItsOwnProvider) {
  storeKey(ProviderKind::anthropic);
  const auto anthropic = settings.makeActiveProvider(AIReasoningEffort::low, session);
  // The pointer form of the cast gives null both for another type and for no provider, so one
  // check covers both.
  ASSERT_NE(dynamic_cast<const AnthropicProvider*>(anthropic.get()), nullptr);

  // openai with an API key: the Chat Completions client on the OpenAI base.
  ASSERT_TRUE(settings.setActiveKind(ProviderKind::openai));
  // A model of another vendor, stored on purpose: it shows below which modes pass the stored model
  // through and which replace it.
  ASSERT_TRUE(settings.setModel("grok-4.3", ProviderKind::openai));
  storeKey(ProviderKind::openai);
  const auto chat = settings.makeActiveProvider(std::nullopt, session);
  const auto* completions = dynamic_cast<const OpenAIProvider*>(chat.get());
  ASSERT_NE(completions, nullptr);
  EXPECT_EQ(completions->baseURL(), "http://openai.test/v1");
  EXPECT_EQ(completions->model(), "grok-4.3") << "API-key use sends the stored model as it is";

  // chatgpt mode: the key does not count, the account does.
  ASSERT_TRUE(settings.setOpenAIAuthMode(OpenAIAuthMode::chatgpt));
  // The API key stored above is still in the keyring, but this mode looks only for a signed-in
  // account.
  EXPECT_FALSE(settings.isActiveConfigured());
  EXPECT_EQ(settings.makeActiveProvider(std::nullopt, session), nullptr);
  EXPECT_TRUE(settings.activeConfig()) << "the auth mode plays no part in the API-key configuration";
  signInToChatGPT();
  EXPECT_TRUE(settings.isActiveConfigured());
  // Built twice from unchanged settings, to compare the session IDs of the two.
  const auto first = settings.makeActiveProvider(std::nullopt, session);
  const auto second = settings.makeActiveProvider(std::nullopt, session);
  const auto* account = dynamic_cast<const OpenAIResponsesProvider*>(first.get());
  const auto* again = dynamic_cast<const OpenAIResponsesProvider*>(second.get());
  // Both casts have to succeed before either object is read.
  ASSERT_TRUE(account && again);
  EXPECT_EQ(account->model(), "gpt-5.6-terra") << "an account replaces a model it does not offer";
  EXPECT_NE(account->sessionId(), again->sessionId()) << "a new provider on every call";

  // grok: an API key until the oauth mode is chosen, then only the account.
  ASSERT_TRUE(settings.setActiveKind(ProviderKind::grok));
  ASSERT_TRUE(settings.setModel("grok-4.20-0309-reasoning", ProviderKind::grok));
  storeKey(ProviderKind::grok);
  const auto grokKey = settings.makeActiveProvider(std::nullopt, session);
  ASSERT_NE(dynamic_cast<const OpenAIProvider*>(grokKey.get()), nullptr);
  // The reference form of the cast would throw on another type; the assertion above has already
  // ruled that out.
  EXPECT_EQ(dynamic_cast<const OpenAIProvider&>(*grokKey).baseURL(), "http://xai.test/v1");
  ASSERT_TRUE(settings.setXAIAuthMode(XAIAuthMode::oauth));
  // As with openai, the stored key stops counting once the account mode is chosen.
  EXPECT_FALSE(settings.isActiveConfigured());
  EXPECT_EQ(settings.makeActiveProvider(std::nullopt, session), nullptr);
  signInToXAI();
  EXPECT_TRUE(settings.isActiveConfigured());
  // Being signed in to an account is not enough; the grok account still offers no choice of
  // effort, and the call below builds a provider even when one is passed.
  EXPECT_FALSE(settings.activeProviderSupportsReasoningEffort());
  const auto grokAccount = settings.makeActiveProvider(AIReasoningEffort::low, session);
  const auto* xai = dynamic_cast<const GrokResponsesProvider*>(grokAccount.get());
  ASSERT_NE(xai, nullptr);
  // The account offers this model, so the stored choice is kept; the next check stores one it does
  // not offer and gets the default.
  EXPECT_EQ(xai->model(), "grok-4.20-0309-reasoning");
  ASSERT_TRUE(settings.setModel("gpt-5.6-luna", ProviderKind::grok));
  EXPECT_EQ(dynamic_cast<const GrokResponsesProvider&>(*settings.makeActiveProvider(std::nullopt, session)).model(),
            "grok-4.3");

  // A record the store cannot read is no sign-in.
  keyring->setRawItem(kService, "xai-oauth-tokens", "not json");
  // The same question was answered with yes a few lines up, so it is the unreadable record alone
  // that undoes the sign-in.
  EXPECT_FALSE(settings.isActiveConfigured());
  EXPECT_EQ(settings.makeActiveProvider(std::nullopt, session), nullptr);
}

// Sends real requests to a local server and reads the effort from their JSON bodies, since the
// provider's behaviour towards the backend is what counts here.
TEST_F(ProviderSettingsTest, TheChatGPTAccountAsksForTheGivenEffortElseTheStoredOne) {
  // A single server-sent event that already holds the whole answer. The JSON is dumped without
  // line breaks, so it fits on one data line, and the empty line at the end closes the event.
  const std::string reply =
      "event: response.completed\ndata: " +
      json{{"response",
            {{"output", json::array({{{"type", "message"},
                                      {"content", json::array({{{"type", "output_text"}, {"text", "ok"}}})}}})}}}}
          .dump() +
      "\n\n";
  // The handler refers to the reply text, which is declared before the server and so outlives it.
  testing::StandInServer backend([&](const httplib::Request&, httplib::Response& response) {
    response.set_content(reply, "text/event-stream");
  });
  // Its listener must run before it may be torn down.
  HTTPClient().send(HTTPRequest{backend.origin() + "/ready", {}, "", std::chrono::seconds(5)});
  // Sets the variable for the length of this test. The environment belongs to the whole process,
  // so the destructor has to clear it even when an assertion ends the test early, or later tests
  // would be sent to a server that is gone.
  struct Backend {
    explicit Backend(const std::string& origin) { ::setenv("TARNWICK_ENDPOINT_CHATGPT", origin.c_str(), 1); }
    ~Backend() { ::unsetenv("TARNWICK_ENDPOINT_CHATGPT"); }
  } pointedAtBackend(backend.origin());
  ASSERT_TRUE(settings.setActiveKind(ProviderKind::openai));
  ASSERT_TRUE(settings.setOpenAIAuthMode(OpenAIAuthMode::chatgpt));
  signInToChatGPT();

  // The order matters, because a stored effort is never cleared between rounds: the case with
  // nothing stored has to come first. In the last case "max" is still stored, and the given "low"
  // wins over it.
  const struct {
    std::optional<AIReasoningEffort> stored;
    std::optional<AIReasoningEffort> given;
    std::string sent;
  } cases[] = {
      {std::nullopt, std::nullopt, "high"},
      {AIReasoningEffort::max, std::nullopt, "max"},
      {AIReasoningEffort::max, AIReasoningEffort::low, "low"},
  };
  // Starts at one because the request to /ready above has been recorded too.
  size_t sentSoFar = 1;
  for (const auto& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(settings.setAIReasoningEffort(*c.stored));
    }
    // Made anew in each round, after the effort is stored, so that it picks up the current value.
    const auto provider = settings.makeActiveProvider(c.given, session);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->complete("S", {}, {testing::userText("hi")}, {}).text, "ok");
    const std::vector<testing::RecordedRequest> requests = backend.requests();
    // Exactly one more request per round: a retry or an extra call would show here.
    ASSERT_EQ(requests.size(), ++sentSoFar);
    EXPECT_EQ(json::parse(requests.back().body)["reasoning"]["effort"], c.sent);
    // The token is the one from the stored account record, so the request is made in the account's
    // name and not with an API key.
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer access");
  }
}

}  // namespace
}  // namespace tw
