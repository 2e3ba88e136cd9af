// keyring_stalls [HOLD_MS]: how long the main thread stops answering while
// the desktop's keyring keeps the app waiting, and while the app asks the
// desktop for other things over D-Bus (run under a display; run_all.sh
// uses Xvfb).
//
// The session bus is a private one (dbus-daemon in a scratch folder) on
// which a stand-in Secret Service holds every call for HOLD_MS (default
// 2000) before it refuses it, as a keyring sitting on its password prompt
// does; nothing else owns a name there, so the file manager's requests go
// unanswered. With the flight recorder's watchdog pinging every 5 ms and
// noting every ping that waited 50 ms or more, it opens a first plain
// window (the cost of any first window), the settings window's provider
// tab twice (which reads the key's state), saves a key, has a flow model
// ask whether a provider is ready, connects to the session bus, asks for
// Get Info twice (its fallback opens a window) and Show in File Manager,
// and reads the desktop's reduce-motion setting. Each action
// runs as an open span of the recorder until its keyring calls are
// answered (or for a fixed window); the notes are read back from the
// flight log and reported per action: the longest stall and how many went
// over 50 ms.
#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/DesktopOpen.hpp"
#include "App/Platform/FinderGetInfo.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/PrivateBus.hpp"
#include "App/Settings/ProviderSettingsView.hpp"
#include "App/Settings/SettingsEnvironment.hpp"
#include "App/StuckSecretService.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "App/Support/VizKeyringQueue.hpp"
#include "Platform/Preferences.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"

namespace {

constexpr int kStallMs = 50;
constexpr int kPingPauseMs = 5;
constexpr int kWindowMs = 1500;
constexpr int kLongestActionMs = 120'000;

void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` or `limitMs`.
void runUntil(const std::function<bool()>& done, int limitMs) {
  for (int waited = 0; !done() && waited < limitMs; waited += 20) runFor(20);
}

// Whether the keyring thread has run everything handed to it so far.
bool keyringIdle() {
  auto idle = std::make_shared<std::atomic<bool>>(false);
  tw::vizKeyringQueue().async([idle] { *idle = true; });
  runUntil([&] { return idle->load(); }, kLongestActionMs);
  return idle->load();
}

std::vector<std::string> actions;

void act(const std::string& label, const std::function<void()>& body, const std::function<void()>& wait) {
  actions.push_back(label);
  tw::VizFlightRecorder::begin(label);
  body();
  wait();
  runFor(kWindowMs);
  tw::VizFlightRecorder::end();
}

struct Tally {
  long longest = 0;
  int over = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int holdMs = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
  tw::testing::PrivateBus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  char tmpl[] = "/tmp/tw-keyring-stalls-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("keyring_stalls: mkdtemp");
    return 1;
  }
  const std::filesystem::path scratch = tmpl;
  ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  const std::string flightLog = (scratch / "flight.log").string();
  tw::VizFlightRecorder::setLogPath(flightLog);

  QApplication app(argc, argv);
  tw::VizFlightRecorder::start(kStallMs, kPingPauseMs);
  tw::testing::StuckSecretService keyring(bus, std::chrono::milliseconds(holdMs));
  if (!keyring.registered()) {
    std::fprintf(stderr, "keyring_stalls: the stand-in keyring did not come up\n");
    return 1;
  }
  std::printf("keyring holding each call %d ms; stalls of %d ms or more\n", holdMs, kStallMs);

  auto preferences = std::make_shared<tw::platform::Preferences>((scratch / "config/defaults.json").string());
  tw::SettingsEnvironment environment;
  environment.preferences = preferences;
  environment.keyring = tw::KeychainStore::systemKeyring();
  environment.openUrl = [](const QUrl&) {};
  std::unique_ptr<tw::ProviderSettingsView> tab;

  // The first window of the run pays for fonts and the window system: a
  // plain widget of the same size opens first, on its own.
  QWidget first;
  act(
      "first window", [&] {
        first.resize(560, 440);
        first.show();
      },
      [] {});
  for (const char* label : {"provider tab opens", "provider tab again"}) {
    act(
        label,
        [&] {
          tab = std::make_unique<tw::ProviderSettingsView>(environment.resolved());
          tab->resize(560, 440);
          tab->show();
        },
        [&] { runUntil([&] { return !tab->keyringBusy(); }, kLongestActionMs); });
  }
  act(
      "save a key",
      [&] {
        tab->keyField().setText(QStringLiteral("sk-held"));
        tab->saveButton().click();
      },
      [&] { runUntil([&] { return !tab->keyringBusy(); }, kLongestActionMs); });
  std::unique_ptr<tw::VizFlowModel> model;
  act(
      "provider status",
      [&] {
        tw::VizFlowEnvironment flow;
        flow.preferences = preferences;
        flow.snapshotPath = (scratch / "data/snapshot.sqlite").string();
        flow.privacyHome = scratch.string();
        flow.resultsFolder = (scratch / "Public").string();
        model = std::make_unique<tw::VizFlowModel>(flow);
        model->refreshProviderStatus();
      },
      [] { keyringIdle(); });
  std::filesystem::create_directories(scratch / "items");
  std::ofstream(scratch / "items/report.txt") << "hello";
  const std::string item = (scratch / "items/report.txt").string();
  act("session bus", [] { (void)QDBusConnection::sessionBus().isConnected(); }, [] {});
  act("get info", [&] { tw::FinderGetInfo::show(item); }, [] { runFor(2500); });
  act("get info again", [&] { tw::FinderGetInfo::show(item); }, [] { runFor(2500); });
  tw::DesktopOpen::setOpener([](const QUrl&) { return false; });
  act("show in file manager", [&] { tw::vizShowInFileManager(item); }, [] { runFor(2500); });
  act("reduce motion", [] { (void)tw::ReduceMotion::current(); }, [] { runFor(1500); });

  keyring.release();
  tw::VizFlightRecorder::sync();
  runFor(100);
  tw::VizFlightRecorder::sync();

  std::map<std::string, Tally> tallies;
  std::ifstream log(flightLog);
  const std::string mark = "main thread unresponsive ";
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    const long ms = std::strtol(line.c_str() + at + mark.size(), nullptr, 10);
    const size_t in = line.find(" ms in ", at);
    std::string action = in == std::string::npos ? "between actions" : line.substr(in + 7);
    if (const size_t cut = action.find(" \u203A "); cut != std::string::npos) action = action.substr(0, cut);
    Tally& t = tallies[action];
    t.longest = std::max(t.longest, ms);
    if (ms > kStallMs) ++t.over;
  }
  std::printf("%-22s %10s %11s\n", "action", "longest", "over 50 ms");
  actions.push_back("between actions");
  for (const std::string& action : actions) {
    const Tally t = tallies.count(action) ? tallies[action] : Tally{};
    std::printf("%-22s %7ld ms %11d\n", action.c_str(), t.longest, t.over);
  }
  std::filesystem::remove_all(scratch);
  return 0;
}
