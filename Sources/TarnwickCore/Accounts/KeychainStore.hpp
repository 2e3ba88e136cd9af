// One secret item per (service, account) in the user's keyring: the API key
// of each provider kind, and the plumbing the sign-in token stores share.
//
// Every item the program writes is named by a service and an account only.
// Callers pass defaultService ("com.fenmarrow.Tarnwick") as the service; an
// API key's account is the kind's raw value followed by "-api-key"
// ("anthropic-api-key", ..., "custom-api-key"). A key is kept as its UTF-8
// bytes, nothing else, so an empty key is an item with empty data.
//
//   apiKey        the stored key; absent when there is none, when the
//                 keyring fails or keeps it locked, or when the data is
//                 not valid UTF-8
//   readAPIKey    the same read, answering why there is no key: the
//                 keyring's status (locked: the item is, or may be,
//                 behind the keyring's lock), itemNotFound for data not
//                 UTF-8
//   setAPIKey     true when stored: an update of the existing item, and
//                 when there is none, an add; any other failure is false,
//                 without retry
//   deleteAPIKey  removes the item; a missing item or a failure is silent
// The overloads without a kind are fixed to anthropic. readItem, writeItem
// and deleteItem are the same three steps for any account. No read unlocks
// the keyring; unlockItem asks it to, through the keyring's own password
// prompt, and waits for the user's answer (so never on the main thread):
// true once the item can be read.
//
// Nothing here throws (beyond std::bad_alloc) or logs; callers word the
// failure. Where no keyring runs, writes fail and keyringProblem() tells
// the user why; there is deliberately no plain-file fallback, since keys
// may also come from the environment.
//
// The keyring defaults to systemKeyring(), the desktop's Secret Service,
// shared by the whole process and reached only when first used.
// Stateless and safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Keyring.hpp"
#include "TarnwickCore/Providers/ProviderKind.hpp"

namespace tw {

namespace KeychainStore {

inline constexpr std::string_view defaultService = "com.fenmarrow.Tarnwick";

const std::shared_ptr<platform::Keyring>& systemKeyring();

std::string account(ProviderKind kind);

std::optional<std::string> apiKey(ProviderKind kind, const std::string& service,
                                  platform::Keyring& keyring = *systemKeyring());
platform::KeyringStatus readAPIKey(ProviderKind kind, const std::string& service, platform::Keyring& keyring,
                                   std::string& key);
bool setAPIKey(std::string_view key, ProviderKind kind, const std::string& service,
               platform::Keyring& keyring = *systemKeyring());
void deleteAPIKey(ProviderKind kind, const std::string& service, platform::Keyring& keyring = *systemKeyring());

std::optional<std::string> apiKey(const std::string& service, platform::Keyring& keyring = *systemKeyring());
bool setAPIKey(std::string_view key, const std::string& service, platform::Keyring& keyring = *systemKeyring());
void deleteAPIKey(const std::string& service, platform::Keyring& keyring = *systemKeyring());

// The item's raw bytes, whatever they hold.
std::optional<std::string> readItem(const std::string& service, const std::string& account, platform::Keyring& keyring);
platform::KeyringStatus readItem(const std::string& service, const std::string& account, platform::Keyring& keyring,
                                 std::string& bytes);
bool unlockItem(const std::string& service, const std::string& account, platform::Keyring& keyring);
bool writeItem(const std::string& service, const std::string& account, std::string_view bytes,
               platform::Keyring& keyring);
void deleteItem(const std::string& service, const std::string& account, platform::Keyring& keyring);

// Why the keyring cannot keep secrets now, for the user; absent when it can.
std::optional<std::string> keyringProblem(platform::Keyring& keyring = *systemKeyring());

}  // namespace KeychainStore
}  // namespace tw
