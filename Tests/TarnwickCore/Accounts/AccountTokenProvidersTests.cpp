#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "../Providers/ConversationFixtures.hpp"
#include "../Providers/StandInServer.hpp"
#include "Support/MemoryKeyring.hpp"
#include "TarnwickCore/Accounts/AccountTokenProviders.hpp"

namespace tw {
namespace {

using testing::MemoryKeyring;
using Operation = MemoryKeyring::Operation;

constexpr double kProviderNow = 1'800'000'000;

// The refresh token is derived from the access token, so records made for different access tokens
// differ in both.
OpenAIOAuthTokens openAIRecord(const std::string& access, double expiresAt) {
  return {access, "rt-" + access, "h.e30.s", "acct-1", std::nullopt, expiresAt, kProviderNow - 100};
}

// A token endpoint that hands out "at-new" (or fails with 500), a keyring
// in memory, and a provider over both with a fixed clock.
struct OpenAIFixture {
  // The body carries valid tokens whatever the status, so with 500 it is the status alone that
  // must make the refresh fail.
  explicit OpenAIFixture(int tokenStatus = 200)
      : server([tokenStatus](const httplib::Request&, httplib::Response& response) {
          response.status = tokenStatus;
          response.set_content(R"({"access_token":"at-new","refresh_token":"rt-new","expires_in":3600})",
                               "application/json");
        }) {
    OpenAIOAuthSettings settings;
    settings.issuer = server.origin();
    // Login service and provider share this clock, so a refreshed record's expiry and the check
    // against it are measured from the same moment.
    const auto clock = [] { return kProviderNow; };
    auto login = std::make_shared<const OpenAILoginService>(store, std::make_shared<const HTTPClient>(), nullptr,
                                                            settings, clock);
    provider = std::make_unique<KeychainOpenAITokenProvider>(store, login, clock);
    // The stand-in cannot be stopped before its loop runs; one answered
    // request proves it does.
    HTTPClient().send(HTTPRequest{server.origin() + "/ready", {}, "", std::chrono::seconds(5)});
  }

  // Leaves out the readiness request the constructor sent: two requests on the server mean one
  // refresh.
  size_t refreshes() const { return server.requests().size() - 1; }
  int keyringReads() const { return keyring->calls(Operation::copy); }

  // Members are destroyed in reverse order, so the provider goes first and the server it talks to
  // goes last.
  testing::StandInServer server;
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  OpenAIOAuthStore store{"svc", keyring};
  std::unique_ptr<KeychainOpenAITokenProvider> provider;
};

TEST(AccountTokenProviders, UsesAStoredRecordUntilItIsWithinTheLeeway) {
  // The leeway is 60 s and its edge counts as expired: a record ending at now + 61 is served, one
  // ending at now + 60 is refreshed. The endpoint sends no account, so "acct-1" in a refreshed
  // answer must come from the stored record.
  const struct {
    const char* name;
    double expiresIn;
    bool force;
    OpenAIAccountToken expected;
    size_t refreshes;
  } cases[] = {
      {"61 s left", 61, false, {"at-old", "acct-1"}, 0},
      {"exactly 60 s left", 60, false, {"at-new", "acct-1"}, 1},
      {"already expired", -5, false, {"at-new", "acct-1"}, 1},
      {"fresh but forced", 3600, true, {"at-new", "acct-1"}, 1},
  };
  for (const auto& c : cases) {
    // A new fixture per case keeps a cached token or a request count from reaching the next one.
    OpenAIFixture fixture;
    ASSERT_TRUE(fixture.store.save(openAIRecord("at-old", kProviderNow + c.expiresIn)));
    EXPECT_EQ(fixture.provider->accessToken(c.force), c.expected) << c.name;
    EXPECT_EQ(fixture.refreshes(), c.refreshes) << c.name;
    // Whatever was answered is cached: the next plain call reads nothing.
    const int reads = fixture.keyringReads();
    EXPECT_EQ(fixture.provider->accessToken(false), c.expected) << c.name;
    EXPECT_EQ(fixture.keyringReads(), reads) << c.name;
    EXPECT_EQ(fixture.refreshes(), c.refreshes) << c.name;
  }
}

TEST(AccountTokenProviders, ForcingRefreshesEvenAFreshCachedRecord) {
  OpenAIFixture fixture;
  ASSERT_TRUE(fixture.store.save(openAIRecord("at-old", kProviderNow + 3600)));
  // Puts the record into the cache, so the forced call below meets a cached record and not just a
  // stored one.
  EXPECT_EQ(fixture.provider->accessToken(false).token, "at-old");
  // The refreshed record now expires in 3600 s; forcing still refreshes.
  EXPECT_EQ(fixture.provider->accessToken(true).token, "at-new");
  EXPECT_EQ(fixture.refreshes(), 1u);
}

TEST(AccountTokenProviders, WithoutASignInNothingIsRefreshed) {
  // Forcing makes no difference here: without a record there is no refresh token to send, so the
  // call fails before the server is asked.
  for (const bool force : {false, true}) {
    OpenAIFixture fixture;
    const LLMProviderError error = testing::thrownProviderError([&] { fixture.provider->accessToken(force); });
    EXPECT_EQ(error, LLMProviderError::badResponse("not signed in"));
    EXPECT_EQ(error.description(), "unexpected model response: not signed in");
    EXPECT_EQ(fixture.refreshes(), 0u);
  }
}

TEST(AccountTokenProviders, AFailedRefreshPassesThroughAndKeepsTheCache) {
  OpenAIFixture fixture(500);
  ASSERT_TRUE(fixture.store.save(openAIRecord("at-old", kProviderNow + 3600)));
  EXPECT_EQ(fixture.provider->accessToken(false).token, "at-old");
  EXPECT_THROW(fixture.provider->accessToken(true), OpenAILoginError);
  // The old token still has an hour left and is served again; the count of 1 below shows that this
  // call did not retry the refresh.
  EXPECT_EQ(fixture.provider->accessToken(false).token, "at-old");
  EXPECT_EQ(fixture.refreshes(), 1u);
}

TEST(AccountTokenProviders, XAIServesTheAccessTokenAlone) {
  testing::StandInServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"access_token":"xa-new","refresh_token":"xr-new","expires_in":3600})",
                         "application/json");
  });
  auto keyring = std::make_shared<MemoryKeyring>();
  XAIOAuthStore store{"svc", keyring};
  XAIOAuthSettings settings;
  settings.issuer = server.origin();
  const auto clock = [] { return kProviderNow; };
  KeychainXAITokenProvider provider(
      store, std::make_shared<const XAILoginService>(store, std::make_shared<const HTTPClient>(), nullptr, settings, clock),
      clock);
  // Nothing is stored yet. The failure is not remembered either: once a record is saved, the same
  // provider finds it.
  EXPECT_THROW(provider.accessToken(false), LLMProviderError);
  // Ending exactly 60 s from now, the record already counts as expired, so the first call
  // refreshes and the second is served from the cache.
  ASSERT_TRUE(store.save(XAIOAuthTokens{"xa-old", "xr-old", std::nullopt, kProviderNow + 60, kProviderNow}));
  EXPECT_EQ(provider.accessToken(false), "xa-new");
  EXPECT_EQ(provider.accessToken(false), "xa-new");
  // No readiness request was sent in this test, so the one request is the refresh itself.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tw
