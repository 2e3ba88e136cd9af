// The desktop's keyring (the freedesktop.org Secret Service on the session
// bus, through libsecret) as a Keyring.
//
// Items are secrets of the schema "com.fenmarrow.Tarnwick.GenericPassword"
// with exactly the string attributes "service" and "account", created in
// the default collection with the label "Quillmoor: <account>". add stores
// (replacing an item of the same attributes); update first looks the item
// up and answers itemNotFound when there is none.
//
// Nothing falls back to a plain file: when no keyring runs on the session
// bus (or there is no session bus), every operation answers failure and
// problem() says so, so that callers can point the user at the environment
// variables instead. A locked default collection is not unlocked here,
// since that would raise a password prompt from a background thread;
// problem() reports it. copy answers locked for an item found behind a
// lock, and for one not found while the default collection is locked: a
// keyring read back from its file and not unlocked since may show a search
// none of its locked items. unlock then unlocks the default collection
// and looks again.
//
// The bus is reached at the first operation, not at construction, and
// libsecret is loaded then too: without it every operation answers failure
// and problem() names the missing library.
// Thread-safe: calls are serialised (an unlock holds the others while
// its prompt is up).
#pragma once

#include <mutex>

#include "Platform/Keyring.hpp"

namespace tw::platform {

class SecretServiceKeyring final : public Keyring {
 public:
  KeyringStatus copy(const KeyringItemKey& key, std::string& secret) override;
  KeyringStatus update(const KeyringItemKey& key, std::string_view secret) override;
  KeyringStatus add(const KeyringItemKey& key, std::string_view secret) override;
  KeyringStatus remove(const KeyringItemKey& key) override;
  KeyringStatus unlock(const KeyringItemKey& key) override;
  std::optional<std::string> problem() override;

 private:
  std::mutex lock_;
};

}  // namespace tw::platform
