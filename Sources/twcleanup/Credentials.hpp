// Where the tool finds a provider's API key: the environment first, then
// the user's keyring.
//
// providerAPIKey() looks for the first of the kind's variables that is set
// (set counts even when empty, and then the keyring is not asked):
//   anthropic  ANTHROPIC_API_KEY
//   openai     OPENAI_API_KEY
//   gemini     GEMINI_API_KEY, then GOOGLE_API_KEY
//   grok       XAI_API_KEY, then GROK_API_KEY
//   custom     OPENAI_API_KEY
// and otherwise answers the kind's own keyring item under
// KeychainStore::defaultService, which may be absent.
//
// A keyring read never unlocks the keyring. readUnlocking() is how a
// command reads a credential the keyring may keep locked: when `read`
// answers locked, the keyring is asked to unlock it through its own
// password prompt (`unlock`, which waits for the user, after the tool has
// said so on standard error: kWaitingForTheKeyring) and `read` runs once
// more; when the keyring stays locked the command is refused with
// kExitNoPermission and "cannot read <what>: " followed by the keyring's
// own words ("the default keyring is locked; unlock it and try again"),
// so that a locked keyring never passes for a missing key. providerAPIKey
// reads the keyring so.
//
// A key is handed only to the provider that sends it; the tool never
// prints, logs or puts one into an error text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Keyring.hpp"
#include "TarnwickCore/Providers/ProviderKind.hpp"

namespace tw::cli {

inline constexpr const char* kWaitingForTheKeyring =
    "waiting for the keyring to be unlocked: answer its password prompt, or press Ctrl+C to stop "
    "(the prompt then stays open until it is answered or cancelled)\n";

std::vector<const char*> apiKeyVariables(ProviderKind kind);
std::optional<std::string> providerAPIKey(ProviderKind kind);
platform::KeyringStatus readUnlocking(const std::function<platform::KeyringStatus()>& read,
                                      const std::function<bool()>& unlock, const std::string& what);

}  // namespace tw::cli
