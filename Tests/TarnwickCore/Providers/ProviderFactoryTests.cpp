/*
 * Pins the tables and choices that turn settings into a provider client: the raw words of kinds
 * and effort levels, the model lists with their fallbacks, the default addresses and the factory
 * itself. A ProviderConfig and a set of Endpoints go into ProviderFactory::make, and the tests
 * inspect the resulting object by dynamic_cast, so nothing is sent. Kinds treat a given base URL
 * differently: anthropic and grok ignore it, openai lets it replace the default, and custom has no
 * default and must bring one.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "TarnwickCore/Providers/AIReasoningEffort.hpp"
#include "TarnwickCore/Providers/AnthropicProvider.hpp"
#include "TarnwickCore/Providers/GeminiProvider.hpp"
#include "TarnwickCore/Providers/OpenAIProvider.hpp"
#include "TarnwickCore/Providers/ProviderFactory.hpp"

namespace tw {
namespace {

TEST(ProviderKind, RawValuesAreTheCaseNamesInTableOrder) {
  std::vector<std::string> words;
  for (const ProviderKind kind : allProviderKinds) words.emplace_back(rawValue(kind));
  // Fixes both spelling and order, so renaming a raw word or moving an entry of the table shows up
  // here.
  EXPECT_EQ(words, (std::vector<std::string>{"anthropic", "openai", "gemini", "grok", "custom"}));
  for (const ProviderKind kind : allProviderKinds) EXPECT_EQ(providerKindFromRaw(rawValue(kind)), kind);
  // Reading back is exact, with no trimming and no folding of letter case. "xai" names an
  // endpoint, but the kind that uses it is "grok".
  for (const char* other : {"Custom", " custom", "", "openai ", "xai"}) {
    EXPECT_FALSE(providerKindFromRaw(other)) << other;
  }
}

TEST(AIReasoningEffort, FourLevelsDefaultingToHigh) {
  std::vector<std::string> words;
  for (const AIReasoningEffort effort : allAIReasoningEfforts) words.emplace_back(rawValue(effort));
  EXPECT_EQ(words, (std::vector<std::string>{"low", "medium", "high", "max"}));
  EXPECT_EQ(defaultAIReasoningEffort, AIReasoningEffort::high);
  EXPECT_EQ(aiReasoningEffortFromRaw("max"), AIReasoningEffort::max);
  // An unknown word gives an empty result and not the default level, so falling back is left to
  // the caller.
  EXPECT_FALSE(aiReasoningEffortFromRaw("High"));
  EXPECT_FALSE(aiReasoningEffortFromRaw("xhigh"));
}

TEST(ProviderFactory, ValidatesModelsAgainstEachKindsList) {
  // A model outside the kind's list is replaced by a fallback for that kind: "gpt-4o" becomes
  // "gpt-5.6-terra", and an empty name is treated the same way. The match respects letter case, so
  // "GROK-4.20-multi-agent-0309" falls back to "grok-4.3" although its lower-case form is listed.
  // For custom no list applies and the name passes unchanged, even when empty.
  const struct {
    std::string model;
    ProviderKind kind;
    std::string expected;
  } cases[] = {
      {"gpt-5.6-luna", ProviderKind::openai, "gpt-5.6-luna"},
      {"gpt-4o", ProviderKind::openai, "gpt-5.6-terra"},
      {"", ProviderKind::anthropic, "claude-sonnet-5"},
      {"gemini-2.5-flash", ProviderKind::gemini, "gemini-2.5-flash"},
      {"grok-4.20-multi-agent-0309", ProviderKind::grok, "grok-4.20-multi-agent-0309"},
      {"GROK-4.20-multi-agent-0309", ProviderKind::grok, "grok-4.3"},
      {"anything/at all", ProviderKind::custom, "anything/at all"},
      {"", ProviderKind::custom, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProviderFactory::validatedModel(c.model, c.kind), c.expected) << c.model;
  EXPECT_EQ(ProviderFactory::models(ProviderKind::grok),
            (std::vector<std::string>{"grok-4.3", "grok-4.20-0309-reasoning", "grok-4.20-0309-non-reasoning",
                                      "grok-4.20-multi-agent-0309"}));
  // An empty list means that there is nothing to check against, not that no model is allowed.
  EXPECT_TRUE(ProviderFactory::models(ProviderKind::custom).empty());
  EXPECT_EQ(ProviderFactory::defaultModel(ProviderKind::custom), "");
}

TEST(ProviderFactory, DefaultBaseURLsComeFromTheConfiguredOrigins) {
  const Endpoints vendors;
  EXPECT_EQ(ProviderFactory::defaultBaseURL(ProviderKind::openai, vendors), "https://api.openai.com/v1");
  EXPECT_EQ(ProviderFactory::defaultBaseURL(ProviderKind::grok, vendors), "https://api.x.ai/v1");
  // For the first two kinds make takes the origin straight from the endpoints, as the URLs in the
  // factory test below show; custom has no address of its own at all.
  for (const ProviderKind kind : {ProviderKind::anthropic, ProviderKind::gemini, ProviderKind::custom}) {
    EXPECT_FALSE(ProviderFactory::defaultBaseURL(kind, vendors));
  }
  Endpoints local;
  local.openai = "http://127.0.0.1:9";
  // Only the origin is configured; the "/v1" is added to it.
  EXPECT_EQ(ProviderFactory::defaultBaseURL(ProviderKind::openai, local), "http://127.0.0.1:9/v1");
}

TEST(Endpoints, EnvironmentReplacesSingleOrigins) {
  ::setenv("TARNWICK_ENDPOINT_ANTHROPIC", "http://127.0.0.1:8001/", 1);
  ::setenv("TARNWICK_ENDPOINT_XAI", "", 1);
  // The variables are read during this call, so they are set before it. They are removed before
  // the checks, so that later tests in the same process do not see them.
  const Endpoints endpoints = Endpoints::fromEnvironment();
  ::unsetenv("TARNWICK_ENDPOINT_ANTHROPIC");
  ::unsetenv("TARNWICK_ENDPOINT_XAI");
  // The trailing slash is dropped, because paths such as "/v1/messages" are appended to the origin
  // and would otherwise start with two slashes.
  EXPECT_EQ(endpoints.anthropic, "http://127.0.0.1:8001");
  EXPECT_EQ(endpoints.xai, "https://api.x.ai") << "an empty variable changes nothing";
  EXPECT_EQ(endpoints.gemini, "https://generativelanguage.googleapis.com");
  EXPECT_EQ(endpoints.openai, "https://api.openai.com");
}

TEST(ProviderFactory, MakesTheClientOfEachKind) {
  const auto session = std::make_shared<HTTPClient>();
  // The four origins differ from one another, so a URL built from the wrong one is noticed.
  Endpoints endpoints;
  endpoints.anthropic = "http://anthropic.test";
  endpoints.gemini = "http://gemini.test";
  endpoints.openai = "http://openai.test";
  endpoints.xai = "http://xai.test";
  const auto make = [&](ProviderKind kind, std::optional<std::string> baseURL) {
    return ProviderFactory::make(ProviderConfig{kind, "m", std::move(baseURL), "k"}, session, endpoints);
  };

  // A base URL given for this kind must have no effect; the address checked below comes from the
  // endpoints.
  const auto anthropic = make(ProviderKind::anthropic, "http://ignored.test");
  // Points into the object owned by anthropic and is valid only as long as that lives. The cast
  // gives null for any other provider type, hence the ASSERT.
  const auto* messages = dynamic_cast<const AnthropicProvider*>(anthropic.get());
  ASSERT_NE(messages, nullptr);
  EXPECT_EQ(messages->messagesURL(), "http://anthropic.test/v1/messages");
  EXPECT_FALSE(messages->betaHeader);
  EXPECT_EQ(messages->maxTokens, 16384);

  const auto gemini = make(ProviderKind::gemini, std::nullopt);
  ASSERT_NE(dynamic_cast<const GeminiProvider*>(gemini.get()), nullptr);
  // The reference form of the cast would throw on a wrong type; the check above has already ruled
  // that out.
  EXPECT_EQ(dynamic_cast<const GeminiProvider&>(*gemini).generateURL(),
            "http://gemini.test/v1beta/models/m:generateContent");

  const struct {
    ProviderKind kind;
    std::optional<std::string> baseURL;
    std::string expected;
  } chat[] = {
      {ProviderKind::grok, "http://elsewhere.test/v1", "http://xai.test/v1"},
      {ProviderKind::grok, std::nullopt, "http://xai.test/v1"},
      {ProviderKind::openai, std::nullopt, "http://openai.test/v1"},
      {ProviderKind::openai, " http://proxy.test/v1/chat/completions/ ", "http://proxy.test/v1"},
      {ProviderKind::custom, "http://127.0.0.1:11434/v1/", "http://127.0.0.1:11434/v1"},
  };
  for (const auto& c : chat) {
    const auto provider = make(c.kind, c.baseURL);
    const auto* completions = dynamic_cast<const OpenAIProvider*>(provider.get());
    ASSERT_NE(completions, nullptr);
    EXPECT_EQ(completions->baseURL(), c.expected) << rawValue(c.kind);
    EXPECT_EQ(completions->model(), "m");
    // The factory leaves the limits of the client at their defaults.
    EXPECT_EQ(completions->signsOfLifeTimeout, 10.0);
    EXPECT_EQ(completions->maxTokens, 16384);
  }
}

TEST(ProviderFactory, RefusesACustomEndpointWithoutBaseURLRatherThanSendItsKeyElsewhere) {
  const auto session = std::make_shared<HTTPClient>();
  // The last entry looks filled but normalises to nothing: blanks, end slash and the suffix
  // "/chat/completions" are all removed. The check for an empty base therefore has to come after
  // normalising.
  const std::optional<std::string> baseURLs[] = {std::nullopt, "", "  /chat/completions/ "};
  for (const std::optional<std::string>& baseURL : baseURLs) {
    EXPECT_THROW(ProviderFactory::make(ProviderConfig{ProviderKind::custom, "m", baseURL, "secret-key"}, session),
                 ProviderFactoryError);
  }
  try {
    ProviderFactory::make(ProviderConfig{ProviderKind::custom, "m", std::nullopt, "secret-key"}, session);
  } catch (const ProviderFactoryError& error) {
    // Comparing the whole text also shows that the key is not part of the message.
    EXPECT_STREQ(error.what(), "a custom provider needs a base URL");
  }
}

}  // namespace
}  // namespace tw
