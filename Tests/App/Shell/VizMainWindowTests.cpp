/*
 * Drives the main window the way a user would: start screen, folder scan, map, preview, privilege
 * dialog, and quitting and launching again. The first four tests build a VizMainWindow from an
 * Options whose environment, preferences and start page live in a ScratchDir, then reach the
 * widget they need by casting the flow view's current screen or searching for a child. Changes
 * that arrive through the event loop are polled with pumpUntil, while those read straight after a
 * call must already have happened. The last test goes through the program's own launch instead, in
 * a separate run as another user for each home layout.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/AsTestPeer.hpp"
#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowView.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "App/QtTestApp.hpp"
#include "App/Shell/MainWindowRig.hpp"
#include "App/Shell/QuillmoorLaunch.hpp"
#include "App/Shell/VizMainWindow.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/Platform/PrivilegeBrokerDialog.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Start/VizChooserHero.hpp"
#include "App/Start/VizChooserView.hpp"
#include "App/Start/VizScanReadout.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "App/Widgets/VizCapsuleButton.hpp"
#include "App/Widgets/VizHeroPrimaryButton.hpp"
#include "App/Widgets/VizPreviewPanel.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"

namespace tw {
namespace {

using testing::pumpUntil;
using testing::ScratchDir;
using testing::scratchStart;

// Follows one window from its first appearance through a picked folder to the map, then hides and
// shows it. The steps build on each other, and page belongs to the start screen, so it is not used
// once the map phase is reached.
TEST(VizMainWindow, OpensOnTheStartScreenInACentredCardAndRunsItsTaskAtEachAppearance) {
  testing::ensureQtApp();
  ScratchDir scratch;
  testing::makeDirs(scratch / "photos");
  testing::writeFile(scratch / "photos/a.jpg", 4000);
  // The setting is static, so it reaches beyond this window; that is why the test ends by putting
  // it back to false.
  VizWindowTransition::setReduceMotion(true);
  int tasks = 0;
  VizMainWindow::Options options;
  options.flow.environment = testing::scratchFlowEnvironment(scratch);
  options.flow.gpuUsable = [] { return true; };
  options.flow.arguments = QStringList{QStringLiteral("Quillmoor")};
  options.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  // Captures the counter by reference, so tasks has to be declared before the window that runs
  // this callback.
  options.windowTask = [&](VizMainWindow&) { ++tasks; };
  options.start = scratchStart(scratch);
  VizMainWindow window(std::move(options));
  EXPECT_EQ(window.windowTitle(), "Quillmoor");
  EXPECT_FALSE(window.windowIcon().isNull());
  ASSERT_TRUE(testing::showExposed(window));
  // Exactly one: building the window must not run the task, and one show must not run it twice.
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
    // Centres are whole pixels, so one pixel of difference is allowed. On a screen 1920 wide the
    // centre is 959; a frame 1101 wide placed at 409 also has centre 959, and at 410 it has 960,
    // which still passes.
    return std::abs(frame.center().x() - visible.center().x()) <= 1;
  };
  // Size and position are polled together, so the wait ends only when both hold at the same
  // moment.
  ASSERT_TRUE(pumpUntil([&] { return window.flowView().size() == page->sizeHint() && placed(); })) << window.width() << "x" << window.height() << " flow " << window.flowView().width() << "x"
      << window.flowView().height() << " card " << page->sizeHint().width() << "x" << page->sizeHint().height()
      << " screen " << visible.width() << "x" << visible.height();

  // A folder picked on the start screen is scanned in the hero.
  page->request(scratch / "photos");
  // Read without pumping events, so request() has to have switched the phase before it returns.
  EXPECT_EQ(window.flowView().model().phase().kind(), VizPhase::Kind::scanning);
  EXPECT_NE(page->hero()->readout(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return window.flowView().model().phase().kind() == VizPhase::Kind::viz; }));
  // Asks for the screen again, because reaching the map phase may have put another one in the
  // place of page.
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
  // The folder comes in as a launch argument, so the scan starts without a pick on the start
  // screen.
  options.flow.arguments = QStringList{QStringLiteral("Quillmoor"), QStringLiteral("--viz-scan"),
                                       QString::fromStdString(scratch / "notes")};
  options.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  options.start = scratchStart(scratch);
  VizMainWindow window(std::move(options));
  ASSERT_TRUE(testing::showExposed(window));
  ASSERT_TRUE(pumpUntil([&] { return qobject_cast<VizSceneScreen*>(window.flowView().screen()) != nullptr; }));
  auto* map = qobject_cast<VizSceneScreen*>(window.flowView().screen());

  map->bridge()->setPreviewPath(scratch / "notes/a.txt");
  // The search covers the map's whole widget tree by type. The panel must exist as soon as the
  // path is set; only its visibility is waited for.
  VizPreviewPanel* panel = map->findChild<VizPreviewPanel*>();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return panel->isVisible(); }));
  EXPECT_EQ(panel->path(), scratch / "notes/a.txt");
  // Clearing hides the panel but must not delete it, since the wait below still reads the same
  // pointer.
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
  // Takes the place of the folder dialog and answers at once, so the click below needs no user.
  // The folder it returns is made just above, so this pick can be scanned.
  options.start.folderPanel = [&](QWidget*, const std::string&) { return std::optional<std::string>(scratch / "other"); };
  VizMainWindow window(std::move(options));
  ASSERT_TRUE(testing::showExposed(window));

  // There is no wait for the phase: the missing folder has to be turned down by the time the
  // window is exposed.
  EXPECT_EQ(window.flowView().model().phase().kind(), VizPhase::Kind::choose);
  auto* page = qobject_cast<VizChooserView*>(window.flowView().screen());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->problemText().contains(QString::fromStdString(missing))) << page->problemText().toStdString();
  EXPECT_TRUE(page->problemText().contains(QStringLiteral("no folder"))) << page->problemText().toStdString();
  // Another pick is possible.
  page->folderButton().click();
  EXPECT_EQ(window.flowView().model().phase().kind(), VizPhase::Kind::scanning);
  EXPECT_TRUE(page->problemText().isEmpty());
  // Stops the scan the click began before the window and then the scratch folder are destroyed, in
  // reverse order of their declaration.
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
  // The search is recursive, so the count covers hosts anywhere in the window, and hosts[0] below
  // relies on it.
  const QList<PrivilegeBrokerDialogHost*> hosts = window.findChildren<PrivilegeBrokerDialogHost*>();
  ASSERT_EQ(hosts.size(), 1);

  bool answered = false;
  broker->authorize(QStringLiteral("Why"), [&](Authorization auth) {
    // A refusal arrives through the callback as a null Authorization. This flag tells that apart
    // from a callback that never ran.
    answered = true;
    EXPECT_EQ(auth, nullptr);
  });
  ASSERT_TRUE(pumpUntil([&] { return hosts[0]->dialog() != nullptr; }));
  EXPECT_EQ(hosts[0]->dialog()->title(), QStringLiteral("Why"));
  hosts[0]->dialog()->notNowButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return answered; }));
}

// An upper limit rather than a delay: the waits return as soon as their condition holds.
constexpr int kRelaunchSoon = tw::testing::kWaitLimitMs;

// What tells one file from its replacement.
struct FileStamp {
  // A new file renamed over the old one has another inode, while a write in place keeps the inode
  // and moves the modification time. Comparing both catches either kind of change.
  ino_t inode = 0;
  struct timespec modified {};
};

FileStamp stampOf(const std::string& path) {
  // stat follows symbolic links, so the stamp is that of the file a link leads to. If it fails,
  // the EXPECT records it and a zeroed stamp is returned.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return FileStamp{st.st_ino, st.st_mtim};
}

// The program's window over the launch `arguments`, shown.
std::unique_ptr<VizMainWindow> launchWindow(QStringList arguments) {
  VizMainWindow::Options options;
  options.flow.arguments = std::move(arguments);
  auto window = makeQuillmoorWindow(std::move(options));
  window->show();
  // ASSERT macros return no value, so they cannot be used in a function that returns a pointer. A
  // failure is recorded here and the window is still handed back.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), kRelaunchSoon));
  return window;
}

// Quitting and launching again, as a person who is not root does it: the
// map of the folder they mapped is offered again at once, and opens from
// its snapshot without a walk. The launches run the program's own start-up
// (QuillmoorLaunch), prescan included. So it goes where the home lies behind
// the system's link and where the user made ~/.local/share a link: the
// snapshot is kept in the folder they lead to.
TEST(VizMainWindow, AfterARelaunchTheMappedFolderIsOfferedAndOpensWithoutARescan) {
  // The test has two halves. Outside the peer run it only lays out homes and reruns itself once
  // for each layout; inside, this branch is skipped and the launches below run as the test user.
  if (!testing::inTestPeerRun()) {
    ScratchDir scratch;
    // Lets other users enter the scratch folder, since the second layout puts the test user's home
    // beneath it.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    // Resolves links in the scratch path itself, because the expected snapshot path is later
    // compared as text.
    const std::string s = std::filesystem::canonical(scratch.path()).string();
    struct Layout {
      const char* name;
      // Lays it out as root for the user and gives the run's variables.
      std::function<std::vector<std::string>(const testing::TestUser&)> lay;
    };
    const Layout layouts[] = {
        {"the home as it is", [](const testing::TestUser&) { return std::vector<std::string>{}; }},
        {"a home behind a system link",
         [&](const testing::TestUser& user) {
           const std::string real = s + "/var/home/" + user.name;
           testing::makeDirs(real);
           // This home lies outside user.home, so it is handed to the user here.
           EXPECT_EQ(::chown(real.c_str(), user.uid, user.gid), 0);
           testing::makeDirs(s + "/sys");
           std::filesystem::create_directory_symlink(s + "/var/home", s + "/sys/home");
           // HOME goes through the link while TW_TEST_SNAPSHOT is built from the real path, so the
           // two agree only if the program resolves the link.
           const std::string home = s + "/sys/home/" + user.name;
           return std::vector<std::string>{"HOME=" + home, "XDG_DATA_HOME=", "XDG_CONFIG_HOME=" + home + "/.config",
                                           "TW_TEST_SNAPSHOT=" + real + "/.local/share/Tarnwick/snapshot.sqlite"};
         }},
        {"~/.local/share a link",
         [](const testing::TestUser& user) {
           testing::makeDirs(user.home + "/dotfiles/share");
           // Only the parent is made, because creating the link fails if something already stands
           // at its name.
           testing::makeDirs(user.home + "/.local");
           std::filesystem::create_directory_symlink(user.home + "/dotfiles/share", user.home + "/.local/share");
           return std::vector<std::string>{
               "XDG_DATA_HOME=", "TW_TEST_SNAPSHOT=" + user.home + "/dotfiles/share/Tarnwick/snapshot.sqlite"};
         }},
    };
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(layout.name);
      auto lease = testing::TestPeerLease::create();
      // Returns from the whole test, so any layouts still to come are skipped as well.
      if (!lease) GTEST_SKIP() << "cannot create the test user twtestpeer";
      testing::rerunAsTestPeer(lease->user(), layout.lay(lease->user()));
    }
    return;
  }
  QApplication& app = testing::ensureQtApp();
  prepareQuillmoorApplication(app);
  testing::ScratchDir logs;
  // Capturing starts before the first launch, so the notes checked at the end cover both.
  testing::DiagnosticsCapture capture(logs.path());
  // Keeps HOME as it was given, link included. The model's snapshotReadyFor() and root path are
  // compared with this spelling, not with a resolved one.
  const std::string folder = std::string(std::getenv("HOME")) + "/ada";
  for (int i = 0; i < 6; ++i) {
    testing::makeDirs(folder + "/docs" + std::to_string(i));
    testing::writeFile(folder + "/docs" + std::to_string(i) + "/note.txt", 2000 + 100 * i);
  }
  const std::string snapshot = SnapshotStore::defaultPath();
  // The plain layout does not set this variable, so only the two linked layouts compare the path.
  if (const char* expected = std::getenv("TW_TEST_SNAPSHOT")) {
    EXPECT_EQ(snapshot, expected);
  }

  // First launch: the folder is mapped.
  std::unique_ptr<VizMainWindow> window =
      launchWindow({QStringLiteral("Quillmoor"), QStringLiteral("--viz-scan"), QString::fromStdString(folder)});
  VizFlowModel* model = &window->flowView().model();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->phase().kind() == VizPhase::Kind::viz; }, kRelaunchSoon));
  // A map on screen does not mean its snapshot is ready, so this second wait comes before the
  // window is closed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->snapshotReadyFor() == folder; }, kRelaunchSoon));
  EXPECT_TRUE(model->prescannedRoots().empty());
  window->close();
  // Destroys the first window before the second launch. The model pointer goes stale here and is
  // set again from the new window.
  window.reset();
  ASSERT_TRUE(testing::entryExists(snapshot)) << "no snapshot was kept";
  // Stamped after the window is gone, so anything written while closing is already included.
  const FileStamp mapped = stampOf(snapshot);

  // Launched again: the hero offers the folder's map.
  window = launchWindow({QStringLiteral("Quillmoor")});
  model = &window->flowView().model();
  std::vector<VizPhase::Kind> phases;
  // Records the phases as they are announced, because a short scan could begin and end between two
  // polls and go unnoticed.
  QObject::connect(model, &VizFlowModel::phaseChanged, [&] { phases.push_back(model->phase().kind()); });
  auto* start = qobject_cast<VizChooserView*>(window->flowView().screen());
  ASSERT_NE(start, nullptr);
  ASSERT_NE(start->hero(), nullptr);
  VizChooserHero* hero = start->hero();
  // The offer may arrive after the window is up, so both the button and the mapping time are
  // awaited before the caption is read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return hero->openLastMapButton() != nullptr && hero->mappedAt(); }, kRelaunchSoon))
      << "the hero offers no last map";
  EXPECT_EQ(hero->partialName(), std::optional<std::string>("ada"));
  EXPECT_TRUE(hero->captionText().startsWith(QStringLiteral("ada \u2014 last mapped"))) << hero->captionText().toStdString();
  EXPECT_EQ(model->session(), nullptr) << "nothing walks the disk at launch";

  hero->openLastMapButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->phase().kind() == VizPhase::Kind::viz; }, kRelaunchSoon));
  ASSERT_NE(model->phase().root(), nullptr);
  EXPECT_EQ(model->phase().root()->path, folder);
  // The files were written with 2000, 2100 and so on up to 2500 bytes, 13500 in all, which clears
  // the bound of 12000.
  EXPECT_GT(model->phase().root()->bytes, 6 * 2000);
  for (VizPhase::Kind phase : phases) EXPECT_NE(phase, VizPhase::Kind::scanning) << "the map was walked again";
  const FileStamp opened = stampOf(snapshot);
  EXPECT_EQ(opened.inode, mapped.inode) << "the snapshot was replaced";
  EXPECT_EQ(opened.modified.tv_sec, mapped.modified.tv_sec);
  EXPECT_EQ(opened.modified.tv_nsec, mapped.modified.tv_nsec);
  for (const std::string& line : capture.flightNotes()) {
    EXPECT_EQ(line.find("prescan starting"), std::string::npos) << "a user who cannot read the whole disk prescans it";
  }
  window->close();
}

}  // namespace
}  // namespace tw
