#include <gtest/gtest.h>

#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <memory>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "App/QtTestApp.hpp"
#include "App/Shell/VizFolderChooser.hpp"
#include "App/Shell/VizFolderPage.hpp"
#include "App/Shell/VizMainWindow.hpp"
#include "App/Shell/VizStageScreen.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/VizPreviewPanel.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::pumpUntil;
using testing::ScratchDir;

TEST(VizMainWindow, OpensOnTheFolderPageInACentredCardAndRunsItsTaskAtEachAppearance) {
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
  VizMainWindow window(std::move(options));
  EXPECT_EQ(window.windowTitle(), "Quillmoor");
  EXPECT_FALSE(window.windowIcon().isNull());
  ASSERT_TRUE(testing::showExposed(window));
  EXPECT_EQ(tasks, 1);

  auto* page = qobject_cast<VizFolderPage*>(window.flowView().screen());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->chooser().isVisible());
  // The card: the page's size plus the menu bar, centred on the screen.
  const QRect visible = window.screen()->availableGeometry();
  ASSERT_TRUE(pumpUntil([&] {
    return window.flowView().size() == page->sizeHint() &&
           std::abs(window.frameGeometry().center().x() - visible.center().x()) <= 1;
  })) << window.width()
      << "x" << window.height();

  // A folder picked on the page is scanned; the readout shows the count.
  page->chooser().request(scratch / "photos");
  EXPECT_EQ(window.flowView().model().phase().kind(), VizPhase::Kind::scanning);
  EXPECT_TRUE(page->readout().isVisible() || window.flowView().model().phase().kind() != VizPhase::Kind::scanning);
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
  VizMainWindow window(std::move(options));
  ASSERT_TRUE(testing::showExposed(window));
  ASSERT_TRUE(pumpUntil([&] { return qobject_cast<VizStageScreen*>(window.flowView().screen()) != nullptr; }, 10000));
  auto* map = qobject_cast<VizStageScreen*>(window.flowView().screen());

  map->bridge()->setPreviewPath(scratch / "notes/a.txt");
  VizPreviewPanel* panel = map->findChild<VizPreviewPanel*>();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return panel->isVisible(); }));
  EXPECT_EQ(panel->path(), scratch / "notes/a.txt");
  map->bridge()->setPreviewPath(std::nullopt);
  EXPECT_TRUE(pumpUntil([&] { return !panel->isVisible(); }));
  VizWindowTransition::setReduceMotion(false);
}

// A launch folder that cannot be scanned is named on the folder page, which
// stays up for another pick, instead of opening an empty map.
TEST(VizMainWindow, ALaunchFolderThatCannotBeReadIsNamedOnTheFolderPage) {
  testing::ensureQtApp();
  ScratchDir scratch;
  const std::string missing = scratch / "no-such-folder";
  VizMainWindow::Options options;
  options.flow.environment = testing::scratchFlowEnvironment(scratch);
  options.flow.gpuUsable = [] { return true; };
  options.flow.arguments =
      QStringList{QStringLiteral("Quillmoor"), QStringLiteral("--viz-scan"), QString::fromStdString(missing)};
  options.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  VizMainWindow window(std::move(options));
  ASSERT_TRUE(testing::showExposed(window));

  EXPECT_EQ(window.flowView().model().phase().kind(), VizPhase::Kind::choose);
  auto* page = qobject_cast<VizFolderPage*>(window.flowView().screen());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->chooser().text().contains(QString::fromStdString(missing))) << page->chooser().text().toStdString();
  EXPECT_TRUE(page->chooser().text().contains(QStringLiteral("no folder"))) << page->chooser().text().toStdString();
}

}  // namespace
}  // namespace tw
