#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Analysis/AIAnalysisPreflightView.hpp"
#include "App/Analysis/AIAnalysisStart.hpp"
#include "App/Analysis/AIAnalysisStartRig.hpp"
#include "App/Flow/AIAnalysisPreflight.hpp"
#include "App/Flow/VizMenuCommand.hpp"
#include "App/Flow/VizStageMenuCommands.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Widgets/AIReasoningEffortSlider.hpp"

namespace tw {
namespace {

// The map screen over a scanned model with real provider settings. The
// screen is never shown, so its stage builds no renderer.
class VizSceneScreenPreflightTest : public testing::AIAnalysisStartTest {
 public:
  void SetUp() override {
    readyModel();
    VizSceneScreen::Options options;
    options.factories = VizRendererFactories{};
    options.debug = &debug;
    screen = std::make_unique<VizSceneScreen>(model->phase().root(), *model, nullptr, std::move(options));
  }
  void TearDown() override { screen.reset(); }

  AIAnalysisPreflightView* sheetView() const {
    QDialog* sheet = screen->preflightSheet();
    return sheet ? sheet->findChild<AIAnalysisPreflightView*>() : nullptr;
  }
  size_t providerChanges() const {
    size_t count = 0;
    for (const auto& [name, object] : posted) count += name == "twProviderChanged" ? 1 : 0;
    return count;
  }

  VizDebug debug{std::make_shared<platform::Preferences>(scratch / "config/debug.json")};
  std::unique_ptr<VizSceneScreen> screen;
};

// The sheet shows while the preflight is set, built from it; Cancel, or
// closing the sheet another way, clears the preflight and starts nothing.
TEST_F(VizSceneScreenPreflightTest, TheSheetFollowsThePreflightAndClosingItStartsNothing) {
  EXPECT_EQ(screen->preflightSheet(), nullptr);
  const auto closes = std::vector<std::function<void(QDialog&, AIAnalysisPreflightView&)>>{
      [](QDialog&, AIAnalysisPreflightView& view) { view.cancelButton().click(); },
      [](QDialog& sheet, AIAnalysisPreflightView&) { sheet.reject(); },
      [](QDialog& sheet, AIAnalysisPreflightView&) { sheet.close(); },
  };
  for (size_t i = 0; i < closes.size(); ++i) {
    SCOPED_TRACE(i);
    model->setAnalysisPreflight(std::make_shared<const AIAnalysisPreflight>(
        AIAnalysisPreflight{volume, AIReasoningEffort::low, std::string("OpenAI")}));
    ASSERT_NE(screen->preflightSheet(), nullptr);
    EXPECT_TRUE(screen->preflightSheet()->isVisible());
    EXPECT_EQ(screen->preflightSheet()->windowModality(), Qt::WindowModal);
    AIAnalysisPreflightView* view = sheetView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->asksEffort());
    EXPECT_EQ(view->effort(), AIReasoningEffort::low);
    EXPECT_EQ(view->recipient(), std::optional<QString>(QStringLiteral("OpenAI")));

    closes[i](*screen->preflightSheet(), *view);
    EXPECT_EQ(model->analysisPreflight(), nullptr);
    EXPECT_TRUE(testing::pumpUntil([&] { return screen->preflightSheet() == nullptr; }));
  }
  // Without an effort asked, the sheet's slider would start at high.
  model->setAnalysisPreflight(
      std::make_shared<const AIAnalysisPreflight>(AIAnalysisPreflight{volume, std::nullopt, std::string("OpenAI")}));
  ASSERT_NE(sheetView(), nullptr);
  EXPECT_FALSE(sheetView()->asksEffort());
  EXPECT_EQ(sheetView()->effort(), AIReasoningEffort::high);
  model->setAnalysisPreflight(nullptr);
  EXPECT_EQ(screen->preflightSheet(), nullptr);

  EXPECT_EQ(runs(), 0u);
  EXPECT_FALSE(settings().hasAIConsentForActiveProvider());
}

// Consent asked alone (the provider takes an effort, always-use on):
// confirming stores it once, tells the provider observers once and runs
// at the stored effort; the next request starts at once.
TEST_F(VizSceneScreenPreflightTest, ConfirmedConsentIsStoredOnceAndRemembered) {
  chooseProvider(true);
  settings().setAIReasoningEffort(AIReasoningEffort::low);
  settings().setAlwaysUseAIReasoningEffort(true);
  screen->menuCommands().run(VizMenuCommand::analyze);
  ASSERT_NE(sheetView(), nullptr);
  EXPECT_EQ(sheetView()->startButton().text(), QStringLiteral("Send to OpenAI"));
  EXPECT_EQ(screen->preflightSheet()->width(), AIAnalysisPreflightView::kWidth);

  sheetView()->startButton().click();
  EXPECT_EQ(model->analysisPreflight(), nullptr);
  EXPECT_TRUE(settings().hasAIConsentForActiveProvider());
  EXPECT_EQ(providerChanges(), 1u);
  ASSERT_TRUE(settled());
  ASSERT_EQ(runEfforts(), (std::vector<std::optional<AIReasoningEffort>>{AIReasoningEffort::low}));
  // A second confirmation finds no preflight and does nothing.
  screen->confirmPreflight(std::nullopt, false);
  EXPECT_EQ(runs(), 1u);

  screen->menuCommands().run(VizMenuCommand::analyze);
  EXPECT_EQ(model->analysisPreflight(), nullptr) << "consent is remembered";
  ASSERT_TRUE(settled());
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(providerChanges(), 1u);
}

// The effort chosen on the sheet, and the always-use choice, are stored
// before the run, which is made at that effort; with always-use on the
// next request asks nothing.
TEST_F(VizSceneScreenPreflightTest, TheChosenEffortIsStoredAndReachesTheRun) {
  chooseProvider(true);
  settings().setAIReasoningEffort(AIReasoningEffort::medium);
  settings().setAlwaysUseAIReasoningEffort(false);
  settings().setAIConsentForActiveProvider(true);
  requestAIAnalysis(*model, volume);
  AIAnalysisPreflightView* view = sheetView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->startButton().text(), QStringLiteral("Start Analysis"));
  EXPECT_EQ(view->slider()->effort(), AIReasoningEffort::medium) << "starts at the stored effort";

  view->slider()->slider().setValue(3);
  view->alwaysUseToggle()->setChecked(true);
  view->startButton().click();
  EXPECT_EQ(settings().aiReasoningEffort(), AIReasoningEffort::max);
  EXPECT_TRUE(settings().alwaysUseAIReasoningEffort());
  EXPECT_EQ(providerChanges(), 0u) << "no consent was asked";
  ASSERT_TRUE(settled());

  requestAIAnalysis(*model, volume);
  EXPECT_EQ(model->analysisPreflight(), nullptr);
  ASSERT_TRUE(settled());
  EXPECT_EQ(runEfforts(), (std::vector<std::optional<AIReasoningEffort>>{AIReasoningEffort::max,
                                                                         AIReasoningEffort::max}));
}

// "Try Again" on the alert goes back through the request, which asks.
TEST_F(VizSceneScreenPreflightTest, TryAgainAsksThroughTheRequest) {
  chooseProvider(false);
  model->setAnalyzeError(std::string("The model refused."));
  QMessageBox* alert = screen->analyzeAlert();
  ASSERT_NE(alert, nullptr);
  for (QAbstractButton* button : alert->buttons()) {
    if (button->text() == QLatin1String("Try Again")) button->click();
  }
  ASSERT_TRUE(testing::pumpUntil([&] { return screen->preflightSheet() != nullptr; }));
  EXPECT_EQ(model->analysisPreflight()->consentRecipient, std::optional<std::string>("Anthropic"));
}

}  // namespace
}  // namespace tw
