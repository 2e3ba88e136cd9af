// Where the program keeps small secrets (API keys, sign-in tokens): the
// operations of a password store, reduced to what every backend can do.
//
// An item is named by a service and an account and nothing else; its secret
// is a byte string, kept exactly (no terminator, no encoding). Each
// operation answers with a status:
//   success       done (for copy: the item exists and `secret` holds it)
//   itemNotFound  there is no such item (copy, update, remove)
//   failure       the store could not be asked or refused the operation
// update replaces the secret of an existing item and never creates one; add
// creates an item. copy answers one more status:
//   locked        the item is there, or may be unseen, behind the store's
//                 lock: nothing is read and nothing asks the user for the
//                 password
// unlock asks the store to unlock what keeps the item locked, through the
// store's own prompt, and waits for the user's answer: success once the
// item can be read, itemNotFound when there is no such item (also when
// only the unlock showed that), failure when
// the prompt was dismissed, could not be shown or the store could not be
// asked. It answers success at once when nothing was locked. problem()
// explains, in words fit for the user, why the store cannot keep secrets
// right now (no keyring running, keyring locked), or answers nothing when
// it can; it never holds a secret.
//
// A backend is safe to call from any thread. None throws, except
// std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

enum class KeyringStatus { success, itemNotFound, failure, locked };

struct KeyringItemKey {
  std::string service;
  std::string account;
};

class Keyring {
 public:
  virtual ~Keyring() = default;

  virtual KeyringStatus copy(const KeyringItemKey& key, std::string& secret) = 0;
  virtual KeyringStatus update(const KeyringItemKey& key, std::string_view secret) = 0;
  virtual KeyringStatus add(const KeyringItemKey& key, std::string_view secret) = 0;
  virtual KeyringStatus remove(const KeyringItemKey& key) = 0;
  virtual KeyringStatus unlock(const KeyringItemKey& key) = 0;
  virtual std::optional<std::string> problem() = 0;
};

}  // namespace tw::platform
