/*
 * Checks the stored form of both vendors' token records and the stores that keep them in a
 * keyring. The first tests encode and decode records without a keyring: which fields may be
 * absent, which types are accepted, when a record is expired. The later ones save, load and clear
 * through a MemoryKeyring, whose raw items and call counts show what was really written. The last
 * ones repeat this against a real keyring, including one that is locked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Platform/SecretServiceKeyring.hpp"
#include "Support/KeyringSession.hpp"
#include "Support/MemoryKeyring.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Accounts/OpenAIOAuthTokens.hpp"
#include "TarnwickCore/Accounts/XAIOAuthTokens.hpp"

namespace tw {
namespace {

using tw::testing::MemoryKeyring;

// The stores and the raw keyring lookups use the same service name, so a test can inspect the very
// item a store wrote.
const std::string kStoreService(KeychainStore::defaultService);

OpenAIOAuthTokens storedOpenAIRecord() {
  // The fractions are deliberate test values: .125 is exact in binary and .123456 is not, so a
  // stored form that rounded to seconds or milliseconds would fail the comparison after decoding.
  return OpenAIOAuthTokens{"at-1", "rt-1", "h.p.s", "acc-1", std::nullopt, 1700003600.125, 1700000000.123456};
}

XAIOAuthTokens xaiRecord() { return XAIOAuthTokens{"xat-1", "xrt-1", std::nullopt, 1700007200.5, 1700000000.75}; }

TEST(OpenAIOAuthTokens, StoredFormLeavesOutAnAbsentPlanAndRoundTrips) {
  OpenAIOAuthTokens record = storedOpenAIRecord();
  const std::string bytes = record.encoded();
  // None of the field values contains a space or a line break, so one found here could only come
  // from formatting.
  EXPECT_EQ(bytes.find_first_of(" \n"), std::string::npos) << "compact";
  const nlohmann::json object = nlohmann::json::parse(bytes);
  EXPECT_FALSE(object.contains("planType"));
  // The record has seven fields; without the plan six remain, so nothing else was left out or
  // added.
  EXPECT_EQ(object.size(), 6u);
  EXPECT_EQ(object.at("expiresAt"), 1700003600.125);
  EXPECT_EQ(OpenAIOAuthTokens::decoded(bytes), record) << "dates keep their fractions";

  record.planType = "plus";
  EXPECT_EQ(nlohmann::json::parse(record.encoded()).at("planType"), "plus");
  EXPECT_EQ(OpenAIOAuthTokens::decoded(record.encoded()), record);
}

TEST(OpenAIOAuthTokens, DecodingRequiresEveryFieldButThePlan) {
  const nlohmann::json full = nlohmann::json::parse(storedOpenAIRecord().encoded());
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    bool decodes;
  };
  // Each entry changes one thing in a complete record. A null plan reads as an absent one and
  // unknown keys are ignored, but a plan of the wrong type refuses the whole record instead of
  // being dropped.
  const Case cases[] = {
      {"null plan", [](nlohmann::json& j) { j["planType"] = nullptr; }, true},
      {"unknown keys",
       [](nlohmann::json& j) {
         // Becomes the JSON array [1,2], so the unknown key holds more than a simple value.
         j["later"] = {1, 2};
       },
       true},
      {"integral dates", [](nlohmann::json& j) { j["expiresAt"] = 1700000000; }, true},
      {"no idToken", [](nlohmann::json& j) { j.erase("idToken"); }, false},
      {"no accountId", [](nlohmann::json& j) { j.erase("accountId"); }, false},
      {"null accessToken", [](nlohmann::json& j) { j["accessToken"] = nullptr; }, false},
      {"text date", [](nlohmann::json& j) { j["obtainedAt"] = "2023-11-14T22:13:20Z"; }, false},
      {"numeric plan", [](nlohmann::json& j) { j["planType"] = 3; }, false},
      {"numeric token", [](nlohmann::json& j) { j["refreshToken"] = 3; }, false},
  };
  for (const Case& c : cases) {
    // Works on a copy, so that one case's change does not carry over to the next.
    nlohmann::json changed = full;
    c.change(changed);
    EXPECT_EQ(OpenAIOAuthTokens::decoded(changed.dump()).has_value(), c.decodes) << c.name;
  }
  // Valid JSON of the wrong shape and text that is not JSON both give nothing instead of an
  // exception.
  EXPECT_EQ(OpenAIOAuthTokens::decoded("[]"), std::nullopt);
  EXPECT_EQ(OpenAIOAuthTokens::decoded("not json"), std::nullopt);
  EXPECT_EQ(OpenAIOAuthTokens::decoded(""), std::nullopt);
}

TEST(XAIOAuthTokens, StoredFormLeavesOutAnAbsentIDTokenAndRoundTrips) {
  XAIOAuthTokens record = xaiRecord();
  const nlohmann::json object = nlohmann::json::parse(record.encoded());
  EXPECT_FALSE(object.contains("idToken"));
  // Five fields less the absent ID token.
  EXPECT_EQ(object.size(), 4u);
  EXPECT_EQ(XAIOAuthTokens::decoded(record.encoded()), record);

  nlohmann::json withNull = object;
  // An explicit null decodes to the same record as a missing key.
  withNull["idToken"] = nullptr;
  EXPECT_EQ(XAIOAuthTokens::decoded(withNull.dump()), record);
  record.idToken = "id.x.y";
  EXPECT_EQ(XAIOAuthTokens::decoded(record.encoded()), record);
  EXPECT_NE(record, xaiRecord()) << "a present ID token differs from an absent one";

  nlohmann::json noRefresh = object;
  // Unlike the ID token, the refresh token is required: without it the whole record is refused.
  noRefresh.erase("refreshToken");
  EXPECT_EQ(XAIOAuthTokens::decoded(noRefresh.dump()), std::nullopt);
  nlohmann::json textDate = object;
  textDate["expiresAt"] = "soon";
  EXPECT_EQ(XAIOAuthTokens::decoded(textDate.dump()), std::nullopt);
}

TEST(AccountTokens, ExpiryCountsTheLeewayAndEqualityAsExpired) {
  OpenAIOAuthTokens openAI = storedOpenAIRecord();
  XAIOAuthTokens xai = xaiRecord();
  const double now = 1800000000;
  // With a leeway of 60 s, a record ending 59 or 60 s from now is expired and one ending after 61
  // s is not. Both vendors' records must agree on the edge.
  for (const double ahead : {59.0, 60.0, 61.0}) {
    openAI.expiresAt = now + ahead;
    xai.expiresAt = now + ahead;
    EXPECT_EQ(openAI.isExpired(now, 60), ahead <= 60) << ahead;
    EXPECT_EQ(xai.isExpired(now, 60), ahead <= 60) << ahead;
  }
}

TEST(AccountTokenStore, SavesReplacesLoadsAndClears) {
  const auto keyring = std::make_shared<MemoryKeyring>();
  const OpenAIOAuthStore store(kStoreService, keyring);
  // Sign-ins already saved are found under these names, so changing one would leave them behind.
  EXPECT_EQ(OpenAIOAuthStore::account, "openai-oauth-tokens");
  EXPECT_EQ(XAIOAuthStore::account, "xai-oauth-tokens");
  EXPECT_FALSE(store.hasTokens());
  store.clear();  // empty: nothing happens

  OpenAIOAuthTokens first = storedOpenAIRecord();
  // Differs from the first record in token and plan, so loading can tell which of the two was
  // kept.
  OpenAIOAuthTokens second = first;
  second.accessToken = "at-2";
  second.planType = "pro";
  ASSERT_TRUE(store.save(first));
  ASSERT_TRUE(store.save(second));
  EXPECT_EQ(store.load(), second);
  EXPECT_TRUE(store.hasTokens());
  // The second save replaced the first item instead of adding one beside it.
  EXPECT_EQ(keyring->itemCount(), 1u);
  EXPECT_EQ(keyring->rawItem(kStoreService, "openai-oauth-tokens"), second.encoded());

  store.clear();
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_FALSE(store.hasTokens());
}

TEST(AccountTokenStore, UnreadableItemsAndFailedWritesChangeNothing) {
  const auto keyring = std::make_shared<MemoryKeyring>();
  const XAIOAuthStore store(kStoreService, keyring);
  // Valid JSON that lacks the other required fields. The store reports no tokens, yet must not
  // delete or repair the item.
  keyring->setRawItem(kStoreService, "xai-oauth-tokens", R"({"accessToken":"a"})");
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_FALSE(store.hasTokens());
  EXPECT_EQ(keyring->rawItem(kStoreService, "xai-oauth-tokens"), R"({"accessToken":"a"})") << "left as it was";

  // The item exists already, so save() goes through the keyring's update; its failure must come
  // back as false.
  keyring->failing(MemoryKeyring::Operation::update);
  EXPECT_FALSE(store.save(xaiRecord()));
  keyring->failing(MemoryKeyring::Operation::update, false);

  // A record that cannot be written as JSON is refused before the keyring.
  XAIOAuthTokens broken = xaiRecord();
  // The byte 0xFF never occurs in valid UTF-8, so the record has no JSON form.
  broken.accessToken = "\xff";
  // Taken before the save: an unchanged count afterwards proves that the keyring was not asked at
  // all.
  const int updates = keyring->calls(MemoryKeyring::Operation::update);
  EXPECT_FALSE(store.save(broken));
  EXPECT_EQ(keyring->calls(MemoryKeyring::Operation::update), updates);
  // The item planted at the start has outlived both failed saves.
  EXPECT_EQ(keyring->rawItem(kStoreService, "xai-oauth-tokens"), R"({"accessToken":"a"})");
}

// Both vendors' records live side by side under one service, and clearing
// one leaves the other.
void checkRecordsSideBySide(const std::shared_ptr<platform::Keyring>& keyring) {
  const OpenAIOAuthStore openAI(kStoreService, keyring);
  const XAIOAuthStore xai(kStoreService, keyring);
  ASSERT_TRUE(openAI.save(storedOpenAIRecord()));
  ASSERT_TRUE(xai.save(xaiRecord()));
  // An API key is a third item under the same service, so clearing a sign-in must spare it as
  // well.
  ASSERT_TRUE(KeychainStore::setAPIKey("sk-ant", ProviderKind::anthropic, kStoreService, *keyring));
  EXPECT_EQ(openAI.load(), storedOpenAIRecord());
  EXPECT_EQ(xai.load(), xaiRecord());

  xai.clear();
  EXPECT_FALSE(xai.hasTokens());
  EXPECT_EQ(openAI.load(), storedOpenAIRecord());
  EXPECT_EQ(KeychainStore::apiKey(ProviderKind::anthropic, kStoreService, *keyring), "sk-ant");
  // Asked while the OpenAI record is still stored, so finding nothing shows that the service name
  // keeps items apart.
  EXPECT_FALSE(OpenAIOAuthStore("com.example.Other", keyring).hasTokens());
  openAI.clear();
  EXPECT_FALSE(openAI.hasTokens());
}

TEST(AccountTokenStore, BothVendorsSideBySideInMemory) { checkRecordsSideBySide(std::make_shared<MemoryKeyring>()); }

TEST(AccountTokenStore, BothVendorsSideBySideInARealKeyring) {
  tw::testing::runWithPrivateKeyring(
      [] { checkRecordsSideBySide(std::make_shared<platform::SecretServiceKeyring>()); });
}

// Sign-ins saved before a login again that left the keyring locked are
// locked, not missing, though the keyring read back from its file shows
// them to no search.
TEST(AccountTokenStore, SignInsSavedBeforeALoginThatLeftTheKeyringLockedAreLocked) {
  tw::testing::runWithKeyringLockedAfterLogin(
      [] {
        const auto keyring = std::make_shared<platform::SecretServiceKeyring>();
        ASSERT_TRUE(OpenAIOAuthStore(kStoreService, keyring).save(storedOpenAIRecord()));
        ASSERT_TRUE(XAIOAuthStore(kStoreService, keyring).save(xaiRecord()));
      },
      [] {
        // The second function builds its own keyring and stores, so its answers cannot come from
        // state held by the first one's objects.
        const auto keyring = std::make_shared<platform::SecretServiceKeyring>();
        std::optional<OpenAIOAuthTokens> openAI;
        std::optional<XAIOAuthTokens> xai;
        // read() returns the keyring's status apart from the record. load() gives nothing for a
        // missing record, so the status is what tells a locked keyring from an absent sign-in.
        EXPECT_EQ(OpenAIOAuthStore(kStoreService, keyring).read(openAI), platform::KeyringStatus::locked);
        EXPECT_EQ(XAIOAuthStore(kStoreService, keyring).read(xai), platform::KeyringStatus::locked);
        // A locked read leaves the output without a record, so a caller cannot take it for a
        // sign-in.
        EXPECT_EQ(openAI, std::nullopt);
        EXPECT_EQ(xai, std::nullopt);
      });
}

}  // namespace
}  // namespace tw
