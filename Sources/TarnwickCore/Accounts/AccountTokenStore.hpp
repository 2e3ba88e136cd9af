// The one stored record of an account sign-in, kept in the keyring as JSON.
//
// AccountTokenStore<Tokens> keeps at most one Tokens record per service,
// in the item (service, Tokens::keychainAccount), with the conventions of
// KeychainStore. Tokens supplies encoded() (compact JSON; it may throw
// nlohmann::json::exception for text that is not UTF-8) and decoded()
// (absent for anything it cannot read).
//
//   save       true when stored (update, else add); false when encoding
//              or the keyring fails, and then nothing was touched
//   load       the record; absent when there is none, the keyring fails or
//              the data does not decode (the item is left as it is)
//   clear      removes the item; failures and a missing item are silent
//   hasTokens  whether load() gives a record (a full read each time)
//   read       load()'s record, answering why there is none: the
//              keyring's status (locked: the record is, or may be, behind
//              the keyring's lock), itemNotFound for data that does not
//              decode
//   unlock     KeychainStore::unlockItem for the record's item: the
//              keyring's own prompt, waited for
//
// A plain value holding only the service and the keyring; nothing is kept
// in memory between calls. Never throws, except std::bad_alloc.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Keyring.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"

namespace tw {

template <class Tokens>
class AccountTokenStore {
 public:
  static constexpr std::string_view account = Tokens::keychainAccount;

  explicit AccountTokenStore(std::string service,
                             std::shared_ptr<platform::Keyring> keyring = KeychainStore::systemKeyring())
      : service_(std::move(service)), keyring_(std::move(keyring)) {}

  const std::string& service() const noexcept { return service_; }
  platform::Keyring& keyring() const noexcept { return *keyring_; }

  bool save(const Tokens& tokens) const {
    std::string bytes;
    try {
      bytes = tokens.encoded();
    } catch (const nlohmann::json::exception&) {
      return false;
    }
    return KeychainStore::writeItem(service_, std::string(account), bytes, *keyring_);
  }

  std::optional<Tokens> load() const {
    std::optional<Tokens> tokens;
    (void)read(tokens);
    return tokens;
  }

  platform::KeyringStatus read(std::optional<Tokens>& tokens) const {
    std::string bytes;
    const platform::KeyringStatus status = KeychainStore::readItem(service_, std::string(account), *keyring_, bytes);
    if (status != platform::KeyringStatus::success) return status;
    tokens = Tokens::decoded(bytes);
    return tokens ? status : platform::KeyringStatus::itemNotFound;
  }

  bool unlock() const { return KeychainStore::unlockItem(service_, std::string(account), *keyring_); }

  void clear() const { KeychainStore::deleteItem(service_, std::string(account), *keyring_); }

  bool hasTokens() const { return load().has_value(); }

 private:
  std::string service_;
  std::shared_ptr<platform::Keyring> keyring_;
};

}  // namespace tw
