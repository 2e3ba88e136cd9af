// A whole analysis from the app's request, through the real provider
// settings and Chat Completions client, against a loopback stand-in of a
// custom endpoint.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "App/Analysis/AIAnalysisStart.hpp"
#include "App/Analysis/AIAnalysisStartRig.hpp"
#include "App/Flow/AIAnalysisPreflight.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "Support/MemoryKeyring.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/StandInServer.hpp"

namespace tw {
namespace {

using nlohmann::json;
using AIAnalysisOverHTTPTest = testing::AIAnalysisStartTest;

TEST_F(AIAnalysisOverHTTPTest, ARequestRunsOverTheCustomEndpointAndOpensThePlan) {
  // Every request gets the same answer: one propose_groups call with an empty group list, enough
  // for the run to end with a plan. The arguments are dumped to a string first because Chat
  // Completions carries them as JSON text inside the JSON.
  testing::StandInServer server([](const httplib::Request&, httplib::Response& response) {
    const json call = {{"id", "call_1"},
                       {"type", "function"},
                       {"function", {{"name", "propose_groups"}, {"arguments", json{{"groups", json::array()}}.dump()}}}};
    const json choice = {{"message", {{"content", nullptr}, {"tool_calls", json::array({call})}}},
                         {"finish_reason", "tool_calls"}};
    response.set_content(json{{"choices", json::array({choice})}}.dump(), "application/json");
  });
  // One keyring is shared by the settings edited here and by those the callbacks below build
  // afresh on each call, so the key stored here is the one the run sends.
  auto keyring = std::make_shared<testing::MemoryKeyring>();
  ProviderSettings custom(preferences, keyring);
  custom.setActiveKind(ProviderKind::custom);
  // The base URL ends in /v1 and the client adds the rest of the path, as the recorded target
  // below shows.
  custom.setCustomBaseURL(server.origin() + "/v1");
  custom.setModel("stand-in-model", ProviderKind::custom);
  ASSERT_TRUE(KeychainStore::setAPIKey("sk-loopback", ProviderKind::custom,
                                       std::string(KeychainStore::defaultService), *keyring));

  VizFlowEnvironment env = environment();
  env.providerReadiness = [this, keyring] { return ProviderSettings(preferences, keyring).activeReadiness(); };
  // Without this callback consent is read from the provider settings, so the model sees what
  // setAIConsentForActiveProvider stores below.
  env.hasAIConsent = nullptr;
  env.makeProvider = [this, keyring](std::optional<AIReasoningEffort> effort) {
    return ProviderSettings(preferences, keyring).makeActiveProvider(effort, std::make_shared<const HTTPClient>());
  };
  env.runAgent = nullptr;  // the engine's own agentic run
  model = std::make_unique<VizFlowModel>(env);
  testing::settleKeyring();
  scanToReady();
  ASSERT_TRUE(model->providerConfigured());

  // Consent is asked first, named after the endpoint's host.
  requestAIAnalysis(*model, volume);
  ASSERT_NE(model->analysisPreflight(), nullptr);
  EXPECT_EQ(model->analysisPreflight()->consentRecipient, std::optional<std::string>("127.0.0.1"));
  EXPECT_FALSE(model->analysisPreflight()->initialEffort.has_value());
  EXPECT_TRUE(server.requests().empty());
  // No view is there to close the question, so the test clears it before asking again.
  model->setAnalysisPreflight(nullptr);

  // With consent stored and no effort to ask for, the second request has no question left and goes
  // straight to the run.
  ASSERT_TRUE(custom.setAIConsentForActiveProvider(true));
  requestAIAnalysis(*model, volume);
  ASSERT_TRUE(testing::pumpUntil([&] { return model->resultsSession() != nullptr; }))
      << model->analyzeError().value_or("");
  EXPECT_EQ(model->resultsSession()->scanRoot(), volume);
  EXPECT_FALSE(model->analyzeError().has_value());

  // This must stop the test when it fails, since front() on an empty list is undefined.
  ASSERT_FALSE(server.requests().empty());
  const testing::RecordedRequest first = server.requests().front();
  EXPECT_EQ(first.target, "/v1/chat/completions");
  EXPECT_EQ(first.header("Authorization"), "Bearer sk-loopback");
  EXPECT_EQ(json::parse(first.body).at("model"), "stand-in-model");
}

}  // namespace
}  // namespace tw
