/*
 * Drives the card that offers to set up AI after a scan without a provider, and checks what it
 * leaves in three shared places: the model's offer flag, the stored do-not-offer preference and
 * the static pending settings tab. Showing the card sets the pending tab; hiding or destroying it
 * clears the tab again. The buttons and the toggle change the model and the preference, and a
 * later scan decides from the preference whether to offer again. The last test steps the card's
 * fade with a manual clock.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>

#include <optional>
#include <string>
#include <vector>

#include "App/Analysis/VizAIOfferPanel.hpp"
#include "App/Flow/FlowRunsRig.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Support/SettingsTab.hpp"
#include "App/Widgets/SettingsLink12.hpp"
#include "App/Widgets/VizOpacityTransition.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::pumpUntil;

// A map after a scan with no provider: the offer is up.
class VizAIOfferPanelTest : public testing::FlowRunsTest {
 public:
  VizAIOfferPanelTest() {
    providerConfigured = false;
    // The pending tab is static and outlives a test, so it is cleared before and after each one; a
    // leftover value would make the checks on it pass or fail for the wrong reason.
    SettingsTabRequest::pending.reset();
  }
  ~VizAIOfferPanelTest() override {
    SettingsTabRequest::pending.reset();
    // The opener set by a test captures that test's locals by reference, so it must not stay
    // installed once they are gone.
    SettingsLink12::setOpener({});
  }

  // Three answers matter here: no value means nothing was ever written, while true and false are
  // choices made with the toggle.
  std::optional<bool> doNotOffer() const { return preferences->boolean(VizAIOfferPanel::kDoNotOfferKey); }
};

TEST_F(VizAIOfferPanelTest, SetUpAskForTheProviderTabAndNotNowHidesTheOfferUntilTheNextScan) {
  scanToReady();
  ASSERT_TRUE(model->aiOfferVisible());
  VizAIOfferPanel panel(*model);
  EXPECT_FALSE(SettingsTabRequest::pending.has_value()) << "not on screen yet";
  panel.show();
  EXPECT_EQ(SettingsTabRequest::pending, SettingsTab::provider) << "Settings opened any way lands on the provider";
  EXPECT_EQ(panel.cardRect().width(), VizAIOfferPanel::kCardWidth);

  std::vector<std::pair<QString, QVariant>> posted;
  // The panel is the context object, so the connection ends with it and the lambda can't be called
  // after the panel is destroyed.
  QObject::connect(&AppNotifications::shared(), &AppNotifications::posted, &panel,
                   [&](const QString& name, const QVariant& object) { posted.emplace_back(name, object); });
  std::optional<SettingsTab> pendingAtOpen;
  int opened = 0;
  SettingsLink12::setOpener([&] {
    // Records the tab at the moment settings open. Looking at it after the click would not show
    // whether it was set in time for the settings window to read it.
    pendingAtOpen = SettingsTabRequest::pending;
    ++opened;
  });
  // Showing the panel already set the tab. Clearing it first proves that the click sets it by
  // itself.
  SettingsTabRequest::pending.reset();
  panel.setUpLink()->click();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(pendingAtOpen, SettingsTab::provider);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, QString::fromLatin1(AppNotifications::twShowSettingsTab));
  EXPECT_EQ(posted[0].second.toString(), "provider");
  EXPECT_TRUE(model->aiOfferVisible()) << "the card stays until a provider is configured";

  panel.notNowButton()->click();
  EXPECT_FALSE(SettingsTabRequest::pending.has_value());
  EXPECT_FALSE(model->aiOfferVisible());
  EXPECT_FALSE(doNotOffer().has_value()) << "Not Now writes no default";

  scanToReady();
  EXPECT_TRUE(model->aiOfferVisible()) << "the offer comes back after the next scan";
  panel.hide();
  // Set by hand and then followed by a show and a hide, so the last check is about hiding and not
  // about an earlier reset.
  SettingsTabRequest::pending = SettingsTab::provider;
  panel.show();
  panel.hide();
  EXPECT_FALSE(SettingsTabRequest::pending.has_value()) << "leaving the screen clears the pending tab";
}

TEST_F(VizAIOfferPanelTest, TheToggleWritesTheDefaultAndSwitchedOnKeepsLaterScansFromOffering) {
  scanToReady();
  ASSERT_TRUE(model->aiOfferVisible());
  auto panel = std::make_unique<VizAIOfferPanel>(*model);
  panel->show();
  EXPECT_FALSE(panel->doNotOfferToggle()->isChecked());

  // Switching on does three things at once: it stores the preference, takes the offer down and
  // clears the pending tab.
  panel->doNotOfferToggle()->setChecked(true);
  EXPECT_EQ(doNotOffer(), true);
  EXPECT_FALSE(model->aiOfferVisible());
  EXPECT_FALSE(SettingsTabRequest::pending.has_value());
  scanToReady();
  EXPECT_FALSE(model->aiOfferVisible()) << "no offer while the default is on";

  // Switching it off only writes the default; the next scan offers again.
  model->setAIOfferVisible(true);
  panel->doNotOfferToggle()->setChecked(false);
  EXPECT_EQ(doNotOffer(), false);
  EXPECT_TRUE(model->aiOfferVisible());
  scanToReady();
  EXPECT_TRUE(model->aiOfferVisible());

  // A new card reads the stored default; taken down while shown, it
  // leaves no pending tab behind.
  preferences->setBoolean(VizAIOfferPanel::kDoNotOfferKey, true);
  // The new card is built before the assignment destroys the old one. The old card's teardown
  // therefore runs before show() below and can't clear the tab that show() sets.
  panel = std::make_unique<VizAIOfferPanel>(*model);
  EXPECT_TRUE(panel->doNotOfferToggle()->isChecked());
  panel->show();
  ASSERT_EQ(SettingsTabRequest::pending, SettingsTab::provider);
  panel.reset();
  EXPECT_FALSE(SettingsTabRequest::pending.has_value());
}

// The card enters and leaves the map with an opacity transition (the map
// screen presents it through the same VizOpacityTransition); with reduce
// motion it comes and goes at once.
TEST_F(VizAIOfferPanelTest, TheCardEntersAndLeavesWithAnOpacityTransition) {
  scanToReady();
  testing::withAndWithoutMotion([&](bool reduced, const std::string& look) {
    // Declared before the map, so it is destroyed after the map and the panel inside it.
    testing::ManualClock clock;
    QWidget map;
    testing::blackBackground(map);
    auto* panel = new VizAIOfferPanel(*model, &map);
    panel->hide();
    auto* fade = new VizOpacityTransition(*panel, clock.clock());
    fade->setReduceMotion([reduced] { return reduced; });
    map.resize(VizAIOfferPanel::kCardWidth + 80, 280);
    panel->setGeometry(map.rect().adjusted(10, 10, -10, -10));
    ASSERT_TRUE(testing::showExposed(map));
    const auto step = [&] { fade->step(); };

    // The time is set before presenting because the fade starts from the clock's reading at that
    // moment, the same 1 that is passed to motionFrames. Leaving does the same at 5.
    clock.set(1);
    fade->setPresented(true);
    EXPECT_TRUE(panel->isVisible()) << "shown at once, from transparent";
    const auto in = testing::motionFrames(map, clock, 1, VizOpacityTransition::kSeconds, step, "offer-enter-" + look);
    clock.set(5);
    fade->setPresented(false);
    const auto out = testing::motionFrames(map, clock, 5, VizOpacityTransition::kSeconds, step, "offer-leave-" + look);
    // Ink measures how much of the frame is drawn on the black background, so a rising fade gives
    // growing values and a falling one shrinking values.
    const auto ink = [](const QImage& frame) { return testing::inkIn(frame, frame.rect()); };
    if (reduced) {
      EXPECT_EQ(in[0], in[2]);
      EXPECT_EQ(ink(out[0]), 0) << "gone at once";
    } else {
      EXPECT_LT(ink(in[0]), ink(in[1]));
      EXPECT_LT(ink(in[1]), ink(in[2]));
      EXPECT_GT(ink(out[0]), ink(out[1]));
      EXPECT_GT(ink(out[1]), ink(out[2]));
    }
    // The end state is the same with and without motion: the panel is really hidden, not just
    // transparent, and the timeline asks for no more frames.
    EXPECT_TRUE(panel->isHidden());
    EXPECT_FALSE(fade->timeline().ticking());
  });
}

}  // namespace
}  // namespace tw
