#include <gtest/gtest.h>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <memory>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "App/QtTestApp.hpp"
#include "App/Shell/MainWindowRig.hpp"
#include "App/Shell/VizMainWindow.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/Platform/PrivilegeBrokerDialog.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Start/VizChooserView.hpp"
#include "App/Start/VizScanReadout.hpp"
#include "App/Widgets/VizHeroPrimaryButton.hpp"
#include "App/Widgets/VizPreviewPanel.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::pumpUntil;
using testing::ScratchDir;
using testing::scratchStart;

TEST(VizMainWindow, OpensOnTheStartScreenInACentredCardAndRunsItsTaskAtEachAppearance) {
  testing::ensureQtApp();
  ScratchDir scratch;
  testing::makeDirs(scratch / "photos");
  testing::writeFile(scratch / "photos/a.jpg", 4000);
  VizWindowTransition::setReduceMotion(true);
  int tasks = 0;
  VizMainWindow::Options options;
  options.flow.environment = testing::scratchFlowEnvironment(scratch);
  options.flow.gpuUsable = [] { return true; };
  options.flow.arguments = QStringList{QStringLiteral("Quillmoor")};
  options.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  options.windowTask = [&](VizMainWindow&) { ++tasks; };
  options.start = scratchStart(scratch);
  VizMainWindow window(std::move(options));
  EXPECT_EQ(window.windowTitle(), "Quillmoor");
  EXPECT_FALSE(window.windowIcon().isNull());
  ASSERT_TRUE(testing::showExposed(window));
  EXPECT_EQ(tasks, 1);

  auto* page = qobject_cast<VizChooserView*>(window.flowView().screen());
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->hero(), nullptr);
  EXPECT_EQ(page->hero()->titleText(), "Scratch");
  // The card: the start screen's size plus the menu bar, centred on the
  // screen.
  const QRect visible = window.screen()->availableGeometry();
  // A screen narrower than the card (the offscreen one is 800 wide) gets
  // it against its left edge instead.
  const auto placed = [&] {
    const QRect frame = window.frameGeometry();
    if (frame.width() > visible.width()) return frame.left() == visible.left();
    return std::abs(frame.center().x() - visible.center().x()) <= 1;
  };
  ASSERT_TRUE(pumpUntil([&] { return window.flowView().size() == page->sizeHint() && placed(); })) << window.width() << "x" << window.height() << " flow " << window.flowView().width() << "x"
      << window.flowView().height() << " card " << page->sizeHint().width() << "x" << page->sizeHint().height()
      << " screen " << visible.width() << "x" << visible.height();

  // A folder picked on the start screen is scanned in the hero.
  page->request(scratch / "photos");
  EXPECT_EQ(window.flowView().model().phase().kind(), VizPhase::Kind::scanning);
  EXPECT_NE(page->hero()->readout(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return window.flowView().model().phase().kind() == VizPhase::Kind::viz; }, 10000));
  EXPECT_GE(window.flowView().screen()->width(), 1100);

  window.hide();
  ASSERT_TRUE(testing::showExposed(window));
  EXPECT_EQ(tasks, 2);
  VizWindowTransition::setReduceMotion(false);
}

// Quick Look on the map: the bridge's preview path shows our panel, and
// clearing the path hides it again.
TEST(VizMainWindow, TheMapShowsThePreviewPanelForTheBridgesPreviewPath) {
  testing::ensureQtApp();
  ScratchDir scratch;
  testing::makeDirs(scratch / "notes");
  testing::writeFile(scratch / "notes/a.txt", 4000);
  VizWindowTransition::setReduceMotion(true);
  VizMainWindow::Options options;
  options.flow.environment = testing::scratchFlowEnvironment(scratch);
  options.flow.gpuUsable = [] { return true; };
  options.flow.arguments = QStringList{QStringLiteral("Quillmoor"), QStringLiteral("--viz-scan"),
                                       QString::fromStdString(scratch / "notes")};
  options.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  options.start = scratchStart(scratch);
  VizMainWindow window(std::move(options));
  ASSERT_TRUE(testing::showExposed(window));
  ASSERT_TRUE(pumpUntil([&] { return qobject_cast<VizSceneScreen*>(window.flowView().screen()) != nullptr; }, 10000));
  auto* map = qobject_cast<VizSceneScreen*>(window.flowView().screen());

  map->bridge()->setPreviewPath(scratch / "notes/a.txt");
  VizPreviewPanel* panel = map->findChild<VizPreviewPanel*>();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return panel->isVisible(); }));
  EXPECT_EQ(panel->path(), scratch / "notes/a.txt");
  map->bridge()->setPreviewPath(std::nullopt);
  EXPECT_TRUE(pumpUntil([&] { return !panel->isVisible(); }));
  VizWindowTransition::setReduceMotion(false);
}

// A launch folder that cannot be scanned is named on the start screen,
// which stays up for another pick, instead of opening an empty map.
TEST(VizMainWindow, ALaunchFolderThatCannotBeReadIsNamedOnTheStartScreen) {
  testing::ensureQtApp();
  ScratchDir scratch;
  const std::string missing = scratch / "no-such-folder";
  VizMainWindow::Options options;
  options.flow.environment = testing::scratchFlowEnvironment(scratch);
  options.flow.gpuUsable = [] { return true; };
  options.flow.arguments =
      QStringList{QStringLiteral("Quillmoor"), QStringLiteral("--viz-scan"), QString::fromStdString(missing)};
  options.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  options.start = scratchStart(scratch);
  testing::makeDirs(scratch / "other");
  options.start.folderPanel = [&](QWidget*, const std::string&) { return std::optional<std::string>(scratch / "other"); };
  VizMainWindow window(std::move(options));
  ASSERT_TRUE(testing::showExposed(window));

  EXPECT_EQ(window.flowView().model().phase().kind(), VizPhase::Kind::choose);
  auto* page = qobject_cast<VizChooserView*>(window.flowView().screen());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->problemText().contains(QString::fromStdString(missing))) << page->problemText().toStdString();
  EXPECT_TRUE(page->problemText().contains(QStringLiteral("no folder"))) << page->problemText().toStdString();
  // Another pick is possible.
  page->folderButton().click();
  EXPECT_EQ(window.flowView().model().phase().kind(), VizPhase::Kind::scanning);
  EXPECT_TRUE(page->problemText().isEmpty());
  window.flowView().model().cancelScan();
}

// The window makes the one broker its flow (and so every cleanup and
// administrator scan) asks, and shows that broker's scope dialog over
// itself: without it a cleanup's protected items had no way to root.
TEST(VizMainWindow, MakesTheOneBrokerAndShowsItsScopeDialog) {
  testing::ensureQtApp();
  ScratchDir scratch;
  VizMainWindow::Options options;
  options.flow.environment = testing::scratchFlowEnvironment(scratch);
  options.flow.gpuUsable = [] { return true; };
  options.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  options.start = scratchStart(scratch);
  VizMainWindow window(std::move(options));
  const std::shared_ptr<PrivilegeBroker> broker = window.flowView().model().broker();
  ASSERT_NE(broker, nullptr);
  const QList<PrivilegeBrokerDialogHost*> hosts = window.findChildren<PrivilegeBrokerDialogHost*>();
  ASSERT_EQ(hosts.size(), 1);

  bool answered = false;
  broker->authorize(QStringLiteral("Why"), [&](Authorization auth) {
    answered = true;
    EXPECT_EQ(auth, nullptr);
  });
  ASSERT_TRUE(pumpUntil([&] { return hosts[0]->dialog() != nullptr; }, 5'000));
  EXPECT_EQ(hosts[0]->dialog()->title(), QStringLiteral("Why"));
  hosts[0]->dialog()->notNowButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return answered; }, 5'000));
}

}  // namespace
}  // namespace tw
