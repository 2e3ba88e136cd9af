#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <string>

#include "App/Analysis/VizDuplicateChoicePanel.hpp"
#include "App/Flow/FlowRunsRig.hpp"
#include "App/Flow/VizMenuCommand.hpp"
#include "App/Flow/VizStageMenuCommands.hpp"
#include "App/KeptFrames.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Scenes/SceneRegistry.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::pumpUntil;

constexpr size_t kMiB = 1'048'576;

// A scanned scratch volume with two sets of identical files, and its map
// screen with the app's scenes.
class VizSceneScreenDuplicatesTest : public testing::FlowRunsTest {
 public:
  VizSceneScreenDuplicatesTest() {
    plant("photos/beach.jpg", kMiB + kMiB / 5, 1'600'000'000);
    plant("backup/beach.jpg", kMiB + kMiB / 5, 1'700'000'000);
    plant("photos/hills.jpg", kMiB + kMiB / 2, 1'600'000'000);
    plant("old/hills.jpg", kMiB + kMiB / 2, 1'700'000'000);
  }

  std::unique_ptr<VizSceneScreen> makeScreen() {
    VizSceneScreen::Options options;
    VizRendererFactories scenes;
    registerScenes(scenes);
    options.factories = scenes;
    options.debug = &debug;
    auto screen = std::make_unique<VizSceneScreen>(model->cachedRoot(volume), *model, nullptr, std::move(options));
    screen->resize(1100, 700);
    return screen;
  }

  VizDebug debug{std::make_shared<platform::Preferences>(scratch / "config/debug.json")};
};

// The menu's command takes the real road: the search runs, its plan opens
// and the choice panel shows over it, centred on the scrim, counting the
// plan's sets and starting from the plan's rule. Escape closes it; the
// next opening is a fresh panel with the stored "always" choice; without
// an open plan there is no panel.
TEST_F(VizSceneScreenDuplicatesTest, TheMenuSearchShowsTheChoicePanelOverThePlan) {
  testing::ensureQtApp();
  scanToReady();
  auto screen = makeScreen();
  ASSERT_TRUE(testing::showExposed(*screen));
  EXPECT_EQ(screen->duplicateChooser(), nullptr);

  screen->menuCommands().run(VizMenuCommand::findDuplicates);
  ASSERT_TRUE(model->analyzeStatus().has_value()) << "the menu started the search";
  ASSERT_TRUE(pumpUntil([&] { return screen->duplicateChooser() != nullptr; }));
  VizDuplicateChoicePanel* panel = screen->duplicateChooser();
  ASSERT_NE(model->resultsSession(), nullptr);
  EXPECT_EQ(panel->setCount(), 2);
  EXPECT_EQ(panel->choice(), DuplicateReclaimStrategy::original);
  EXPECT_FALSE(panel->always());
  EXPECT_EQ(panel->review(), model->duplicateReview());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->width(), VizDuplicateChoicePanel::kWidth);
  const QPoint centre = panel->mapTo(screen.get(), panel->rect().center());
  EXPECT_NEAR(centre.x(), 550, 2);
  EXPECT_NEAR(centre.y(), 350, 2);

  testing::pumpFor(100);
  testing::keepTestFrame(screen->grab(), "duplicate-choice-over-map.png");

  screen->stage().coordinator().escapePressed();
  EXPECT_FALSE(model->duplicateChooserOpen());
  EXPECT_EQ(screen->duplicateChooser(), nullptr);
  EXPECT_FALSE(panel->isVisible());

  preferences->setBoolean(kDuplicatesRuleAutoApplyKey, true);
  model->setDuplicateChooserOpen(true);
  VizDuplicateChoicePanel* again = screen->duplicateChooser();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isVisible());
  EXPECT_TRUE(again->always());
  EXPECT_EQ(again->setCount(), 2);
  again->optionRow(DuplicateReclaimStrategy::newest)->click();
  EXPECT_EQ(again->choice(), DuplicateReclaimStrategy::newest);
  testing::keepTestFrame(screen->grab(), "duplicate-choice-newest-always.png");

  model->exitResults();
  EXPECT_EQ(screen->duplicateChooser(), nullptr);
  EXPECT_FALSE(again->isVisible()) << "no panel without an open plan";
}

}  // namespace
}  // namespace tw
