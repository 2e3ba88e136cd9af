// What the settings window's tests share: a scratch home (HOME and the XDG
// folders point into a scratch folder for the rig's life, so the default
// snapshot and its exclusions live there), preferences in that folder, a keyring in memory,
// a recorder of twProviderChanged and twExclusionsChanged, and an
// environment whose browser, file dialog and account sign-ins are the
// test's; and the provider tab over the desktop keyring, as the app shows
// it.
#pragma once

#include <QSize>
#include <QString>
#include <QUrl>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/VizFlowEnvironment.hpp"
#include "App/QtTestApp.hpp"
#include "App/Results/ResultsRig.hpp"
#include "App/Settings/ProviderSettingsView.hpp"
#include "App/Settings/SettingsEnvironment.hpp"
#include "App/Support/AppNotifications.hpp"
#include "Platform/Preferences.hpp"
#include "Support/MemoryKeyring.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"

namespace tw::testing {

// Counts the notifications posted while it lives.
class NotificationLog final {
 public:
  NotificationLog() {
    connection_ = QObject::connect(&AppNotifications::shared(), &AppNotifications::posted,
                                   [this](const QString& name, const QVariant&) { names_.push_back(name); });
  }
  ~NotificationLog() { QObject::disconnect(connection_); }
  int count(const char* name) const {
    int n = 0;
    for (const QString& posted : names_) n += posted == QLatin1StringView(name) ? 1 : 0;
    return n;
  }
  void clear() { names_.clear(); }

 private:
  std::vector<QString> names_;
  QMetaObject::Connection connection_;
};

struct SettingsRig {
  SettingsRig()
      : home(scratch.path() + "/home"),
        homeEnv("HOME", home),
        dataEnv("XDG_DATA_HOME", home + "/.local/share"),
        configEnv("XDG_CONFIG_HOME", home + "/.config") {
    ensureQtApp();
    makeDirs(home);
    makeDirs(home + "/.local/share/Tarnwick");
    preferences = std::make_shared<platform::Preferences>(scratch.path() + "/config/defaults.json");
    keyring = std::make_shared<MemoryKeyring>();
    environment.preferences = preferences;
    environment.keyring = keyring;
    environment.openUrl = [this](const QUrl& url) { opened.push_back(url); };
    environment.choosePaths = [this](QWidget*) {
      ++chooserRuns;
      return chosen;
    };
    environment.accounts.signIn = [this](ProviderKind kind, double timeout, std::stop_token stop,
                                         AccountSignIn::OpenURL openURL) {
      if (signIn) signIn(kind, timeout, std::move(stop), std::move(openURL));
    };
    environment.accounts.signOut = [this](ProviderKind kind) {
      signOuts.push_back(kind);
      if (signOut) signOut(kind);
    };
  }

  std::string exclusionsPath() const { return home + "/.local/share/Tarnwick/exclusions.json"; }

  // A flow environment whose provider answers are the app's own: the
  // provider settings in these preferences over the desktop keyring. Its
  // files go to `files`.
  VizFlowEnvironment desktopFlowEnvironment(const ScratchDir& files) const {
    VizFlowEnvironment flow;
    flow.preferences = preferences;
    flow.snapshotPath = files / "snapshot.sqlite";
    flow.privacyHome = files.path();
    flow.resultsFolder = files / "Public";
    return flow;
  }

  ScratchDir scratch;
  std::string home;
  ScopedEnv homeEnv;
  ScopedEnv dataEnv;
  ScopedEnv configEnv;
  std::shared_ptr<platform::Preferences> preferences;
  std::shared_ptr<MemoryKeyring> keyring;
  SettingsEnvironment environment;

  std::vector<QUrl> opened;
  std::vector<std::string> chosen;
  int chooserRuns = 0;
  // The account sign-in the tab runs (on its worker thread); none: at once
  // without error.
  std::function<void(ProviderKind, double, std::stop_token, AccountSignIn::OpenURL)> signIn;
  std::function<void(ProviderKind)> signOut;
  std::vector<ProviderKind> signOuts;
};

// The provider tab over the desktop keyring (the app's own, whatever the
// session bus holds), shown at `size` in a SettingsRig, with a recorder of
// what it posts from the start.
struct DesktopProviderTab {
  explicit DesktopProviderTab(QSize size) : view(desktopKeyring(rig).resolved()) {
    view.resize(size);
    view.show();
  }

  SettingsRig rig;
  NotificationLog log;
  ProviderSettingsView view;

 private:
  static const SettingsEnvironment& desktopKeyring(SettingsRig& rig) {
    rig.environment.keyring = KeychainStore::systemKeyring();
    return rig.environment;
  }
};

}  // namespace tw::testing
