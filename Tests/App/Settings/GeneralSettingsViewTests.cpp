/*
 * Works the general tab's controls and reads the rig's preferences, then stores values and builds
 * a new view to see them shown. A value or callback that a view should start from is set before
 * that view is built. Showing a default must store nothing, so that an absent key stays distinct
 * from a choice the user made.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "App/Settings/GeneralSettingsView.hpp"
#include "App/Widgets/AIReasoningEffortSlider.hpp"
#include "App/Settings/SettingsRig.hpp"
#include "App/Support/AppLinks.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

namespace tw {
namespace {

using testing::SettingsRig;

TEST(GeneralSettingsView, TheOfferSwitchStoresTheOppositeOfItsPosition) {
  SettingsRig rig;
  GeneralSettingsView view(rig.environment.resolved());
  EXPECT_TRUE(view.offerToggle().isChecked()) << "absent means offer";
  EXPECT_FALSE(rig.preferences->value(GeneralSettingsView::kDoNotOfferKey)) << "showing stores nothing";
  // The switch says "offer" while the key says "do not offer", so switching off stores true and
  // switching back on stores false, not an absent key.
  view.offerToggle().click();
  EXPECT_EQ(rig.preferences->boolean("tw.ai.doNotOffer"), true);
  view.offerToggle().click();
  EXPECT_EQ(rig.preferences->boolean("tw.ai.doNotOffer"), false);

  rig.preferences->setBoolean("tw.ai.doNotOffer", true);
  GeneralSettingsView declined(rig.environment.resolved());
  EXPECT_FALSE(declined.offerToggle().isChecked());
}

TEST(GeneralSettingsView, EffortAndAlwaysUseAreFilledFromTheSettingsAndWrittenAtEachChangeOnly) {
  SettingsRig rig;
  // Shares the preferences and keyring with the view, so whatever the view writes can be read back
  // here.
  ProviderSettings settings(rig.preferences, rig.keyring);
  GeneralSettingsView view(rig.environment.resolved());
  EXPECT_EQ(view.effortSlider().effort(), AIReasoningEffort::high);
  EXPECT_EQ(view.effortSlider().descriptionText(),
            "Recommended. Thorough investigation without Max's longest waits.");
  EXPECT_FALSE(view.alwaysUseToggle().isChecked());
  EXPECT_FALSE(rig.preferences->value(ProviderSettings::reasoningEffortKey)) << "the first display stores nothing";
  EXPECT_FALSE(rig.preferences->value(ProviderSettings::alwaysUseReasoningEffortKey));

  view.effortSlider().slider().setValue(1);  // High -> Medium
  EXPECT_EQ(rig.preferences->string(ProviderSettings::reasoningEffortKey), "medium");
  EXPECT_EQ(view.effortSlider().descriptionText(), "Faster, with enough depth for straightforward cleanup candidates.");
  // The slider's positions map to efforts: 1 is medium, as above, and 3 is max.
  view.effortSlider().slider().setValue(3);
  EXPECT_EQ(settings.aiReasoningEffort(), AIReasoningEffort::max);
  view.alwaysUseToggle().click();
  EXPECT_TRUE(settings.alwaysUseAIReasoningEffort());
  view.alwaysUseToggle().click();
  EXPECT_FALSE(settings.alwaysUseAIReasoningEffort());

  // A new tab starts from what is stored.
  settings.setAlwaysUseAIReasoningEffort(true);
  GeneralSettingsView again(rig.environment.resolved());
  EXPECT_EQ(again.effortSlider().effort(), AIReasoningEffort::max);
  EXPECT_TRUE(again.alwaysUseToggle().isChecked());
}

TEST(GeneralSettingsView, OffersTheAdministratorScanAndThePrivacyPolicy) {
  SettingsRig rig;
  {
    // This view lives in a scope of its own, so it is gone before the environment gains a scan
    // callback.
    GeneralSettingsView view(rig.environment.resolved());
    EXPECT_FALSE(view.administratorScanButton().isEnabled()) << "no administrator scan to offer";
  }
  int scans = 0;
  // Set before the next view resolves the environment; the button is enabled only with such a
  // callback.
  rig.environment.scanAsAdministrator = [&] { ++scans; };
  GeneralSettingsView view(rig.environment.resolved());
  ASSERT_TRUE(view.administratorScanButton().isEnabled());
  view.administratorScanButton().click();
  EXPECT_EQ(scans, 1);

  EXPECT_TRUE(view.privacyLink().text().contains("Privacy Policy"));
  // The signal carries the label's text and not an address, so the opened address is expected to
  // come from AppLinks whatever the argument holds.
  emit view.privacyLink().linkActivated(view.privacyLink().text());
  ASSERT_EQ(rig.opened.size(), 1u);
  EXPECT_EQ(rig.opened[0], AppLinks::privacyPolicy());
}

}  // namespace
}  // namespace tw
