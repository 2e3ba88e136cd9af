#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include <optional>
#include <string>
#include <vector>

#include "App/Platform/ScanRootCheck.hpp"
#include "App/QtTestApp.hpp"
#include "App/Shell/VizFolderChooser.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::ScratchDir;

// A chooser over a scratch home whose panel answers what the test says and
// remembers where it was opened; every scan request is kept.
struct ChooserRig {
  ChooserRig() {
    testing::makeDirs(home / "photos");
    chooser.setHome(home.path());
    chooser.setFolderPanel([this](QWidget*, const std::string& startAt) {
      openedAt.push_back(startAt);
      return answer;
    });
    QObject::connect(&chooser, &VizFolderChooser::scanRequested, [this](const QString& path, const QString& name) {
      scans.emplace_back(path.toStdString(), name.toStdString());
    });
  }

  // The button is there and can be pressed.
  bool canPickAgain() const {
    const QPushButton* button = chooser.scanButton();
    return button && button->isVisibleTo(&chooser) && button->isEnabled() && button->text() == "Scan a Folder\u2026";
  }

  QApplication& app = testing::ensureQtApp();  // before any widget
  ScratchDir home;
  VizFolderChooser chooser;
  std::optional<std::string> answer;
  std::vector<std::string> openedAt;
  std::vector<std::pair<std::string, std::string>> scans;
};

TEST(VizFolderChooser, TheButtonOpensThePanelAtHomeAndACancelKeepsIt) {
  ChooserRig rig;
  ASSERT_TRUE(rig.canPickAgain());
  EXPECT_EQ(rig.chooser.text(), "No folder scanned.");

  rig.chooser.scanButton()->click();  // cancelled
  rig.chooser.scanButton()->click();  // cancelled again: the button is still there
  EXPECT_EQ(rig.openedAt, (std::vector<std::string>{rig.home.path(), rig.home.path()}));
  EXPECT_TRUE(rig.scans.empty());
  EXPECT_TRUE(rig.canPickAgain());
  EXPECT_EQ(rig.chooser.text(), "No folder scanned.");
}

TEST(VizFolderChooser, AChosenFolderIsScannedUnderItsName) {
  ChooserRig rig;
  struct Case {
    std::string chosen;
    std::string name;
  };
  for (const Case& c : {Case{rig.home / "photos", "photos"}, Case{rig.home.path(), "Home"}}) {
    rig.scans.clear();
    rig.answer = c.chosen;
    rig.chooser.scanButton()->click();
    ASSERT_EQ(rig.scans.size(), 1u) << c.chosen;
    EXPECT_EQ(rig.scans[0], std::make_pair(c.chosen, c.name));
  }
}

TEST(VizFolderChooser, AFolderThatCannotBeReadIsNamedAndAnotherCanBePicked) {
  ChooserRig rig;
  rig.chooser.request("/nonexistent");
  EXPECT_TRUE(rig.scans.empty()) << "nothing is scanned, so no empty map appears";
  EXPECT_EQ(rig.chooser.text().toStdString(),
            "Can't scan \u201C/nonexistent\u201D: there is no folder at that path.");
  ASSERT_TRUE(rig.canPickAgain());

  // The same from the panel: a folder gone by the time it is chosen.
  rig.answer = rig.home / "gone";
  rig.chooser.scanButton()->click();
  EXPECT_TRUE(rig.scans.empty());
  EXPECT_EQ(rig.chooser.text().toStdString(),
            ScanRootCheck::message(rig.home / "gone", "there is no folder at that path"));

  // Another pick that works clears the complaint.
  rig.answer = rig.home / "photos";
  rig.chooser.scanButton()->click();
  ASSERT_EQ(rig.scans.size(), 1u);
  EXPECT_EQ(rig.chooser.text(), "No folder scanned.");
}

TEST(VizFolderChooser, TheSystemPanelOpensAtHomeForFoldersOnly) {
  testing::ensureQtApp();
  ScratchDir home;
  VizFolderChooser chooser;
  chooser.setHome(home.path());
  std::optional<QString> openedAt;
  QString accept;
  bool foldersOnly = false;
  // Answers the panel once it is up: notes what it shows and cancels it.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    openedAt = QDir(dialog->directory()).absolutePath();
    accept = dialog->labelText(QFileDialog::Accept);
    foldersOnly = dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly);
    dialog->reject();
  });
  poll.start(10);
  QTimer::singleShot(10000, [] {
    if (QWidget* stuck = QApplication::activeModalWidget()) stuck->close();
  });
  chooser.pick();
  poll.stop();
  ASSERT_TRUE(openedAt.has_value()) << "the panel never came up";
  EXPECT_EQ(openedAt->toStdString(), home.path());
  EXPECT_EQ(accept, "Map");
  EXPECT_TRUE(foldersOnly);
  EXPECT_EQ(chooser.text(), "No folder scanned.");
}

}  // namespace
}  // namespace tw
