/*
 * Drives the ledger's row of action chips against a flow model that has really scanned a small
 * planted volume. The fixture plants the files and supplies request callbacks that only write down
 * what was asked, so a click on an analysis or search chip can be told apart from a run the test
 * starts itself through the model. Two tests build the row alone and follow its titles and clicks
 * as the model moves between files, a running analysis, an open plan and a hidden one. The last
 * builds the whole map screen and follows the row, the analysis feed and the provider offer
 * through one run. In each test the scan comes first, since the row, the runs and the screen all
 * work on its result.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "App/Analysis/VizAIAnalyzeButton.hpp"
#include "App/Analysis/VizAIOfferPanel.hpp"
#include "App/Analysis/VizAnalysisFeed.hpp"
#include "App/Flow/FlowRunsRig.hpp"
#include "App/Map/Ledger/VizLedgerOutline.hpp"
#include "App/Map/Ledger/VizLedgerStageActions.hpp"
#include "App/Map/Ledger/VizLedgerView.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Scenes/SceneRegistry.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/StageTestRenderer.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/VizOpacityTransition.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::pumpUntil;

class VizLedgerStageActionsTest : public testing::FlowRunsTest {
 public:
  VizLedgerStageActionsTest() {
    plant("logs/a.log", 4000, 1'700'000'000);
    // Two copies large enough for the duplicate finder.
    plant("a/p.bin", 1'258'291, 1'600'000'000);
    plant("b/q.bin", 1'258'291, 1'700'000'000);
  }

  // Scans, runs an analysis that plans one group and opens its plan.
  void openAnalysisPlan() {
    // The agent has to be in place before analyze() starts the run. The lambda holds no locals, so
    // it can stay installed after this method returns; it also replaces a blocking agent left by
    // an earlier step.
    agent = [&](const GroupProposalService&, const Sink&, std::stop_token) {
      return testing::planOver({volume + "/logs/a.log"}, 4000);
    };
    const VizRunOutcome outcome = analyze();
    // A failed assertion leaves only this method: the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(outcome.ok());
    ASSERT_TRUE(enter(*outcome.url));
  }

  // Stands in for the real starts, so a click leaves one line such as "analysis " plus the root
  // and begins no run. The callbacks write to the fixture, which must outlive the row they are
  // given to.
  VizLedgerStageActions::Requests recording() {
    VizLedgerStageActions::Requests requests;
    requests.analysis = [this](VizFlowModel&, const std::string& root) { asked.push_back("analysis " + root); };
    requests.duplicates = [this](VizFlowModel&, const std::string& root) { asked.push_back("duplicates " + root); };
    return requests;
  }

  // Requests in the order they came. Tests clear it between steps because they compare the whole
  // list.
  std::vector<std::string> asked;
};

TEST_F(VizLedgerStageActionsTest, ChipsFollowTheModeTheRunAndTheHiddenPlan) {
  scanToReady();
  refreshProvider();
  // This one row lives through all the steps below, so every change of titles comes from the row
  // following the model, not from being built anew.
  VizLedgerStageActions row(*model, volume, recording());
  auto titles = [&] { return row.shownTitles(); };
  EXPECT_EQ(titles(), (QStringList{"New Scan", "AI analysis", "Find Duplicates"}));
  EXPECT_EQ(row.newScanChip()->tint(), vizAccentBlue());
  EXPECT_EQ(row.duplicatesChip()->tint(), VizAIAnalyzeButton::systemTeal());
  EXPECT_EQ(row.duplicatesChip()->icon(), "doc.on.doc");
  EXPECT_EQ(row.duplicatesChip()->toolTip(), QString::fromUtf8(VizLedgerStageActions::kDuplicatesTooltip));

  blockingAgent();
  std::optional<VizRunOutcome> running;
  // The titles are read right after this call, with no turn of the event loop between, so the row
  // must change as soon as the run starts.
  model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { running = answer; });
  EXPECT_EQ(titles(), (QStringList{"New Scan", "Stop analysis"})) << "nothing else starts while a run is in flight";
  model->cancelAnalyzeWork();
  // The callback writes to a local, and the next analysis must not meet this one still in flight,
  // so the cancelled run is awaited first.
  ASSERT_TRUE(pumpUntil([&] { return running.has_value(); }));

  openAnalysisPlan();
  EXPECT_EQ(titles(), (QStringList{"Back to Files", "New Scan", "Fresh analysis", "Find Duplicates"}))
      << "no strategy chip without a duplicate review";

  // Leaving the plan hides it without dropping it: the AI chip now offers to show it again, and a
  // separate chip at the end takes over the fresh analysis.
  model->exitResults();
  EXPECT_EQ(titles(), (QStringList{"New Scan", "Show cleanup plan", "Find Duplicates", "Fresh analysis"}));
  EXPECT_EQ(row.freshChip()->tint(), VizAIAnalyzeButton::systemGreen());
  EXPECT_EQ(row.freshChip()->toolTip(), QString::fromUtf8(VizLedgerStageActions::kFreshTooltip));
  // Without a provider the fresh analysis goes, but the finished plan can still be shown.
  providerConfigured = false;
  refreshProvider();
  EXPECT_EQ(titles(), (QStringList{"New Scan", "Show cleanup plan", "Find Duplicates"}));

  const VizRunOutcome search = findDuplicates();
  ASSERT_TRUE(search.ok());
  ASSERT_TRUE(enter(*search.url));
  ASSERT_NE(model->duplicateReview(), nullptr);
  // The provider is still off here, yet the row over an open plan lists "Fresh analysis"; it was
  // the files-mode row that dropped it.
  EXPECT_EQ(titles(), (QStringList{"Back to Files", "New Scan", "Fresh analysis", "Find Duplicates",
                                   "Keep the original"}));
  ASSERT_NE(row.strategyChip(), nullptr);
  EXPECT_FALSE(row.strategyChip()->tint().has_value());
  EXPECT_EQ(row.strategyChip()->icon(), "checkmark.circle");
  EXPECT_EQ(row.strategyChip()->toolTip(), QString::fromUtf8(VizLedgerStageActions::kStrategyTooltip));
  apply(DuplicateReclaimStrategy::newest, false, false);
  EXPECT_TRUE(titles().contains("Keep the newest copy")) << titles().join(", ").toStdString();
  EXPECT_FALSE(titles().contains("Keep the original"));
  // No chip was clicked, so the runs above, started through the model, must have left nothing
  // here.
  EXPECT_TRUE(asked.empty());
}

TEST_F(VizLedgerStageActionsTest, ClicksAskTheModelOrStartARunOnlyWhileTheyStillMayRun) {
  scanToReady();
  refreshProvider();
  VizLedgerStageActions row(*model, volume, recording());
  // This request is recorded before click() returns, unlike the duplicate search below.
  row.aiButton()->click();
  EXPECT_EQ(asked, std::vector<std::string>{"analysis " + volume});

  // The duplicate search starts on the next turn of the event loop...
  asked.clear();
  row.duplicatesChip()->click();
  EXPECT_TRUE(asked.empty());
  ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }));
  EXPECT_EQ(asked, std::vector<std::string>{"duplicates " + volume});
  // ...and not at all once a run has started meanwhile.
  asked.clear();
  blockingAgent();
  std::optional<VizRunOutcome> running;
  model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { running = answer; });
  row.duplicatesChip()->click();
  // A request that must not come cannot be waited for, so the loop gets a short while in which a
  // deferred one would have arrived.
  testing::pumpFor(30);
  EXPECT_TRUE(asked.empty());
  model->cancelAnalyzeWork();
  ASSERT_TRUE(pumpUntil([&] { return running.has_value(); }));

  openAnalysisPlan();
  // Holding the session lets the later comparison prove that the very same plan returns, not an
  // equal one made again.
  const std::shared_ptr<VizResultsSession> plan = model->resultsSession();
  row.aiButton()->click();
  EXPECT_EQ(asked, std::vector<std::string>{"analysis " + volume}) << "over an open plan: a fresh analysis";

  asked.clear();
  row.backChip()->click();
  EXPECT_EQ(model->resultsSession(), nullptr);
  row.freshChip()->click();
  EXPECT_EQ(asked, std::vector<std::string>{"analysis " + volume});
  asked.clear();
  // The same button has now played three parts: an analysis with no plan, a fresh one over an open
  // plan, and here the way back to a hidden plan, which asks for nothing.
  row.aiButton()->click();
  EXPECT_EQ(model->resultsSession(), plan) << "the hidden plan comes back";
  EXPECT_TRUE(asked.empty());

  const VizRunOutcome search = findDuplicates();
  ASSERT_TRUE(search.ok());
  ASSERT_TRUE(enter(*search.url));
  ASSERT_NE(row.strategyChip(), nullptr);
  row.strategyChip()->click();
  EXPECT_TRUE(model->duplicateChooserOpen());

  // Comes last because it leaves the map for the start screen, here even with a plan and the
  // chooser open.
  row.newScanChip()->click();
  EXPECT_EQ(model->phase().kind(), VizPhase::Kind::choose);
}

// The map screen puts the row in the ledger, the feed under the outline
// and the offer over the map while it applies.
TEST_F(VizLedgerStageActionsTest, TheMapScreenCarriesTheRowTheLiveFeedAndTheOffer) {
  // Set before the scan, so that the map opens with no provider and the offer applies.
  providerConfigured = false;
  scanToReady();
  // The screen keeps a pointer to this, so it is declared first and destroyed after the screen.
  VizDebug debug{std::make_shared<platform::Preferences>(scratch / "config/debug.json")};
  // The real scenes only for pictures; otherwise nothing is drawn.
  const char* shots = std::getenv("TW_SCREENSHOT_DIR");
  VizRendererFactories scenes;
  if (shots) registerScenes(scenes);
  for (VizSceneID scene : {VizSceneID::sandburst, VizSceneID::treemap, VizSceneID::radial}) {
    if (shots) break;
    scenes.set(scene, [](const VizMetalContext&) {
      return std::make_unique<testing::StageTestRenderer>(std::make_shared<std::vector<std::string>>());
    });
  }
  VizSceneScreen::Options options;
  options.factories = scenes;
  options.debug = &debug;
  options.requestAnalysis = [&](const std::string& root) { asked.push_back("analysis " + root); };
  auto screen = std::make_unique<VizSceneScreen>(model->cachedRoot(volume), *model, nullptr, std::move(options));
  screen->resize(1200, 760);
  ASSERT_TRUE(testing::showExposed(*screen));
  auto shoot = [&](const char* name) {
    if (!shots) return;
    pumpUntil([&] { return screen->curtain()->isHidden(); });
    testing::pumpFor(100);
    screen->grab().save(QString::fromLocal8Bit(shots) + "/" + name);
  };

  VizLedgerView* ledger = screen->ledger();
  ASSERT_NE(ledger, nullptr);
  auto* row = qobject_cast<VizLedgerStageActions*>(ledger->stageActions());
  ASSERT_NE(row, nullptr);
  auto* offer = screen->findChild<VizAIOfferPanel*>();
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->isVisible()) << "no provider after a scan";
  shoot("map-offer.png");
  offer->notNowButton()->click();
  // The transition turns at once while the widget stays visible until the fade ends, hence one
  // immediate check and one that waits.
  EXPECT_FALSE(VizOpacityTransition::of(*offer).presented()) << "it fades out";
  EXPECT_TRUE(pumpUntil([&] { return !offer->isVisible(); }));

  providerConfigured = true;
  refreshProvider();
  auto* feed = ledger->findChild<VizAnalysisFeed*>();
  ASSERT_NE(feed, nullptr);
  EXPECT_EQ(ledger->outline()->maximumHeight(), QWIDGETSIZE_MAX);
  row->aiButton()->click();
  EXPECT_EQ(asked, std::vector<std::string>{"analysis " + volume}) << "the screen's road into a run";

  // A run in flight: the feed shows under the capped outline, and the
  // offer stays hidden even when offered.
  std::atomic<bool> finish{false};
  // The agent works off the test's thread, so the flag is atomic. It ignores its stop token: only
  // the flag lets it return its plan.
  agent = [&](const GroupProposalService&, const Sink&, std::stop_token) {
    while (!finish.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return testing::planOver({volume + "/logs/a.log"}, 4000);
  };
  std::optional<VizRunOutcome> outcome;
  model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { outcome = answer; });
  model->setAIOfferVisible(true);
  EXPECT_FALSE(offer->isVisible());
  EXPECT_EQ(feed->form(), VizAnalysisFeed::Form::live);
  EXPECT_LT(ledger->outline()->maximumHeight(), QWIDGETSIZE_MAX) << "the outline stops at its rows";
  // The sink appears once the agent is under way, so events can be sent only after this wait.
  ASSERT_TRUE(pumpUntil([&] { return currentSink() != nullptr; }));
  const Sink events = currentSink();
  events(ToolCallEvent{"inventory_deep", "{}"});
  // The raw string pieces join into JSON: for a volume /v the argument reads {"under":"/v/logs"}.
  events(ToolCallEvent{"dirs", R"({"under":")" + volume + R"(/logs"})"});
  events(AssistantTextEvent{"The logs folder holds two copies of the same rotated log; the older one can go."});
  events(ToolCallEvent{"top", R"({"under":")" + volume + R"("})"});
  // More lines than fit: the older ones fade out below.
  for (const char* folder : {"a", "b", "logs", "a", "b", "logs", "a", "b"})
    events(ToolCallEvent{"ls", R"({"path":")" + volume + "/" + folder + R"("})"});
  // Three tool calls and one text above, plus eight "ls" calls, make 12: repeated folders get rows
  // of their own.
  ASSERT_TRUE(pumpUntil([&] { return feed->shownRows().size() == 12; }));
  EXPECT_TRUE(feed->isVisible());
  EXPECT_GE(feed->height(), VizAnalysisFeed::kMinHeight);
  const QRect outlineBox = ledger->outline()->geometry();
  const QRect feedBox(feed->mapTo(ledger, QPoint(0, 0)), feed->size());
  // Both edges are in the ledger's coordinates. With the outline's bottom at 300, the feed's top
  // must come before 340.
  EXPECT_LT(feedBox.top() - ledger->outline()->mapTo(ledger, QPoint(0, outlineBox.height())).y(), 40)
      << "the feed sits right under the outline's rows";
  shoot("map-feed-live.png");

  finish = true;
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(feed->form(), VizAnalysisFeed::Form::collapsed);
  EXPECT_EQ(ledger->outline()->maximumHeight(), QWIDGETSIZE_MAX);
  model->setAIOfferVisible(false);

  // "Back to Files" from the results-mode row: the row it sits in is
  // replaced by the files-mode one without pulling the chip from under
  // its own click.
  ASSERT_TRUE(outcome->ok());
  ASSERT_TRUE(enter(*outcome->url));
  ASSERT_TRUE(ledger->resultsMode());
  feed->button()->click();
  shoot("map-feed-review.png");
  // Entering the plan changed the ledger's mode, so the row is fetched again, while the feed found
  // earlier is still in use.
  auto* resultsRow = qobject_cast<VizLedgerStageActions*>(ledger->stageActions());
  ASSERT_NE(resultsRow, nullptr);
  ASSERT_FALSE(resultsRow->backChip()->isHidden());
  resultsRow->backChip()->click();
  EXPECT_TRUE(testing::pumpUntil([&] { return !ledger->resultsMode(); }));
  EXPECT_NE(ledger->stageActions(), nullptr);
  // Only addresses are compared, as the old row may already be gone.
  EXPECT_NE(ledger->stageActions(), resultsRow);
}

}  // namespace
}  // namespace tw
