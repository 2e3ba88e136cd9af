/*
 * Works the provider tab over the rig's preferences and a MemoryKeyring, and checks what is shown,
 * what is stored and how often a provider change is posted. Keyring calls are answered later, so a
 * step that uses the keyring is followed by settle() before its outcome is read, while edits to
 * preferences can be checked at once. A ProviderSettings over the same preferences and keyring
 * reads or changes the stored state beside the view. Logs are made after the tab has settled, so
 * they count only what the test does.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "App/Settings/ProviderSettingsView.hpp"
#include "App/Settings/SettingsRig.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Providers/ProviderFactory.hpp"

namespace tw {
namespace {

using testing::MemoryKeyring;
using testing::NotificationLog;
using testing::SettingsRig;

// Tests look keys up under the same service name that the tab saves them under.
const std::string kService(KeychainStore::defaultService);

// Shows the tab and waits out the keyring calls made by opening it. Stored settings and keyring
// failures that the tab should meet on opening must be set on the rig before this is made.
struct ProviderTab {
  explicit ProviderTab(SettingsRig& rig) : view(rig.environment.resolved()) {
    view.resize(560, 440);
    view.show();
    QCoreApplication::processEvents();
    settle();
  }
  // Until the keyring has answered every call the tab made.
  void settle() { ASSERT_TRUE(testing::pumpUntil([this] { return !view.keyringBusy(); })) << "the keyring never answered"; }
  ProviderSettingsView view;
};

// Every text the tab shows anywhere.
QStringList shownTexts(const QWidget& root) {
  // Collects labels and placeholders but not the text typed into a field, where a key may rightly
  // stand until it is saved.
  QStringList out;
  for (const QLabel* label : root.findChildren<QLabel*>()) out << label->text();
  for (const QLineEdit* field : root.findChildren<QLineEdit*>()) out << field->placeholderText();
  return out;
}

TEST(ProviderSettingsView, WithNothingStoredShowsAnthropicReadyForAKey) {
  SettingsRig rig;
  ProviderTab tab(rig);
  ProviderSettingsView& v = tab.view;
  EXPECT_EQ(v.providerPicker().currentText(), "Anthropic");
  EXPECT_EQ(v.activeProviderText(), "Active provider: Anthropic");
  EXPECT_EQ(v.modelField().text(), "claude-sonnet-5");
  // The default model appears both as the field's text and as its placeholder, so it can still be
  // seen once the field is emptied.
  EXPECT_EQ(v.modelField().placeholderText(), "claude-sonnet-5");
  EXPECT_FALSE(v.authenticationShown());
  EXPECT_TRUE(v.baseURLLineText().isEmpty());
  EXPECT_TRUE(v.apiKeySectionShown());
  EXPECT_EQ(v.keyField().placeholderText(), "key\u2026");
  EXPECT_EQ(v.keyField().echoMode(), QLineEdit::Password);
  EXPECT_FALSE(v.deleteButton().isEnabled());
  EXPECT_FALSE(v.saveButton().isEnabled());
  EXPECT_FALSE(v.consentRowShown());
  QStringList labels;
  // The order matters to the other tests, which pick by index: 1 is OpenAI and 2 is Gemini.
  for (int i = 0; i < v.providerPicker().count(); ++i) labels << v.providerPicker().itemText(i);
  EXPECT_EQ(labels, (QStringList{"Anthropic", "OpenAI", "Gemini", "Grok", "OpenAI-compatible"}));
}

TEST(ProviderSettingsView, PickingAProviderStoresItAtOnceAndShowsItsSections) {
  SettingsRig rig;
  ProviderTab tab(rig);
  NotificationLog log;
  tab.view.providerPicker().setCurrentIndex(1);
  tab.settle();
  EXPECT_EQ(rig.preferences->string(ProviderSettings::activeKey), "openai");
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 1);
  EXPECT_TRUE(tab.view.authenticationShown());
  // Button 0 is the mode with an API key; button 1 is the sign-in mode.
  EXPECT_EQ(tab.view.openaiAuthPicker().checkedId(), 0);
  EXPECT_EQ(tab.view.baseURLLineText(),
            QStringLiteral("Base URL: ") + QString::fromStdString(*ProviderFactory::defaultBaseURL(ProviderKind::openai)));
  EXPECT_EQ(tab.view.modelField().text(), "gpt-5.6-terra");

  // Another provider's key state and model, and no messages of the last one.
  KeychainStore::setAPIKey("g-key", ProviderKind::gemini, kService, *rig.keyring);
  // OpenAI is still the active provider here. Saving a key for it leaves a message on screen,
  // which the next pick has to clear.
  tab.view.keyField().setText(QStringLiteral("k"));
  tab.view.save();
  tab.settle();
  ASSERT_TRUE(tab.view.savedMessage());
  tab.view.providerPicker().setCurrentIndex(2);
  // Checked before settle(): the old message goes with the pick itself, while the new provider's
  // key state has to wait for the keyring's answer.
  EXPECT_FALSE(tab.view.savedMessage());
  tab.settle();
  // The Gemini key was put straight into the keyring, so the tab can know of it only by asking
  // again after the pick.
  EXPECT_TRUE(tab.view.hasKey());
  EXPECT_EQ(tab.view.keyField().placeholderText(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (key set)");
  EXPECT_EQ(tab.view.modelField().text(), "gemini-2.5-flash");
  EXPECT_FALSE(tab.view.authenticationShown());
}

TEST(ProviderSettingsView, TheModelIsStoredTrimmedAsItIsTypedAndSaveRestoresABlankField) {
  SettingsRig rig;
  ProviderTab tab(rig);
  ProviderSettings settings(rig.preferences, rig.keyring);
  NotificationLog log;
  // setText makes one change of the whole text, which is why a single post is expected below;
  // typing letter by letter would be several changes.
  tab.view.modelField().setText(QStringLiteral("  my-model "));
  EXPECT_EQ(settings.model(ProviderKind::anthropic), "my-model");
  EXPECT_EQ(tab.view.modelField().text(), "  my-model ") << "the field keeps what was typed";
  EXPECT_TRUE(tab.view.saveButton().isEnabled());
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 1);

  // Emptied in one edit: nothing stored; Save puts the stored model back.
  tab.view.modelField().setText(QString());
  // An empty model is not stored, so the last good one survives and can be put back.
  EXPECT_EQ(settings.model(ProviderKind::anthropic), "my-model");
  tab.view.saveButton().click();
  tab.settle();
  EXPECT_EQ(tab.view.modelField().text(), "my-model");
  // The key field was empty, so no key went to the keyring and the message does not mention it.
  EXPECT_EQ(tab.view.savedMessage(), "Saved");
  EXPECT_FALSE(tab.view.saveButton().isEnabled());
}

TEST(ProviderSettingsView, SavingAKeyStoresItInTheKeyringOnlyAndDeleteRemovesIt) {
  SettingsRig rig;
  ProviderTab tab(rig);
  NotificationLog log;
  const QString secret = QStringLiteral("sk-secret-123");
  // The spaces around the key are dropped before it is stored, as the lookup below shows.
  tab.view.keyField().setText(QStringLiteral("  ") + secret + QStringLiteral(" "));
  EXPECT_TRUE(tab.view.saveButton().isEnabled());
  tab.view.saveButton().click();
  tab.settle();
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::anthropic, kService, *rig.keyring), "sk-secret-123");
  EXPECT_EQ(tab.view.savedMessage(), "Saved to keyring");
  EXPECT_TRUE(tab.view.keyField().text().isEmpty());
  EXPECT_EQ(tab.view.keyField().placeholderText(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (key set)");
  EXPECT_TRUE(tab.view.deleteButton().isEnabled());
  EXPECT_FALSE(tab.view.saveButton().isEnabled());
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 1);
  // Once saved, the key must not turn up in any label or placeholder.
  for (const QString& text : shownTexts(tab.view)) EXPECT_FALSE(text.contains(secret)) << text.toStdString();
  // Goes through all stored preferences and searches each value's dumped form, so a key nested
  // inside a larger value would be found too.
  for (const std::string& key : rig.preferences->keys()) {
    EXPECT_EQ(rig.preferences->value(key)->dump().find("sk-secret"), std::string::npos) << key;
  }

  tab.view.deleteButton().click();
  tab.settle();
  EXPECT_FALSE(KeychainStore::apiKey(ProviderKind::anthropic, kService, *rig.keyring));
  EXPECT_FALSE(tab.view.hasKey());
  // Deleting also clears "Saved to keyring", which would no longer be true.
  EXPECT_FALSE(tab.view.savedMessage());
  EXPECT_FALSE(tab.view.deleteButton().isEnabled());
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 2);

  // A key of only spaces is no key.
  tab.view.keyField().setText(QStringLiteral("   "));
  EXPECT_FALSE(tab.view.saveButton().isEnabled());
}

TEST(ProviderSettingsView, WithoutAWorkingKeyringSaveSaysWhyAndKeepsTheKeyInTheFieldOnly) {
  SettingsRig rig;
  // Storing a key may update an item or add one, so both operations have to fail for Save to fail
  // whichever is used.
  rig.keyring->failing(MemoryKeyring::Operation::update);
  rig.keyring->failing(MemoryKeyring::Operation::add);
  rig.keyring->problemText = "no keyring is running: the Secret Service cannot be reached on the session bus";
  ProviderTab tab(rig);
  NotificationLog log;
  tab.view.keyField().setText(QStringLiteral("sk-secret"));
  tab.view.saveButton().click();
  tab.settle();
  // The keyring's problem text starts in lower case and has no full stop. The tab turns it into a
  // sentence: "no keyring is running" becomes "No keyring is running", and a stop is added at the
  // end.
  EXPECT_EQ(tab.view.saveError(),
            "Couldn't store the key in the keyring. No keyring is running: the Secret Service cannot be reached on "
            "the session bus.");
  EXPECT_EQ(tab.view.keyField().text(), "sk-secret");
  EXPECT_TRUE(tab.view.saveButton().isEnabled());
  EXPECT_FALSE(tab.view.savedMessage());
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 0);
  // A failed save must leave nothing behind, neither in the keyring nor, as the loop checks, in
  // the preferences.
  EXPECT_EQ(rig.keyring->itemCount(), 0u);
  for (const std::string& key : rig.preferences->keys()) {
    EXPECT_EQ(rig.preferences->value(key)->dump().find("sk-secret"), std::string::npos) << key;
  }

  // The keyring comes back: the same Save works.
  rig.keyring->failing(MemoryKeyring::Operation::update, false);
  rig.keyring->failing(MemoryKeyring::Operation::add, false);
  // The field still holds the key, so the second try needs no typing.
  tab.view.saveButton().click();
  tab.settle();
  EXPECT_FALSE(tab.view.saveError());
  EXPECT_EQ(tab.view.savedMessage(), "Saved to keyring");
}

TEST(ProviderSettingsView, ConsentIsShownWithdrawnWithoutAPostAndReReadOnEveryProviderChange) {
  SettingsRig rig;
  ProviderSettings settings(rig.preferences, rig.keyring);
  ProviderTab tab(rig);
  EXPECT_FALSE(tab.view.consentRowShown());

  // Consent given elsewhere shows up with the next notification.
  settings.setAIConsentForActiveProvider(true);
  // Storing the consent does not reach the view; the post does. The row is expected at once, with
  // no settle(), because consent is read from the preferences and not from the keyring.
  AppNotifications::shared().post(QString::fromLatin1(AppNotifications::twProviderChanged));
  ASSERT_TRUE(tab.view.consentRowShown());
  EXPECT_EQ(tab.view.consentText(), "You allowed sending scan details to Anthropic.");
  EXPECT_EQ(tab.view.forgetConsentButton().toolTip(), "Quillmoor will ask again before the next AI analysis.");

  // Made after the post above, so the count of 0 below speaks of the withdrawal alone.
  NotificationLog log;
  tab.view.forgetConsentButton().click();
  EXPECT_FALSE(tab.view.consentRowShown());
  EXPECT_FALSE(settings.hasAIConsentForActiveProvider());
  // Withdrawing removes the entry instead of storing false, so the state is the same as before
  // consent was ever given.
  EXPECT_FALSE(rig.preferences->value("tw.provider.consent.anthropic"));
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 0);
}

TEST(ProviderSettingsView, ACustomEndpointStoresItsBaseURLAsTypedAndItsConsentFollowsTheHost) {
  SettingsRig rig;
  ProviderSettings settings(rig.preferences, rig.keyring);
  // Consent is recorded for the provider active at that moment and, for a custom endpoint, for its
  // host. The kind and the address must therefore be set before the consent.
  settings.setActiveKind(ProviderKind::custom);
  settings.setCustomBaseURL("https://llm.example.org/v1");
  settings.setAIConsentForActiveProvider(true);
  ProviderTab tab(rig);
  EXPECT_EQ(tab.view.baseURLField().text(), "https://llm.example.org/v1");
  EXPECT_TRUE(tab.view.baseURLLineText().isEmpty());
  ASSERT_TRUE(tab.view.consentRowShown());
  EXPECT_EQ(tab.view.consentText(), "You allowed sending scan details to llm.example.org.");

  // The address is stored without its outer spaces at the edit itself, with no Save. The consent
  // was given for llm.example.org, so the row goes as soon as the host is other.example.org.
  tab.view.baseURLField().setText(QStringLiteral(" https://other.example.org/v1 "));
  EXPECT_EQ(settings.customBaseURL(), "https://other.example.org/v1");
  EXPECT_FALSE(tab.view.consentRowShown()) << "consent belongs to the other host";
  // Unlike an emptied model field, an emptied address is taken as a change: the stored entry is
  // removed, and with no host there is no consent to show.
  tab.view.baseURLField().setText(QString());
  EXPECT_FALSE(settings.customBaseURL());
  EXPECT_FALSE(rig.preferences->value(ProviderSettings::customBaseURLKey));
  EXPECT_FALSE(tab.view.consentRowShown());
}

TEST(ProviderSettingsView, SignInModeShowsAValidatedModelPickerWithoutStoringIt) {
  SettingsRig rig;
  ProviderSettings settings(rig.preferences, rig.keyring);
  settings.setActiveKind(ProviderKind::openai);
  // This model is not one the sign-in picker offers, which forces the picker to fall back to
  // another.
  settings.setModel("gpt-4o", ProviderKind::openai);
  ProviderTab tab(rig);
  NotificationLog log;
  // Clicking the button, as a user would, switches to the sign-in mode and posts the change.
  tab.view.openaiAuthPicker().button(1)->click();
  tab.settle();
  EXPECT_EQ(settings.openaiAuthMode(), OpenAIAuthMode::chatgpt);
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 1);
  EXPECT_TRUE(tab.view.isOAuthMode());
  EXPECT_TRUE(tab.view.accountSectionShown());
  EXPECT_FALSE(tab.view.apiKeySectionShown());
  // The picker shows gpt-5.6-terra in place of the stored gpt-4o. The stored name is kept, so
  // merely switching the mode does not lose the user's choice.
  EXPECT_EQ(tab.view.modelPicker().currentText(), "gpt-5.6-terra");
  EXPECT_EQ(tab.view.modelPicker().count(), 2);
  EXPECT_EQ(settings.model(ProviderKind::openai), "gpt-4o") << "shown, not stored";
  EXPECT_FALSE(tab.view.saveButton().isEnabled());

  // Picking a model stores it.
  tab.view.modelPicker().setCurrentIndex(1);
  // An actual pick is stored at once: index 1 of the two entries is gpt-5.6-luna, which now
  // replaces gpt-4o.
  EXPECT_EQ(settings.model(ProviderKind::openai), "gpt-5.6-luna");
}

}  // namespace
}  // namespace tw
