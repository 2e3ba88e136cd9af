#include "TarnwickCore/Accounts/KeychainStore.hpp"

#include "Platform/SecretServiceKeyring.hpp"
#include "TarnwickCore/Accounts/OAuthEncoding.hpp"

namespace tw::KeychainStore {

const std::shared_ptr<platform::Keyring>& systemKeyring() {
  static const std::shared_ptr<platform::Keyring> keyring = std::make_shared<platform::SecretServiceKeyring>();
  return keyring;
}

std::string account(ProviderKind kind) { return std::string(rawValue(kind)) + "-api-key"; }

std::optional<std::string> readItem(const std::string& service, const std::string& account,
                                    platform::Keyring& keyring) {
  std::string bytes;
  if (keyring.copy({service, account}, bytes) != platform::KeyringStatus::success) return std::nullopt;
  return bytes;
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

std::optional<std::string> apiKey(ProviderKind kind, const std::string& service, platform::Keyring& keyring) {
  std::optional<std::string> bytes = readItem(service, account(kind), keyring);
  if (!bytes || !OAuthEncoding::isValidUTF8(*bytes)) return std::nullopt;
  return bytes;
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
