#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QPushButton>

#include "App/AsTestPeer.hpp"
#include "App/Flow/ElevatedScanRig.hpp"
#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizRootAccess.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "App/Platform/FakeServiceRegistry.hpp"
#include "App/Platform/TCCPreflight.hpp"
#include "App/QtTestApp.hpp"
#include "App/Settings/GeneralSettingsView.hpp"
#include "App/Shell/VizMainWindow.hpp"
#include "App/Start/VizChooserHero.hpp"
#include "App/Start/VizChooserView.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Widgets/VizHeroPrimaryButton.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/FileText.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "helperd/DaemonHarness.hpp"

namespace tw {
namespace {

using Status = ServiceRegistry::Status;

// The window repairs a silent registration each time it appears, but the
// repair itself runs once per run; and the flow model gets its daemon
// seams from the same VizRootAccess.
TEST(VizMainWindowRootAccess, EachAppearanceAwaitsTheOneRepairOfTheRun) {
  testing::ensureQtApp();
  testing::ScratchDir scratch;
  testing::DiagnosticsCapture capture(scratch.path());
  VizWindowTransition::setReduceMotion(true);
  auto registry = std::make_shared<testing::FakeServiceRegistry>(Status::enabled);
  std::atomic<int> probes{0};
  auto main = std::make_shared<ManualExecutor>();
  VizRootAccess::Environment environment;
  environment.probe = [&probes] {
    ++probes;
    return std::optional<int64_t>(HelperWire::version);
  };
  environment.requestExit = [] { return false; };
  environment.registry = registry;
  environment.main = main;
  environment.background = [](std::function<void()> work) { work(); };

  VizMainWindow::Options options;
  options.flow.environment = testing::scratchFlowEnvironment(scratch);
  options.flow.gpuUsable = [] { return true; };
  options.flow.arguments = QStringList{QStringLiteral("Quillmoor")};
  options.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  options.start.volumes = [] { return std::vector<VolumeInfo>{}; };
  options.start.prescan = [](const VolumeChoice&) {};
  options.start.home = scratch / "home";
  options.rootAccess = VizRootAccess::make(environment);
  VizMainWindow window(std::move(options));
  main->drain();
  EXPECT_TRUE(window.flowView().model().hasHelperRegistrar()) << "the unit is installed here";
  EXPECT_EQ(probes, 0) << "nothing is probed before the window appears";

  ASSERT_TRUE(testing::showExposed(window));
  main->drain();
  EXPECT_EQ(probes, 1);
  window.hide();
  ASSERT_TRUE(testing::showExposed(window));
  main->drain();
  EXPECT_EQ(probes, 1) << "the second appearance gets the same repair";
  EXPECT_EQ(registry->calls(), (std::vector<std::string>{"status", "status", "status"}))
      << "the unit's state is read once for the model and at each appearance";
  EXPECT_TRUE(capture.logged().empty()) << "a current daemon needs no repair and logs nothing";
  VizWindowTransition::setReduceMotion(false);
}

// The one volume the start screen lists: a folder standing in for the
// startup disk.
VolumeInfo startupDisk(const std::string& path) {
  VolumeInfo startup;
  startup.path = path;
  startup.name = "Startup Disk";
  startup.kind = "startup disk";
  startup.total = 64'000'000'000;
  startup.available = 12'000'000'000;
  return startup;
}

// A window over a scratch folder whose daemon answers this app's wire
// version; its socket leads nowhere, so a scan through it ends at once.
struct AnsweringDaemonWindow {
  AnsweringDaemonWindow() : capture(scratch.path()) {
    testing::ensureQtApp();
    VizWindowTransition::setReduceMotion(true);
    ::setenv("TARNWICK_HELPER_SOCKET", (scratch / "nobody.sock").c_str(), 1);
    testing::makeDirs(volume);
    environment.probe = [this] {
      ++probes;
      return std::optional<int64_t>(HelperWire::version);
    };
    environment.requestExit = [] { return false; };
    // No system bus: the registry knows no unit.
    environment.registry = std::make_shared<testing::FakeServiceRegistry>(ServiceRegistry::Status::notInstalled);
  }
  ~AnsweringDaemonWindow() {
    window.reset();
    ::unsetenv("TARNWICK_HELPER_SOCKET");
    TCCPreflight::setAccessProbe(nullptr);
    VizWindowTransition::setReduceMotion(false);
  }

  // The window, with the start screen's own prescan.
  void open() {
    VizMainWindow::Options options;
    options.flow.environment = testing::scratchFlowEnvironment(scratch);
    options.flow.environment.broker = std::make_shared<PrivilegeBroker>(backend);
    options.flow.gpuUsable = [] { return true; };
    options.flow.arguments = QStringList{QStringLiteral("Quillmoor")};
    options.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
    options.start.volumes = [this] { return std::vector<VolumeInfo>{startupDisk(volume)}; };
    options.start.primeFileVault = [](std::shared_ptr<MainExecutor>, std::function<void()>) {};
    options.start.home = scratch / "home";
    options.rootAccess = VizRootAccess::make(environment);
    window = std::make_unique<VizMainWindow>(std::move(options));
  }
  bool logged(const std::string& prefix) const {
    for (const std::string& line : capture.flightNotes()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  testing::ScratchDir scratch;
  testing::DiagnosticsCapture capture;
  const std::string volume = scratch / "disk";
  std::atomic<int> probes{0};
  std::shared_ptr<testing::RecordingBackend> backend = std::make_shared<testing::RecordingBackend>();
  VizRootAccess::Environment environment;
  std::unique_ptr<VizMainWindow> window;
};

// The start screen asks for the prescan while the window is being built:
// it must already take the road a pick takes, the daemon's.
TEST(VizMainWindowRootAccess, TheLaunchPrescanAsksTheDaemonAsAPickDoes) {
  AnsweringDaemonWindow rig;
  TCCPreflight::setAccessProbe([] { return true; });
  rig.open();
  VizFlowModel& model = rig.window->flowView().model();
  EXPECT_TRUE(model.prescanStarted());
  ASSERT_TRUE(testing::pumpUntil([&] { return rig.logged("helper scan unavailable path=" + rig.volume); }))
      << "the prescan never went to the daemon";
  EXPECT_EQ(rig.probes, 1);
  EXPECT_EQ(model.session(), nullptr) << "no walk in process beside the daemon's road";
  EXPECT_EQ(model.helperNote(), std::nullopt) << "a silent prescan says nothing";
}

// "Scan as Administrator…" goes to a daemon that answers, whatever the
// service registry says of its unit, and asks for no password.
TEST(VizMainWindowRootAccess, ScanAsAdministratorUsesADaemonThatAnswers) {
  AnsweringDaemonWindow rig;
  TCCPreflight::setAccessProbe([] { return false; });
  rig.open();
  ASSERT_TRUE(testing::showExposed(*rig.window));
  rig.window->openSettings();
  ASSERT_NE(rig.window->settingsWindow(), nullptr);
  rig.window->settingsWindow()->general().administratorScanButton().click();
  VizFlowModel& model = rig.window->flowView().model();
  ASSERT_TRUE(testing::pumpUntil([&] { return model.helperNote().has_value(); }));
  EXPECT_TRUE(rig.logged("administrator scan road=daemon path=/"));
  EXPECT_EQ(rig.backend->authorizations, 0) << "no administrator prompt";
  EXPECT_TRUE(rig.backend->runs().empty()) << "no tool run as root";
  // The daemon went away between the probe and the scan: its own note.
  EXPECT_EQ(model.helperNote(), "The helper isn't answering \u2014 pick the disk again to reinstall it.");
  rig.window->settingsWindow()->close();
}

// The first "Scan Startup Disk" of a person who is not root, with the real
// daemon answering on a scratch socket: a daemon that admits them shows
// the folder only root may read, and its snapshot becomes the app's own
// although the app's data folder is elsewhere; a daemon that turns them
// away leaves an in-process scan that says why.
TEST(VizMainWindowRootAccess, TheStartupDiskScanShowsWhatOnlyTheDaemonReads) {
  if (!testing::inTestPeerRun()) {
    auto lease = testing::TestPeerLease::create();
    if (!lease) GTEST_SKIP() << "cannot create the test user twtestpeer, or not root";
    const testing::TestUser& peer = lease->user();
    testing::ScratchDir scratch;
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    const std::string disk = scratch / "disk";
    testing::makeDirs(disk + "/open");
    testing::writeFile(disk + "/open/a.bin", 4000);
    testing::makeDirs(disk + "/rootonly");
    testing::writeFile(disk + "/rootonly/secret.bin", 50000);
    ASSERT_EQ(::chmod((disk + "/rootonly").c_str(), 0700), 0);
    for (const bool admitted : {true, false}) {
      SCOPED_TRACE(admitted ? "a daemon that admits the user" : "a daemon that turns the user away");
      testing::DaemonLaunch how;
      if (admitted) how.arguments = {"--allow-uid", std::to_string(peer.uid)};
      how.socketPath = scratch / "helperd.sock";
      testing::DaemonProcess daemon(how, scratch / (admitted ? "admitted.log" : "refused.log"));
      ASSERT_TRUE(daemon.listening()) << daemon.log();
      testing::rerunAsTestPeer(peer, {"TARNWICK_HELPER_SOCKET=" + how.socketPath, "TW_TEST_DISK=" + disk,
                                      std::string("TW_TEST_ADMITTED=") + (admitted ? "1" : "0"),
                                      "XDG_DATA_HOME=" + peer.home + "/elsewhere"});
      for (const auto& entry : std::filesystem::directory_iterator(peer.home)) std::filesystem::remove_all(entry);
    }
    return;
  }
  const char* disk = std::getenv("TW_TEST_DISK");
  if (disk == nullptr || std::getenv("TARNWICK_HELPER_SOCKET") == nullptr) GTEST_SKIP() << "needs root to set up";
  const bool admitted = std::string(std::getenv("TW_TEST_ADMITTED")) == "1";
  testing::ensureQtApp();
  VizWindowTransition::setReduceMotion(true);
  testing::ScratchDir logs;
  testing::DiagnosticsCapture capture(logs.path());
  VizRootAccess::Environment environment;
  // No system bus: the registry knows no unit.
  environment.registry = std::make_shared<testing::FakeServiceRegistry>(ServiceRegistry::Status::notInstalled);
  VizMainWindow::Options options;
  options.flow.arguments = QStringList{QStringLiteral("Quillmoor")};
  options.start.volumes = [disk] { return std::vector<VolumeInfo>{startupDisk(disk)}; };
  options.start.primeFileVault = [](std::shared_ptr<MainExecutor>, std::function<void()>) {};
  options.rootAccess = VizRootAccess::make(environment);
  VizMainWindow window(std::move(options));
  ASSERT_TRUE(testing::showExposed(window));
  VizFlowModel& model = window.flowView().model();
  EXPECT_EQ(model.session(), nullptr) << "no prescan for a user who cannot read everything";
  auto* start = qobject_cast<VizChooserView*>(window.flowView().screen());
  ASSERT_NE(start, nullptr);
  ASSERT_NE(start->hero(), nullptr);
  start->hero()->scanButton()->click();
  if (!admitted) {
    // The chooser says why while the scan runs in process.
    ASSERT_TRUE(testing::pumpUntil([&] { return model.session() != nullptr; }, 60'000));
    EXPECT_EQ(start->noteText().toStdString(), VizFlowModel::refusedHelperNote());
  }
  ASSERT_TRUE(testing::pumpUntil([&] { return model.phase().kind() == VizPhase::Kind::viz; }, 60'000))
      << model.helperNote().value_or("no note");
  const std::shared_ptr<VizPathIndex> index = model.pathIndex(disk);
  ASSERT_NE(index, nullptr);
  const VizNodePtr secret = index->resolve(std::string(disk) + "/rootonly");
  if (admitted) {
    ASSERT_NE(secret, nullptr);
    EXPECT_GE(secret->bytes, 50000) << "the root-only folder is measured";
    EXPECT_EQ(model.helperNote(), std::nullopt);
    EXPECT_TRUE(model.elevatedScans().count(disk));
    // The daemon wrote into the home the password database names; the app
    // reads its own folder, and took the file in.
    const std::string appSnapshot = SnapshotStore::defaultPath();
    EXPECT_EQ(appSnapshot, std::string(std::getenv("HOME")) + "/elsewhere/Tarnwick/snapshot.sqlite");
    SnapshotStore store(appSnapshot, /*readOnly=*/true);
    EXPECT_EQ(store.metaValue("scan_root"), std::string(disk));
    store.close();
    EXPECT_FALSE(testing::entryExists(std::string(std::getenv("HOME")) + "/.local/share/Tarnwick/snapshot.sqlite"));
  } else {
    EXPECT_EQ(model.helperNote(), VizFlowModel::refusedHelperNote());
    EXPECT_TRUE(secret == nullptr || secret->bytes < 50000) << "only root reads what the folder holds";
    EXPECT_GE(model.unreadableCount(), 1);
    EXPECT_TRUE(model.elevatedScans().empty());
  }
  VizWindowTransition::setReduceMotion(false);
}

}  // namespace
}  // namespace tw
