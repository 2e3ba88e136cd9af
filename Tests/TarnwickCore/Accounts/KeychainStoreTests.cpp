/*
 * Exercises the API key store against an in-memory keyring that counts calls and can be told to
 * fail. A write tries an update first and adds an item only when the update finds none; reads and
 * deletes go by service and account name. The tests look at the result, the raw item and the call
 * counts together, so a write that succeeds by the wrong route is caught too. Each test builds its
 * own keyring, so no items carry over between them.
 */
#include <gtest/gtest.h>

#include <string>

#include "Support/MemoryKeyring.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"

namespace tw {
namespace {

using tw::testing::MemoryKeyring;
using KeyringOperation = MemoryKeyring::Operation;

const std::string kKeychainService(KeychainStore::defaultService);

// Items are found again by these exact strings. Changing the service or an account name would
// leave keys that are already stored out of reach.
TEST(KeychainStore, AccountsAreTheKindsRawValuesWithASuffix) {
  EXPECT_EQ(KeychainStore::defaultService, "com.fenmarrow.Tarnwick");
  EXPECT_EQ(KeychainStore::account(ProviderKind::anthropic), "anthropic-api-key");
  EXPECT_EQ(KeychainStore::account(ProviderKind::openai), "openai-api-key");
  EXPECT_EQ(KeychainStore::account(ProviderKind::gemini), "gemini-api-key");
  EXPECT_EQ(KeychainStore::account(ProviderKind::grok), "grok-api-key");
  EXPECT_EQ(KeychainStore::account(ProviderKind::custom), "custom-api-key");
}

TEST(KeychainStore, WritesAddOnceThenUpdateInPlace) {
  MemoryKeyring keyring;
  ASSERT_TRUE(KeychainStore::setAPIKey("sk-1", ProviderKind::openai, kKeychainService, keyring));
  // On an empty keyring the first write costs one update, which finds nothing, and then one add.
  EXPECT_EQ(keyring.calls(KeyringOperation::update), 1);
  EXPECT_EQ(keyring.calls(KeyringOperation::add), 1);
  ASSERT_TRUE(KeychainStore::setAPIKey("sk-2", ProviderKind::openai, kKeychainService, keyring));
  EXPECT_EQ(keyring.calls(KeyringOperation::add), 1) << "the second write is an update";
  // One item after two writes shows that the second key replaced the first instead of sitting
  // beside it.
  EXPECT_EQ(keyring.itemCount(), 1u);
  EXPECT_EQ(keyring.rawItem(kKeychainService, "openai-api-key"), "sk-2");
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::openai, kKeychainService, keyring), "sk-2");

  // The empty key is an item with empty data, not a missing key.
  ASSERT_TRUE(KeychainStore::setAPIKey("", ProviderKind::gemini, kKeychainService, keyring));
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::gemini, kKeychainService, keyring), "");
}

TEST(KeychainStore, ReadsNothingForMissingForeignOrUndecodableItems) {
  MemoryKeyring keyring;
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::grok, kKeychainService, keyring), std::nullopt);
  // These bytes are not valid UTF-8, so the item exists but reads as absent rather than as damaged
  // text.
  keyring.setRawItem(kKeychainService, "grok-api-key", "\xff\xfe");
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::grok, kKeychainService, keyring), std::nullopt);
  // The service is part of an item's identity: the same kind stored under another service stays
  // invisible to the default one.
  ASSERT_TRUE(KeychainStore::setAPIKey("elsewhere", ProviderKind::custom, "com.example.Other", keyring));
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::custom, kKeychainService, keyring), std::nullopt);
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::custom, "com.example.Other", keyring), "elsewhere");

  KeychainStore::deleteAPIKey(ProviderKind::anthropic, kKeychainService, keyring);  // nothing there: silent
  KeychainStore::deleteAPIKey(ProviderKind::custom, "com.example.Other", keyring);
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::custom, "com.example.Other", keyring), std::nullopt);
}

// The overloads without a kind must reach the very item that the anthropic kind names, so a key
// written through one form is read and deleted through the other.
TEST(KeychainStore, TheKindlessOperationsAreTheAnthropicItem) {
  MemoryKeyring keyring;
  ASSERT_TRUE(KeychainStore::setAPIKey("sk-ant", kKeychainService, keyring));
  EXPECT_EQ(keyring.rawItem(kKeychainService, "anthropic-api-key"), "sk-ant");
  EXPECT_EQ(KeychainStore::apiKey(kKeychainService, keyring), "sk-ant");
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::anthropic, kKeychainService, keyring), "sk-ant");
  KeychainStore::deleteAPIKey(kKeychainService, keyring);
  EXPECT_EQ(keyring.itemCount(), 0u);
}

// A failed update is not the same as an update that finds nothing. Only the second leads to an
// add, which is why both update rows expect 0 adds and the last row expects 1.
TEST(KeychainStore, KeyringFailuresBecomeFalseOrAbsentAndNeverRetry) {
  struct Case {
    const char* name;
    KeyringOperation failing;
    bool seeded;  // an item exists before the write
    int adds;     // adds expected during the write
  };
  const Case cases[] = {
      {"update fails on an existing item", KeyringOperation::update, true, 0},
      {"update fails where there is none", KeyringOperation::update, false, 0},
      {"add fails", KeyringOperation::add, false, 1},
  };
  for (const Case& c : cases) {
    MemoryKeyring keyring;
    // Seeding goes straight into the keyring and is not counted as an add, so the count below
    // belongs to the write alone. It comes before the failure is switched on.
    if (c.seeded) keyring.setRawItem(kKeychainService, "openai-api-key", "old");
    keyring.failing(c.failing);
    EXPECT_FALSE(KeychainStore::setAPIKey("new", ProviderKind::openai, kKeychainService, keyring)) << c.name;
    EXPECT_EQ(keyring.calls(KeyringOperation::add), c.adds) << c.name;
    // A failed write leaves the earlier state as it was: the old key if there was one, otherwise
    // no item.
    EXPECT_EQ(keyring.rawItem(kKeychainService, "openai-api-key"), c.seeded ? std::optional<std::string>("old") : std::nullopt)
        << c.name;
  }

  MemoryKeyring keyring;
  keyring.setRawItem(kKeychainService, "openai-api-key", "sk");
  // The item is present here, so the empty result comes from the failed copy and not from a
  // missing key.
  keyring.failing(KeyringOperation::copy);
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::openai, kKeychainService, keyring), std::nullopt);
  keyring.failing(KeyringOperation::remove);
  KeychainStore::deleteAPIKey(ProviderKind::openai, kKeychainService, keyring);  // silent
  EXPECT_EQ(KeychainStore::keyringProblem(keyring), std::nullopt);
  // The problem text is passed on as it stands, and its absence means that the keyring can be
  // used.
  keyring.problemText = "no keyring is running";
  EXPECT_EQ(KeychainStore::keyringProblem(keyring), "no keyring is running");
}

}  // namespace
}  // namespace tw
