#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>
#include <QApplication>

#include <atomic>
#include <string>
#include <vector>

#include "App/KeptFrames.hpp"
#include "App/Map/VizHiddenSpaceRemedy.hpp"
#include "App/QtTestApp.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {
namespace {

using Breakdown = VizHiddenSpaceRemedy::Breakdown;

QString bytesText(int64_t bytes) { return QString::fromStdString(RankedRows::formatBytes(bytes)); }

// Title, explanation and which remedies show, for the two ways the panel
// opens and the scan's circumstances.
TEST(VizHiddenSpaceRemedy, TextsAndRemediesFollowTheAmountAndTheScan) {
  testing::ensureQtApp();
  struct Case {
    const char* what;
    int64_t bytes;
    int64_t unreadableCount;
    std::vector<std::string> unreadable;
    bool admin;
    QString title;
    QString explanationStart;
    bool folders;
    bool accounts;
  };
  const QString folderTitle = QStringLiteral("What Quillmoor couldn't measure");
  const QString systemTitle = QStringLiteral("System Data \u00B7 ") + bytesText(12'000'000'000);
  const std::vector<Case> cases = {
      {"ledger line, nothing refused", 0, 0, {}, false, folderTitle, "Folders this user cannot read aren't in the map",
       false, true},
      {"ledger line, refused folders", 0, 5, {"/a/X", "/b/Y"}, false, folderTitle, "Folders this user cannot read",
       true, true},
      {"system data node", 12'000'000'000, 2, {"/a/X"}, false, systemTitle,
       "Contains primarily files and data used by the system", true, true},
      {"scanned as administrator", 12'000'000'000, 2, {"/a/X"}, true, systemTitle, "Contains primarily", false, false},
  };
  for (const Case& c : cases) {
    VizHiddenSpaceRemedy::Inputs in;
    in.bytes = c.bytes;
    in.rootPath = "/nonexistent/root";
    in.unreadable = c.unreadable;
    in.unreadableCount = c.unreadableCount;
    in.scannedAsAdministrator = c.admin;
    in.loadBreakdown = [](const std::string&, int64_t hidden) { return Breakdown{hidden, 0, 0, true}; };
    VizHiddenSpaceRemedy panel(std::move(in));
    EXPECT_EQ(panel.titleText(), c.title) << c.what;
    EXPECT_TRUE(panel.explanationText().startsWith(c.explanationStart))
        << c.what << ": " << panel.explanationText().toStdString();
    EXPECT_FALSE(panel.explanationText().contains(QStringLiteral("macOS"))) << c.what;
    EXPECT_FALSE(panel.explanationText().contains(QStringLiteral("Mac"))) << c.what;
    EXPECT_EQ(panel.showsFoldersBlock(), c.folders) << c.what;
    EXPECT_EQ(panel.showsAccountsBlock(), c.accounts) << c.what;
  }
}

TEST(VizHiddenSpaceRemedy, RefusedFoldersSentenceAndCompositionLabel) {
  EXPECT_EQ(VizHiddenSpaceRemedy::foldersDetail(5, {"/a/X", "/b/Y/", "/c/Z", "/d/W", "/e/V"}),
            QStringLiteral("5 folders were refused, including X, Y, Z. This user cannot read them; a scan as "
                           "administrator can."));
  // The sentence agrees with its count; a list shorter than the count
  // names what it has, and an empty one nothing.
  EXPECT_EQ(VizHiddenSpaceRemedy::foldersDetail(1, {"/a/X"}),
            QStringLiteral("1 folder was refused, including X. This user cannot read it; a scan as administrator can."));
  EXPECT_EQ(VizHiddenSpaceRemedy::foldersDetail(2, {}),
            QStringLiteral("2 folders were refused. This user cannot read them; a scan as administrator can."));

  struct Case {
    Breakdown breakdown;
    QString label;
  };
  for (const Case& c : std::vector<Case>{
           {{1, 0, 0, false}, QStringLiteral("Filesystem metadata, possibly snapshots & unreadable folders")},
           {{1, 0, 0, true}, QStringLiteral("Filesystem metadata & unreadable folders")},
           {{1, 0, 3, true}, QStringLiteral("Snapshots (3), metadata & unreadable folders")},
       }) {
    EXPECT_EQ(VizHiddenSpaceRemedy::compositionLabel(c.breakdown), c.label);
  }
}

// The breakdown is loaded off the main thread for an amount only, and
// shows the purgeable line, dimmed, only when there is some.
TEST(VizHiddenSpaceRemedy, LoadsTheBreakdownForAnAmountOnly) {
  testing::ensureQtApp();
  std::atomic<int> loads{0};
  auto makeInputs = [&](int64_t bytes, int64_t purgeable) {
    VizHiddenSpaceRemedy::Inputs in;
    in.bytes = bytes;
    in.unreadableCount = 4;
    in.unreadable = {"/home/other", "/root", "/var/lib/private"};
    in.rootPath = "/nonexistent/root";
    in.loadBreakdown = [&loads, purgeable](const std::string& root, int64_t hidden) {
      ++loads;
      EXPECT_EQ(root, "/nonexistent/root");
      return Breakdown{hidden, purgeable, 0, true};
    };
    return in;
  };

  VizHiddenSpaceRemedy withPurgeable(makeInputs(12'000'000'000, 2'000'000'000));
  ASSERT_TRUE(testing::pumpUntil([&] { return withPurgeable.breakdown().has_value(); }));
  const auto lines = withPurgeable.breakdownLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].label, QStringLiteral("Filesystem metadata & unreadable folders"));
  EXPECT_EQ(lines[0].value, bytesText(12'000'000'000));
  EXPECT_FALSE(lines[0].dimmed);
  EXPECT_EQ(lines[1].label, QStringLiteral("Purgeable \u2014 counted as available, not System Data"));
  EXPECT_EQ(lines[1].value, bytesText(2'000'000'000));
  EXPECT_TRUE(lines[1].dimmed);

  VizHiddenSpaceRemedy without(makeInputs(5'000, 0));
  ASSERT_TRUE(testing::pumpUntil([&] { return without.breakdown().has_value(); }));
  EXPECT_EQ(without.breakdownLines().size(), 1u);

  // How the panel looks with a breakdown and both remedies.
  withPurgeable.resize(withPurgeable.sizeHint());
  testing::blackBackground(withPurgeable);
  testing::keepTestFrame(withPurgeable.grab(), "remedy-panel.png");

  const int before = loads;
  VizHiddenSpaceRemedy refusedOnly(makeInputs(0, 0));
  testing::pumpFor(50);
  EXPECT_FALSE(refusedOnly.breakdown().has_value());
  EXPECT_EQ(loads, before);
}

// "Done" and Return only close; a remedy button closes first and then
// starts the scan as administrator; without one it cannot be pressed.
TEST(VizHiddenSpaceRemedy, ButtonsCloseThePanelBeforeTheyAct) {
  testing::ensureQtApp();
  std::vector<std::string> calls;
  auto inputs = [&](bool canScan) {
    VizHiddenSpaceRemedy::Inputs in;
    in.unreadableCount = 2;
    in.unreadable = {"/a/X", "/b/Y"};
    in.dismiss = [&] { calls.push_back("dismiss"); };
    if (canScan) in.includeOtherAccounts = [&] { calls.push_back("scan"); };
    return in;
  };
  VizHiddenSpaceRemedy panel(inputs(true));
  panel.doneButton()->click();
  EXPECT_EQ(calls, (std::vector<std::string>{"dismiss"}));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&panel, &enter);
  EXPECT_EQ(calls, (std::vector<std::string>{"dismiss", "dismiss"}));
  calls.clear();
  ASSERT_NE(panel.foldersButton(), nullptr);
  panel.foldersButton()->click();
  panel.accountsButton()->click();
  EXPECT_EQ(calls, (std::vector<std::string>{"dismiss", "scan", "dismiss", "scan"}));

  VizHiddenSpaceRemedy noRoad(inputs(false));
  EXPECT_FALSE(noRoad.foldersButton()->isEnabled());
  EXPECT_FALSE(noRoad.accountsButton()->isEnabled());
}

}  // namespace
}  // namespace tw
