#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/Analysis/AIAnalysisStart.hpp"
#include "App/Analysis/AIAnalysisStartRig.hpp"
#include "App/Analysis/VizAIAnalyzeButton.hpp"
#include "App/Flow/AIAnalysisPreflight.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Support/SettingsTab.hpp"

namespace tw {
namespace {

using testing::AIAnalysisStartTest;
using Effort = std::optional<AIReasoningEffort>;

constexpr AIReasoningEffort kStored = AIReasoningEffort::medium;

// S (the provider takes an effort), A (always use it), C (consent given)
// decide between starting at once and asking; what is asked starts at the
// stored effort, not the default.
TEST_F(AIAnalysisStartTest, TheDecisionTableStartsOrAsks) {
  readyModel();
  struct Case {
    bool s, a, c;
    bool starts;
    Effort runEffort;          // when it starts
    Effort initialEffort;      // when it asks
    std::optional<std::string> recipient;
  };
  const std::vector<Case> cases = {
      {true, true, true, true, kStored, {}, {}},
      {true, true, false, false, {}, {}, "OpenAI"},
      {true, false, true, false, {}, kStored, {}},
      {true, false, false, false, {}, kStored, "OpenAI"},
      {false, true, true, true, std::nullopt, {}, {}},
      {false, false, true, true, std::nullopt, {}, {}},
      {false, true, false, false, {}, {}, "Anthropic"},
      {false, false, false, false, {}, {}, "Anthropic"},
  };
  settings().setAIReasoningEffort(kStored);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "S=" << c.s << " A=" << c.a << " C=" << c.c);
    chooseProvider(c.s);
    settings().setAlwaysUseAIReasoningEffort(c.a);
    settings().setAIConsentForActiveProvider(c.c);
    model->setAnalysisPreflight(nullptr);
    const size_t before = runs();

    requestAIAnalysis(*model, volume);
    if (c.starts) {
      EXPECT_EQ(model->analysisPreflight(), nullptr);
      ASSERT_TRUE(settled());
      ASSERT_EQ(runs(), before + 1);
      EXPECT_EQ(runEfforts().back(), c.runEffort);
    } else {
      ASSERT_NE(model->analysisPreflight(), nullptr);
      EXPECT_EQ(*model->analysisPreflight(), (AIAnalysisPreflight{volume, c.initialEffort, c.recipient}));
      EXPECT_FALSE(model->analyzeStatus().has_value()) << "nothing runs while the sheet asks";
      EXPECT_EQ(runs(), before);
    }
  }
}

// No provider, a run in flight, or a snapshot that is not this root's:
// the request does nothing and says nothing.
TEST_F(AIAnalysisStartTest, GatesMakeTheRequestDoNothing) {
  readyModel();
  chooseProvider(false);  // consent missing: a passed gate would ask

  providerConfigured = false;
  refreshProvider();
  requestAIAnalysis(*model, volume);
  EXPECT_EQ(model->analysisPreflight(), nullptr);
  providerConfigured = true;
  refreshProvider();

  requestAIAnalysis(*model, scratch / "elsewhere");
  EXPECT_EQ(model->analysisPreflight(), nullptr);

  settings().setAIConsentForActiveProvider(true);
  blockingAgent();
  requestAIAnalysis(*model, volume);
  ASSERT_TRUE(model->analyzeStatus().has_value());
  ASSERT_TRUE(testing::pumpUntil([&] { return runs() == 1; }));
  settings().setAIConsentForActiveProvider(false);
  requestAIAnalysis(*model, volume);
  startAIAnalysis(*model, volume, std::nullopt);
  EXPECT_EQ(model->analysisPreflight(), nullptr);
  model->cancelAnalyzeWork();
  ASSERT_TRUE(settled());

  EXPECT_EQ(runs(), 1u);
  EXPECT_FALSE(model->analyzeError().has_value()) << "a stopped run shows no alert";
  EXPECT_TRUE(posted.empty());
}

// How each error of a run reaches the alert.
TEST(AIAnalysisErrorMessage, EachErrorHasItsLineOrNone) {
  struct Case {
    VizAnalyzeError error;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {VizAnalyzeError::noProvider(), "Set up a provider in Settings first."},
      {VizAnalyzeError::noSnapshot(), "No snapshot for this scan \u2014 scan again to analyze."},
      {VizAnalyzeError::failed("The model refused."), "The model refused."},
      {VizAnalyzeError::noConsent(), std::nullopt},
      {VizAnalyzeError::busy(), std::nullopt},
      {VizAnalyzeError::cancelled(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(analyzeErrorMessage(c.error), c.line) << c.error.what();
}

// The same mapping through real runs: a failing agent, a provider gone
// since the status was read, a snapshot file gone since it landed.
TEST_F(AIAnalysisStartTest, FailedRunsSetTheAlertLine) {
  readyModel();
  chooseProvider(false);
  settings().setAIConsentForActiveProvider(true);

  agent = [](const GroupProposalService&, const Sink&, std::stop_token) -> CleanupPlan {
    throw std::runtime_error("The model refused.");
  };
  startAIAnalysis(*model, volume, std::nullopt);
  ASSERT_TRUE(settled());
  EXPECT_EQ(model->analyzeError(), std::optional<std::string>("The model refused."));

  // The provider went since its status was read, which still says yes: the
  // run finds none.
  providerMade = false;
  startAIAnalysis(*model, volume, std::nullopt);
  ASSERT_TRUE(settled());
  EXPECT_EQ(model->analyzeError(), std::optional<std::string>("Set up a provider in Settings first."));
  providerMade = true;

  std::filesystem::remove(scratch / "data/Tarnwick/snapshot.sqlite");
  startAIAnalysis(*model, volume, std::nullopt);
  EXPECT_EQ(model->analyzeError(),
            std::optional<std::string>("No snapshot for this scan \u2014 scan again to analyze."));
  EXPECT_EQ(runs(), 1u);
}

// A run that succeeds opens its plan on the map.
TEST_F(AIAnalysisStartTest, ASuccessfulRunOpensItsPlan) {
  plant("logs/a.log", 4000, 1'700'000'000);
  readyModel();
  chooseProvider(false);
  settings().setAIConsentForActiveProvider(true);
  agent = [&](const GroupProposalService&, const Sink&, std::stop_token) {
    return testing::planOver({volume + "/logs/a.log"}, 4000);
  };
  requestAIAnalysis(*model, volume);
  ASSERT_TRUE(testing::pumpUntil([&] { return model->resultsSession() != nullptr; }));
  EXPECT_EQ(model->resultsSession()->scanRoot(), volume);
  EXPECT_FALSE(model->analyzeError().has_value());
}

// Consent withdrawn in the settings after the sheet asked only for the
// effort: the run refuses, and the consent question comes up instead of
// an alert.
TEST_F(AIAnalysisStartTest, ConsentWithdrawnBeforeTheStartAsksAgain) {
  readyModel();
  chooseProvider(true);
  settings().setAlwaysUseAIReasoningEffort(false);
  settings().setAIConsentForActiveProvider(true);
  requestAIAnalysis(*model, volume);
  ASSERT_NE(model->analysisPreflight(), nullptr);
  ASSERT_FALSE(model->analysisPreflight()->consentRecipient.has_value());
  model->setAnalysisPreflight(nullptr);

  settings().setAIConsentForActiveProvider(false);
  startAIAnalysis(*model, volume, AIReasoningEffort::max);
  ASSERT_TRUE(settled());
  ASSERT_NE(model->analysisPreflight(), nullptr);
  EXPECT_EQ(model->analysisPreflight()->consentRecipient, std::optional<std::string>("OpenAI"));
  EXPECT_FALSE(model->analyzeError().has_value());
  EXPECT_EQ(runs(), 0u);
}

// A custom endpoint whose consent cannot be stored (no host to name) is
// not asked about, which would never end: the provider settings open.
TEST_F(AIAnalysisStartTest, AProviderWithoutAConsentKeyOpensTheProviderSettings) {
  readyModel();
  for (const std::optional<std::string>& baseURL : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    SCOPED_TRACE(baseURL.value_or("(none)"));
    settings().setActiveKind(ProviderKind::custom);
    settings().setCustomBaseURL(baseURL);
    SettingsTabRequest::pending.reset();
    posted.clear();

    requestAIAnalysis(*model, volume);
    EXPECT_EQ(model->analysisPreflight(), nullptr);
    EXPECT_FALSE(model->analyzeStatus().has_value());
    EXPECT_EQ(SettingsTabRequest::pending, std::optional<SettingsTab>(SettingsTab::provider));
    EXPECT_EQ(posted, (std::vector<std::pair<std::string, std::string>>{{"twShowSettingsTab", "provider"}}));
  }
  SettingsTabRequest::pending.reset();
  EXPECT_EQ(runs(), 0u);
}

// A provider whose key lies behind the keyring's lock stays available: the
// button and the menu's entry can start, and a start asks the keyring to
// unlock it, off the main thread. A dismissed prompt
// leaves it locked and the alert says so in the keyring's words; once
// unlocked, the same request goes on to the run.
TEST_F(AIAnalysisStartTest, ALockedKeyringIsUnlockedOnRequestBeforeTheRun) {
  readyModel();
  chooseProvider(false);
  settings().setAIConsentForActiveProvider(true);
  providerConfigured = false;
  providerLocked = true;
  refreshProvider();
  ASSERT_TRUE(model->providerLocked());
  EXPECT_FALSE(model->providerConfigured());
  EXPECT_TRUE(model->canAnalyze(volume)) << "the menu's AI Analysis and the button follow canAnalyze";
  const VizAIAnalyzeButton::Appearance locked =
      VizAIAnalyzeButton::appearanceFor(VizAIAnalyzeButton::inputsOf(*model, volume), volume);
  EXPECT_TRUE(locked.enabled);
  EXPECT_EQ(locked.title, QStringLiteral("AI analysis"));
  EXPECT_EQ(locked.tooltip, QStringLiteral("Your keyring is locked \u2014 click to unlock it and analyze."));

  unlockDismissed = true;
  requestAIAnalysis(*model, volume);
  ASSERT_TRUE(testing::pumpUntil([&] { return model->analyzeError().has_value(); }));
  EXPECT_EQ(*model->analyzeError(), "The default keyring is locked; unlock it and try again.");
  EXPECT_TRUE(model->providerLocked());
  EXPECT_EQ(runs(), 0u);

  model->setAnalyzeError(std::nullopt);
  unlockDismissed = false;
  requestAIAnalysis(*model, volume);
  ASSERT_TRUE(testing::pumpUntil([&] { return runs() == 1; }));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(model->providerConfigured());
  EXPECT_FALSE(model->providerLocked());
  EXPECT_FALSE(model->analyzeError().has_value());
  ASSERT_EQ(unlockThreads.size(), 2u);
  for (const std::thread::id thread : unlockThreads) EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace tw
