/*
 * Stores, reads and removes secrets through the platform::Keyring that the caller passes in. The
 * API-key functions turn a ProviderKind into an account name and hand over to the item functions,
 * which pair it with the service and call the keyring. Outcomes arrive as a KeyringStatus; the
 * bool and optional forms reduce it to yes or no, so a caller that must tell a locked keyring from
 * a missing key needs readAPIKey or the status form of readItem. The one piece of state held here
 * is the shared keyring behind systemKeyring().
 */
#include "TarnwickCore/Accounts/KeychainStore.hpp"

#include <utility>

#include "Platform/SecretServiceKeyring.hpp"
#include "TarnwickCore/Accounts/OAuthEncoding.hpp"

namespace tw::KeychainStore {

const std::shared_ptr<platform::Keyring>& systemKeyring() {
  // A function-local static is built on the first call, once even when threads race for it, and
  // lives until the process exits, so the *systemKeyring() used as a default argument does not
  // dangle.
  static const std::shared_ptr<platform::Keyring> keyring = std::make_shared<platform::SecretServiceKeyring>();
  return keyring;
}

std::string account(ProviderKind kind) { return std::string(rawValue(kind)) + "-api-key"; }

platform::KeyringStatus readItem(const std::string& service, const std::string& account, platform::Keyring& keyring,
                                 std::string& bytes) {
  return keyring.copy({service, account}, bytes);
}

std::optional<std::string> readItem(const std::string& service, const std::string& account,
                                    platform::Keyring& keyring) {
  std::string bytes;
  if (readItem(service, account, keyring, bytes) != platform::KeyringStatus::success) return std::nullopt;
  return bytes;
}

bool unlockItem(const std::string& service, const std::string& account, platform::Keyring& keyring) {
  return keyring.unlock({service, account}) == platform::KeyringStatus::success;
}

bool writeItem(const std::string& service, const std::string& account, std::string_view bytes,
               platform::Keyring& keyring) {
  const platform::KeyringItemKey key{service, account};
  platform::KeyringStatus status = keyring.update(key, bytes);
  if (status == platform::KeyringStatus::itemNotFound) status = keyring.add(key, bytes);
  return status == platform::KeyringStatus::success;
}

void deleteItem(const std::string& service, const std::string& account, platform::Keyring& keyring) {
  (void)keyring.remove({service, account});
}

platform::KeyringStatus readAPIKey(ProviderKind kind, const std::string& service, platform::Keyring& keyring,
                                   std::string& key) {
  std::string bytes;
  const platform::KeyringStatus status = readItem(service, account(kind), keyring, bytes);
  if (status != platform::KeyringStatus::success) return status;
  if (!OAuthEncoding::isValidUTF8(bytes)) return platform::KeyringStatus::itemNotFound;
  // The caller's string is assigned only here, after both checks, so on any failure it keeps what
  // it held before.
  key = std::move(bytes);
  return status;
}

// A stored empty key comes back as an empty string, not as nullopt, so an engaged result does not
// mean the key has text.
std::optional<std::string> apiKey(ProviderKind kind, const std::string& service, platform::Keyring& keyring) {
  std::string key;
  if (readAPIKey(kind, service, keyring, key) != platform::KeyringStatus::success) return std::nullopt;
  return key;
}

bool setAPIKey(std::string_view key, ProviderKind kind, const std::string& service, platform::Keyring& keyring) {
  return writeItem(service, account(kind), key, keyring);
}

void deleteAPIKey(ProviderKind kind, const std::string& service, platform::Keyring& keyring) {
  deleteItem(service, account(kind), keyring);
}

std::optional<std::string> apiKey(const std::string& service, platform::Keyring& keyring) {
  return apiKey(ProviderKind::anthropic, service, keyring);
}

bool setAPIKey(std::string_view key, const std::string& service, platform::Keyring& keyring) {
  return setAPIKey(key, ProviderKind::anthropic, service, keyring);
}

void deleteAPIKey(const std::string& service, platform::Keyring& keyring) {
  deleteAPIKey(ProviderKind::anthropic, service, keyring);
}

std::optional<std::string> keyringProblem(platform::Keyring& keyring) { return keyring.problem(); }

}  // namespace tw::KeychainStore
