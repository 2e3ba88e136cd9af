#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Platform/SecretServiceKeyring.hpp"
#include "Support/KeyringSession.hpp"

namespace tw::platform {
namespace {

using tw::testing::runWithKeyringLockedAfterLogin;
using tw::testing::runWithoutKeyring;
using tw::testing::runWithPrivateKeyring;

TEST(SecretServiceKeyring, KeepsItemsByServiceAndAccountInARealKeyring) {
  runWithPrivateKeyring([] {
    SecretServiceKeyring keyring;
    EXPECT_EQ(keyring.problem(), std::nullopt);
    const KeyringItemKey key{"com.fenmarrow.Tarnwick", "anthropic-api-key"};
    std::string secret = "untouched";

    // Missing: copy, update and remove all say so; update creates nothing.
    EXPECT_EQ(keyring.copy(key, secret), KeyringStatus::itemNotFound);
    EXPECT_EQ(secret, "untouched");
    EXPECT_EQ(keyring.update(key, "k1"), KeyringStatus::itemNotFound);
    EXPECT_EQ(keyring.copy(key, secret), KeyringStatus::itemNotFound);
    EXPECT_EQ(keyring.remove(key), KeyringStatus::itemNotFound);

    // Added, then replaced in place.
    ASSERT_EQ(keyring.add(key, "k1"), KeyringStatus::success);
    ASSERT_EQ(keyring.copy(key, secret), KeyringStatus::success);
    EXPECT_EQ(secret, "k1");
    ASSERT_EQ(keyring.update(key, "k2"), KeyringStatus::success);
    ASSERT_EQ(keyring.copy(key, secret), KeyringStatus::success);
    EXPECT_EQ(secret, "k2");

    // The same account under another service, and another account, are
    // other items; bytes are kept exactly, the empty secret included.
    const KeyringItemKey otherService{"com.example.Other", "anthropic-api-key"};
    const KeyringItemKey otherAccount{"com.fenmarrow.Tarnwick", "gemini-api-key"};
    const std::string binary("a\0b\xff\n", 5);
    ASSERT_EQ(keyring.add(otherService, binary), KeyringStatus::success);
    ASSERT_EQ(keyring.add(otherAccount, ""), KeyringStatus::success);
    ASSERT_EQ(keyring.copy(otherService, secret), KeyringStatus::success);
    EXPECT_EQ(secret, binary);
    ASSERT_EQ(keyring.copy(otherAccount, secret), KeyringStatus::success);
    EXPECT_EQ(secret, "");
    ASSERT_EQ(keyring.copy(key, secret), KeyringStatus::success);
    EXPECT_EQ(secret, "k2");

    // Removing one leaves the others.
    EXPECT_EQ(keyring.remove(key), KeyringStatus::success);
    EXPECT_EQ(keyring.copy(key, secret), KeyringStatus::itemNotFound);
    EXPECT_EQ(keyring.copy(otherService, secret), KeyringStatus::success);

    // A name with a NUL could address another item: refused outright.
    EXPECT_EQ(keyring.add({"com.fenmarrow.Tarnwick", std::string("x\0y", 3)}, "v"), KeyringStatus::failure);
  });
}

// The default collection locked through the Secret Service while the
// keyring runs, as the user or the desktop may lock it. An item never saved
// reads as locked behind that lock too: a keyring read back from its file
// may show a search none of its locked items (see below), so the two cannot
// be told apart. No prompter can be shown here (no display), so an unlock
// is a dismissed prompt.
TEST(SecretServiceKeyring, AnItemBehindTheLockIsLockedNotMissingAndNoReadUnlocks) {
  runWithPrivateKeyring([] {
    SecretServiceKeyring keyring;
    const KeyringItemKey key{"com.fenmarrow.Tarnwick", "anthropic-api-key"};
    const KeyringItemKey missing{"com.fenmarrow.Tarnwick", "gemini-api-key"};
    ASSERT_EQ(keyring.add(key, "sk-behind-the-lock"), KeyringStatus::success);
    ASSERT_EQ(keyring.unlock(key), KeyringStatus::success) << "nothing was locked yet";
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                          "--method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
              0);

    std::string secret = "untouched";
    EXPECT_EQ(keyring.copy(key, secret), KeyringStatus::locked);
    EXPECT_EQ(secret, "untouched");
    EXPECT_EQ(keyring.copy(missing, secret), KeyringStatus::locked);
    EXPECT_EQ(keyring.problem(), std::optional<std::string>("the default keyring is locked; unlock it and try again"));

    // The prompt cannot be answered: still locked, and said so.
    EXPECT_EQ(keyring.unlock(key), KeyringStatus::failure);
    EXPECT_EQ(keyring.copy(key, secret), KeyringStatus::locked);
    EXPECT_EQ(keyring.unlock(missing), KeyringStatus::failure);
  });
}

// A key saved on a keyring with a password, then a login again that leaves
// the keyring locked: gnome-keyring reads it back from its file and knows
// the locked item only by hashed attributes, without its schema, so no
// search by the item's own attributes sees it. Nothing found behind the
// default collection's lock, where the item goes, is locked, whether it
// was saved or not: the keyring cannot tell. Nothing found while the
// default collection is open is no key, whatever other collection stays
// locked. No prompter can be shown here, so an unlock is a dismissed
// prompt.
TEST(SecretServiceKeyring, NothingFoundBehindTheDefaultCollectionsLockIsLockedAfterALogin) {
  const KeyringItemKey saved{"com.fenmarrow.Tarnwick", "anthropic-api-key"};
  runWithKeyringLockedAfterLogin(
      [&] { ASSERT_EQ(SecretServiceKeyring().add(saved, "sk-saved-before-login"), KeyringStatus::success); },
      [&] {
        SecretServiceKeyring keyring;
        const KeyringItemKey neverSaved{"com.fenmarrow.Tarnwick", "gemini-api-key"};
        struct Case {
          const char* defaultCollection;
          KeyringStatus read;
          KeyringStatus unlock;
          std::optional<std::string> problem;
        };
        const Case cases[] = {
            {"/org/freedesktop/secrets/collection/login", KeyringStatus::locked, KeyringStatus::failure,
             "the default keyring is locked; unlock it and try again"},
            // The keyring's session collection is never locked; the login
            // collection, with the key, stays locked beside it.
            {"/org/freedesktop/secrets/collection/session", KeyringStatus::itemNotFound, KeyringStatus::itemNotFound,
             std::nullopt},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(c.defaultCollection);
          const std::string makeDefault =
              "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
              "--method org.freedesktop.Secret.Service.SetAlias default " +
              std::string(c.defaultCollection) + " >/dev/null";
          ASSERT_EQ(std::system(makeDefault.c_str()), 0);
          for (const KeyringItemKey& key : {saved, neverSaved}) {
            SCOPED_TRACE(key.account);
            std::string secret = "untouched";
            EXPECT_EQ(keyring.copy(key, secret), c.read);
            EXPECT_EQ(keyring.unlock(key), c.unlock);
            EXPECT_EQ(keyring.copy(key, secret), c.read);
            EXPECT_EQ(secret, "untouched");
          }
          EXPECT_EQ(keyring.problem(), c.problem);
        }
      });
}

TEST(SecretServiceKeyring, FailsClearlyWhereNoKeyringRuns) {
  runWithoutKeyring([] {
    SecretServiceKeyring keyring;
    const KeyringItemKey key{"com.fenmarrow.Tarnwick", "openai-api-key"};
    std::string secret;
    EXPECT_EQ(keyring.add(key, "sk-never-stored"), KeyringStatus::failure);
    EXPECT_EQ(keyring.update(key, "sk-never-stored"), KeyringStatus::failure);
    EXPECT_EQ(keyring.copy(key, secret), KeyringStatus::failure);
    EXPECT_EQ(keyring.remove(key), KeyringStatus::failure);
    EXPECT_EQ(keyring.unlock(key), KeyringStatus::failure);
    const std::optional<std::string> problem = keyring.problem();
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->starts_with("no keyring is running")) << *problem;
    EXPECT_EQ(problem->find("sk-never-stored"), std::string::npos);
  });
}

}  // namespace
}  // namespace tw::platform
