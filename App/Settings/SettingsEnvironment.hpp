// SettingsEnvironment: everything the settings window reaches outside
// itself, so tests can put their own in its place. An empty member means
// the system's: the user's preferences and keyring, the default snapshot,
// the desktop's browser and file dialog, the core's account sign-ins.
//
// AccountSignIn runs the browser sign-ins of the provider tab. signIn
// blocks the thread it runs on (never the main one) until the account of
// `kind` (openai: ChatGPT, grok: xAI) is signed in and its tokens stored,
// or throws the flow's error (OpenAILoginError, XAILoginError, or any other
// exception the core passes through); `stop` ends the wait early. It may
// call `openURL` from its own thread. signOut deletes the stored tokens and
// reports nothing.
#pragma once

#include <QUrl>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "TarnwickCore/Providers/ProviderKind.hpp"

class QWidget;

namespace tw {

namespace platform {
class Keyring;
class Preferences;
}  // namespace platform

struct AccountSignIn {
  using OpenURL = std::function<void(const std::string& url)>;
  std::function<void(ProviderKind kind, double timeout, std::stop_token stop, OpenURL openURL)> signIn;
  std::function<void(ProviderKind kind)> signOut;
};

struct SettingsEnvironment {
  std::shared_ptr<platform::Preferences> preferences;
  std::shared_ptr<platform::Keyring> keyring;
  // The snapshot whose exclusions the rules tab edits; computed anew at
  // each use when empty.
  std::string snapshotPath;
  std::function<void(const QUrl&)> openUrl;
  // Asks for files and folders to pin; answers their paths in the order
  // chosen, nothing when cancelled.
  std::function<std::vector<std::string>(QWidget* parent)> choosePaths;
  AccountSignIn accounts;
  // Starts a scan with administrator rights; the General tab's button is
  // disabled while there is none.
  std::function<void()> scanAsAdministrator;

  // This environment with every empty member filled in by the system's.
  SettingsEnvironment resolved() const;
  std::string snapshotPathNow() const;
};

// The core's sign-ins over `keyring`, opening the browser through `openUrl`.
AccountSignIn systemAccountSignIn(std::shared_ptr<platform::Keyring> keyring);

}  // namespace tw
