#include "twcleanup/Credentials.hpp"

#include <cstdlib>

#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"

namespace tw::cli {

std::vector<const char*> apiKeyVariables(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::anthropic:
      return {"ANTHROPIC_API_KEY"};
    case ProviderKind::openai:
    case ProviderKind::custom:
      return {"OPENAI_API_KEY"};
    case ProviderKind::gemini:
      return {"GEMINI_API_KEY", "GOOGLE_API_KEY"};
    case ProviderKind::grok:
      return {"XAI_API_KEY", "GROK_API_KEY"};
  }
  return {};
}

platform::KeyringStatus readUnlocking(const std::function<platform::KeyringStatus()>& read,
                                      const std::function<bool()>& unlock, const std::string& what) {
  platform::KeyringStatus status = read();
  if (status == platform::KeyringStatus::locked) {
    // The keyring's prompt may be on another screen, or hidden behind the
    // terminal; without a word the command would look hung. Nothing withdraws
    // that prompt when the command is stopped: the one Secret Service call
    // for it, Prompt.Dismiss, makes gnome-keyring-daemon abort on an unlock
    // prompt and lose every unlocked keyring and every program's session.
    writeStandardError(kWaitingForTheKeyring);
    if (unlock()) status = read();
  }
  if (status == platform::KeyringStatus::locked) {
    // The item may lie in a collection other than the default one, which
    // is all the keyring's own words speak of.
    const std::optional<std::string> problem = KeychainStore::keyringProblem();
    refuse("cannot read " + what + ": " + problem.value_or("its keyring is locked; unlock it and try again") + "\n",
           kExitNoPermission);
  }
  return status;
}

std::optional<std::string> providerAPIKey(ProviderKind kind) {
  for (const char* variable : apiKeyVariables(kind)) {
    if (const char* value = std::getenv(variable)) return std::string(value);
  }
  const std::string service(KeychainStore::defaultService);
  platform::Keyring& keyring = *KeychainStore::systemKeyring();
  std::string key;
  const platform::KeyringStatus read = readUnlocking(
      [&] { return KeychainStore::readAPIKey(kind, service, keyring, key); },
      [&] { return KeychainStore::unlockItem(service, KeychainStore::account(kind), keyring); },
      "the " + std::string(rawValue(kind)) + " API key");
  if (read != platform::KeyringStatus::success) return std::nullopt;
  return key;
}

}  // namespace tw::cli
