// A keyring with a password, locked with the key in it: a real
// gnome-keyring in a session bus of the test's own, and the keyring's
// password prompt played by the test (StandInPrompter.hpp). The keyring is
// locked on either of the roads a user meets it so: its default collection
// locked through the Secret Service while it runs, or a login again that
// starts the keyring from its file without unlocking it, where the keyring
// knows the locked key only by hashed attributes and a search for it finds
// nothing. A locked keyring is not a missing key: the settings tab and the
// flow model say it is locked, raise no prompt by reading, and unlock
// through the keyring's own prompt only when asked.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "App/Flow/VizFlowModel.hpp"
#include "App/QtTestApp.hpp"
#include "App/Settings/ProviderSettingsView.hpp"
#include "App/Settings/SettingsRig.hpp"
#include "App/StandInPrompter.hpp"
#include "Support/FileText.hpp"
#include "Support/KeyringSession.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

namespace tw {
namespace {

constexpr int kAnswerSoon = tw::testing::kWaitLimitMs;
// KeyringSession.cpp starts the keyring with this password.
constexpr const char* kKeyringPassword = "tarnwick-test-keyring";
const QString kLockedWords = QStringLiteral("The default keyring is locked; unlock it and try again.");

bool saveKey() {
  return KeychainStore::setAPIKey("sk-locked-4711", ProviderKind::anthropic, std::string(KeychainStore::defaultService),
                                  *KeychainStore::systemKeyring());
}

enum class Road { lockedWhileRunning, lockedAtLogin };

// The prompter that answers for the user, registered on the keyring's bus
// before anything can ask for a prompt; made inside the keyring's session.
struct LockedKeyringRig {
  LockedKeyringRig() {
    testing::ensureQtApp();
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    prompter = std::make_unique<testing::StandInPrompter>(QString::fromLocal8Bit(bus != nullptr ? bus : ""));
  }
  std::unique_ptr<testing::StandInPrompter> prompter;
};

// Runs `check` on a keyring with the anthropic key saved, then locked on
// `road`.
void runLocked(Road road, const std::function<void(LockedKeyringRig&)>& check) {
  if (road == Road::lockedAtLogin) {
    testing::runWithKeyringLockedAfterLoginOnDisplay([] { ASSERT_TRUE(saveKey()); }, [&] {
      LockedKeyringRig locked;
      ASSERT_TRUE(locked.prompter->registered());
      check(locked);
    });
    return;
  }
  testing::runWithPrivateKeyringOnDisplay([&] {
    LockedKeyringRig locked;
    ASSERT_TRUE(locked.prompter->registered());
    ASSERT_TRUE(saveKey());
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                          "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\""
                          " >/dev/null"),
              0);
    check(locked);
  });
}

void checkProviderTab(LockedKeyringRig& locked) {
  testing::DesktopProviderTab tab(QSize(560, 480));
  ProviderSettingsView& view = tab.view;
  const testing::NotificationLog& log = tab.log;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view.keyringBusy(); }, kAnswerSoon));
  EXPECT_EQ(view.lockedText(), kLockedWords);
  EXPECT_TRUE(view.credentialLocked());
  EXPECT_FALSE(view.hasKey());
  EXPECT_TRUE(view.keyField().placeholderText().endsWith(QStringLiteral("(keyring locked)")));
  EXPECT_FALSE(view.deleteButton().isEnabled());
  EXPECT_TRUE(view.unlockButton().isEnabled());
  EXPECT_EQ(locked.prompter->prompts(), 0) << "reading the key raised the keyring's prompt";

  // The prompt dismissed: still locked, and said so; nothing changed.
  locked.prompter->answer(std::nullopt);
  QTest::mouseClick(&view.unlockButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return locked.prompter->prompts() == 1 && !view.keyringBusy(); }, kAnswerSoon));
  EXPECT_EQ(view.lockedText(), kLockedWords);
  EXPECT_FALSE(view.hasKey());
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 0);

  // The password given: the key shows as set and the others hear of it.
  locked.prompter->answer(kKeyringPassword);
  QTest::mouseClick(&view.unlockButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasKey() && !view.keyringBusy(); }, kAnswerSoon));
  EXPECT_EQ(locked.prompter->prompts(), 2);
  EXPECT_TRUE(view.lockedText().isEmpty());
  EXPECT_FALSE(view.credentialLocked());
  EXPECT_TRUE(view.keyField().placeholderText().endsWith(QStringLiteral("(key set)")));
  EXPECT_TRUE(view.deleteButton().isEnabled());
  EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 1);
}

void checkFlowModel(LockedKeyringRig& locked) {
  testing::ScratchDir scratch;
  testing::SettingsRig rig;
  // The app's own answers: the provider settings over the desktop keyring.
  auto model = std::make_unique<VizFlowModel>(rig.desktopFlowEnvironment(scratch));
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->providerLocked(); }, kAnswerSoon));
  EXPECT_FALSE(model->providerConfigured());
  EXPECT_EQ(locked.prompter->prompts(), 0) << "reading the key raised the keyring's prompt";

  // The prompt stays up while the main thread goes on serving; then it
  // is dismissed: the keyring's words come back, still locked.
  std::optional<std::optional<std::string>> answer;
  locked.prompter->answer(std::nullopt);
  locked.prompter->hold();
  model->unlockProvider([&](std::optional<std::string> stillLocked) { answer = std::move(stillLocked); });
  EXPECT_TRUE(model->unlockingProvider());
  ASSERT_TRUE(QTest::qWaitFor([&] { return locked.prompter->prompts() == 1; }, kAnswerSoon));
  model->unlockProvider([&](std::optional<std::string>) { ADD_FAILURE() << "a second unlock while one is out"; });
  EXPECT_FALSE(answer.has_value());
  locked.prompter->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kAnswerSoon));
  EXPECT_EQ(*answer, std::optional<std::string>("the default keyring is locked; unlock it and try again"));
  EXPECT_EQ(locked.prompter->prompts(), 1);
  EXPECT_TRUE(model->providerLocked());
  EXPECT_FALSE(model->providerConfigured());

  // Unlocked: the provider is ready.
  answer.reset();
  locked.prompter->answer(kKeyringPassword);
  model->unlockProvider([&](std::optional<std::string> stillLocked) { answer = std::move(stillLocked); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kAnswerSoon));
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_TRUE(model->providerConfigured());
  EXPECT_FALSE(model->providerLocked());
  EXPECT_FALSE(model->unlockingProvider());
}

// The command-line tool reads the same keyring: it says that it waits for
// the keyring, asks for the key behind the lock through the keyring's own
// prompt and, that prompt dismissed, says the keyring is locked instead of
// the key missing, with exit 77.
void checkCommandLineTool(LockedKeyringRig& locked) {
  locked.prompter->answer(std::nullopt);
  testing::ScratchDir scratch;
  testing::plant(scratch / "tree", {{"notes.txt", "notes"}});
  ::unsetenv("ANTHROPIC_API_KEY");
  const std::string tool = TW_CLEANUP_PATH;
  const std::string snapshot = scratch / "snapshot.sqlite";
  ASSERT_EQ(std::system((tool + " scan " + scratch / "tree" + " " + snapshot + " >/dev/null 2>&1").c_str()), 0);

  const int status =
      std::system((tool + " analyze " + snapshot + " >/dev/null 2>" + scratch / "err").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 77);
  EXPECT_EQ(testing::readText(scratch / "err"),
            "waiting for the keyring to be unlocked: answer its password prompt, or press Ctrl+C to stop (the "
            "prompt then stays open until it is answered or cancelled)\n"
            "cannot read the anthropic API key: the default keyring is locked; unlock it and try again\n");
  EXPECT_EQ(locked.prompter->prompts(), 1) << "the tool did not ask through the keyring's prompt";
}

TEST(KeyringLocked, TheProviderTabSaysSoAndUnlocksThroughTheKeyringsPrompt) {
  runLocked(Road::lockedWhileRunning, checkProviderTab);
}

TEST(KeyringLocked, TheProviderTabSaysSoAfterALoginThatLeftTheKeyringLocked) {
  runLocked(Road::lockedAtLogin, checkProviderTab);
}

TEST(KeyringLocked, TheFlowModelKeepsTheProviderAndUnlocksOffTheMainThread) {
  runLocked(Road::lockedWhileRunning, checkFlowModel);
}

TEST(KeyringLocked, TheFlowModelKeepsTheProviderAfterALoginThatLeftTheKeyringLocked) {
  runLocked(Road::lockedAtLogin, checkFlowModel);
}

TEST(KeyringLocked, TheCommandLineToolSaysTheKeyringIsLocked) {
  runLocked(Road::lockedWhileRunning, checkCommandLineTool);
}

TEST(KeyringLocked, TheCommandLineToolSaysTheKeyringIsLockedAfterALoginThatLeftItLocked) {
  runLocked(Road::lockedAtLogin, checkCommandLineTool);
}

}  // namespace
}  // namespace tw
