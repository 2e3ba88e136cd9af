/*
 * Fills the empty members of a settings environment with the system's services and builds the
 * account sign-ins over a keyring. resolved() works on a copy, so the environment it is called on
 * keeps its gaps. The keyring is settled before the account functions, because the default ones
 * are built over it: a test's keyring therefore also serves the default sign-ins.
 */
#include "App/Settings/SettingsEnvironment.hpp"

#include "App/Platform/DesktopOpen.hpp"
#include "App/Settings/PinnedPathsChooser.hpp"
#include "Platform/Preferences.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Accounts/OpenAILoginService.hpp"
#include "TarnwickCore/Accounts/XAILoginService.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

SettingsEnvironment SettingsEnvironment::resolved() const {
  SettingsEnvironment out = *this;
  if (!out.preferences) out.preferences = platform::Preferences::standard();
  if (!out.keyring) out.keyring = KeychainStore::systemKeyring();
  if (!out.openUrl) out.openUrl = [](const QUrl& url) { vizOpenUrl(url); };
  if (!out.choosePaths) out.choosePaths = runPinnedPathsChooser;
  // The two functions are filled separately: with only signIn given, signOut comes from the system
  // and the given signIn stays.
  if (!out.accounts.signIn || !out.accounts.signOut) {
    const AccountSignIn system = systemAccountSignIn(out.keyring);
    if (!out.accounts.signIn) out.accounts.signIn = system.signIn;
    if (!out.accounts.signOut) out.accounts.signOut = system.signOut;
  }
  return out;
}

std::string SettingsEnvironment::snapshotPathNow() const {
  return snapshotPath.empty() ? SnapshotStore::defaultPath() : snapshotPath;
}

AccountSignIn systemAccountSignIn(std::shared_ptr<platform::Keyring> keyring) {
  const std::string service(KeychainStore::defaultService);
  AccountSignIn out;
  // The captures are copies, so the function can outlive this call and keeps the keyring alive.
  // Every kind except grok takes the OpenAI branch.
  out.signIn = [keyring, service](ProviderKind kind, double timeout, std::stop_token stop, AccountSignIn::OpenURL open) {
    auto session = std::make_shared<const HTTPClient>();
    if (kind == ProviderKind::grok) {
      XAILoginService(XAIOAuthStore(service, keyring), session, std::move(open)).signIn(timeout, stop);
    } else {
      OpenAILoginService(OpenAIOAuthStore(service, keyring), session, std::move(open)).signIn(timeout, stop);
    }
  };
  out.signOut = [keyring, service](ProviderKind kind) {
    auto session = std::make_shared<const HTTPClient>();
    if (kind == ProviderKind::grok) {
      XAILoginService(XAIOAuthStore(service, keyring), session).signOut();
    } else {
      OpenAILoginService(OpenAIOAuthStore(service, keyring), session).signOut();
    }
  };
  return out;
}

}  // namespace tw
