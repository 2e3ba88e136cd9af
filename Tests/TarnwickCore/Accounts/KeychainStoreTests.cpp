#include <gtest/gtest.h>

#include <string>

#include "Support/MemoryKeyring.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"

namespace tw {
namespace {

using tw::testing::MemoryKeyring;
using Operation = MemoryKeyring::Operation;

const std::string kService(KeychainStore::defaultService);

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
  ASSERT_TRUE(KeychainStore::setAPIKey("sk-1", ProviderKind::openai, kService, keyring));
  EXPECT_EQ(keyring.calls(Operation::update), 1);
  EXPECT_EQ(keyring.calls(Operation::add), 1);
  ASSERT_TRUE(KeychainStore::setAPIKey("sk-2", ProviderKind::openai, kService, keyring));
  EXPECT_EQ(keyring.calls(Operation::add), 1) << "the second write is an update";
  EXPECT_EQ(keyring.itemCount(), 1u);
  EXPECT_EQ(keyring.rawItem(kService, "openai-api-key"), "sk-2");
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::openai, kService, keyring), "sk-2");

  // The empty key is an item with empty data, not a missing key.
  ASSERT_TRUE(KeychainStore::setAPIKey("", ProviderKind::gemini, kService, keyring));
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::gemini, kService, keyring), "");
}

TEST(KeychainStore, ReadsNothingForMissingForeignOrUndecodableItems) {
  MemoryKeyring keyring;
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::grok, kService, keyring), std::nullopt);
  keyring.setRawItem(kService, "grok-api-key", "\xff\xfe");
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::grok, kService, keyring), std::nullopt);
  ASSERT_TRUE(KeychainStore::setAPIKey("elsewhere", ProviderKind::custom, "com.example.Other", keyring));
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::custom, kService, keyring), std::nullopt);
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::custom, "com.example.Other", keyring), "elsewhere");

  KeychainStore::deleteAPIKey(ProviderKind::anthropic, kService, keyring);  // nothing there: silent
  KeychainStore::deleteAPIKey(ProviderKind::custom, "com.example.Other", keyring);
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::custom, "com.example.Other", keyring), std::nullopt);
}

TEST(KeychainStore, TheKindlessOperationsAreTheAnthropicItem) {
  MemoryKeyring keyring;
  ASSERT_TRUE(KeychainStore::setAPIKey("sk-ant", kService, keyring));
  EXPECT_EQ(keyring.rawItem(kService, "anthropic-api-key"), "sk-ant");
  EXPECT_EQ(KeychainStore::apiKey(kService, keyring), "sk-ant");
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::anthropic, kService, keyring), "sk-ant");
  KeychainStore::deleteAPIKey(kService, keyring);
  EXPECT_EQ(keyring.itemCount(), 0u);
}

TEST(KeychainStore, KeyringFailuresBecomeFalseOrAbsentAndNeverRetry) {
  struct Case {
    const char* name;
    Operation failing;
    bool seeded;  // an item exists before the write
    int adds;     // adds expected during the write
  };
  const Case cases[] = {
      {"update fails on an existing item", Operation::update, true, 0},
      {"update fails where there is none", Operation::update, false, 0},
      {"add fails", Operation::add, false, 1},
  };
  for (const Case& c : cases) {
    MemoryKeyring keyring;
    if (c.seeded) keyring.setRawItem(kService, "openai-api-key", "old");
    keyring.failing(c.failing);
    EXPECT_FALSE(KeychainStore::setAPIKey("new", ProviderKind::openai, kService, keyring)) << c.name;
    EXPECT_EQ(keyring.calls(Operation::add), c.adds) << c.name;
    EXPECT_EQ(keyring.rawItem(kService, "openai-api-key"), c.seeded ? std::optional<std::string>("old") : std::nullopt)
        << c.name;
  }

  MemoryKeyring keyring;
  keyring.setRawItem(kService, "openai-api-key", "sk");
  keyring.failing(Operation::copy);
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::openai, kService, keyring), std::nullopt);
  keyring.failing(Operation::remove);
  KeychainStore::deleteAPIKey(ProviderKind::openai, kService, keyring);  // silent
  EXPECT_EQ(KeychainStore::keyringProblem(keyring), std::nullopt);
  keyring.problemText = "no keyring is running";
  EXPECT_EQ(KeychainStore::keyringProblem(keyring), "no keyring is running");
}

}  // namespace
}  // namespace tw
