// A desktop keyring may keep a caller waiting for as long as its password
// prompt stays up. Here the keyring is a stand-in Secret Service on a bus
// of the test's own that holds every call (StuckSecretService.hpp), and
// the app's own keyring (libsecret, as in the app) talks to it: the
// settings window and the flow model must leave the main thread answering
// meanwhile, and say that they wait.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QtTest/QTest>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "App/Flow/VizFlowModel.hpp"
#include "App/PrivateBus.hpp"
#include "App/QtTestApp.hpp"
#include "App/Settings/ProviderSettingsView.hpp"
#include "App/Settings/SettingsRig.hpp"
#include "App/StuckSecretService.hpp"
#include "App/Support/VizKeyringQueue.hpp"
#include "Support/KeyringSession.hpp"
#include "Support/WaitLimit.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::StuckSecretService;

constexpr int kSoon = tw::testing::kWaitLimitMs;

// The calls the stand-in answered when the main thread served an event
// queued now: none while it still held them all.
int answeredWhenTheMainThreadServes(const StuckSecretService& keyring) {
  bool served = false;
  int answered = -1;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        served = true;
        answered = keyring.answered();
      },
      Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return served; }, kSoon));
  return answered;
}

// The private bus, the stand-in on it, and the session bus pointed there
// before anything reaches the keyring.
struct StuckKeyringRig {
  PrivateBus bus;
  bool ready = ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1) == 0 && &testing::ensureQtApp();
  StuckSecretService keyring{bus, 5s};
};

TEST(KeyringWait, TheProviderTabStaysLiveWhileTheKeyringHoldsItsReadAndItsSave) {
  testing::runWithoutKeyringOnDisplay([] {
    StuckKeyringRig stuck;
    ASSERT_TRUE(stuck.ready && stuck.keyring.registered()) << "the stand-in keyring did not come up";
    // Opening the tab reads the key's state.
    testing::DesktopProviderTab tab(QSize(560, 440));
    ProviderSettingsView& view = tab.view;
    const testing::NotificationLog& log = tab.log;
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.keyring.received() > 0; }, kSoon)) << "the tab read no keyring";
    EXPECT_EQ(answeredWhenTheMainThreadServes(stuck.keyring), 0) << "the main thread waited for the keyring";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.keyringWaitText().isEmpty(); }, kSoon));
    EXPECT_EQ(view.keyringWaitText(), QStringLiteral("Waiting for the keyring\u2026"));
    EXPECT_EQ(stuck.keyring.answered(), 0) << "the wait was shown while the keyring still held the read";
    EXPECT_FALSE(view.deleteButton().isEnabled());
    stuck.keyring.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.keyringBusy(); }, kSoon));
    EXPECT_TRUE(view.keyringWaitText().isEmpty());
    EXPECT_FALSE(view.hasKey());

    // Save waits with its controls disabled; the rest of the tab is live.
    stuck.keyring.hold();
    const int before = stuck.keyring.received();
    view.keyField().setText(QStringLiteral("sk-held"));
    QTest::mouseClick(&view.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.keyring.received() > before; }, kSoon)) << "Save reached no keyring";
    const int answered = stuck.keyring.answered();
    EXPECT_EQ(answeredWhenTheMainThreadServes(stuck.keyring), answered) << "the main thread waited for the keyring";
    EXPECT_TRUE(view.keyringWriting());
    EXPECT_FALSE(view.saveButton().isEnabled());
    EXPECT_FALSE(view.keyField().isEnabled());
    EXPECT_TRUE(view.providerPicker().isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.keyringWaitText().isEmpty(); }, kSoon));
    EXPECT_FALSE(view.savedMessage().has_value());
    EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 0);

    // The keyring gives up: Save says so and keeps the key in the field.
    stuck.keyring.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.keyringBusy(); }, kSoon));
    ASSERT_TRUE(view.saveError().has_value());
    EXPECT_TRUE(view.saveError()->startsWith(QStringLiteral("Couldn't store the key in the keyring."))) << view.saveError()->toStdString();
    EXPECT_EQ(view.keyField().text(), QStringLiteral("sk-held"));
    EXPECT_TRUE(view.keyField().isEnabled());
    EXPECT_TRUE(view.saveButton().isEnabled());
    EXPECT_TRUE(view.keyringWaitText().isEmpty());
    EXPECT_EQ(log.count(AppNotifications::twProviderChanged), 0);
  });
}

TEST(KeyringWait, TheFlowModelAsksWhetherAProviderIsReadyOffTheMainThread) {
  testing::runWithoutKeyringOnDisplay([] {
    StuckKeyringRig stuck;
    ASSERT_TRUE(stuck.ready && stuck.keyring.registered()) << "the stand-in keyring did not come up";
    testing::ScratchDir scratch;
    testing::SettingsRig rig;
    // The app's own answer: the provider settings over the desktop keyring.
    auto model = std::make_unique<VizFlowModel>(rig.desktopFlowEnvironment(scratch));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.keyring.received() > 0; }, kSoon)) << "the model asked no keyring";
    EXPECT_EQ(answeredWhenTheMainThreadServes(stuck.keyring), 0) << "the main thread waited for the keyring";
    EXPECT_FALSE(model->providerConfigured());

    stuck.keyring.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.keyring.answered() == stuck.keyring.received(); }, kSoon));
    vizKeyringQueue().sync([] {});
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->providerConfigured()) << "a keyring that gave up holds no key";

    // Each change of the provider asks again, the same way.
    stuck.keyring.hold();
    const int before = stuck.keyring.received();
    model->refreshProviderStatus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.keyring.received() > before; }, kSoon));
    EXPECT_EQ(answeredWhenTheMainThreadServes(stuck.keyring), before) << "the main thread waited for the keyring";
    stuck.keyring.release();
    vizKeyringQueue().sync([] {});
  });
}

}  // namespace
}  // namespace tw
