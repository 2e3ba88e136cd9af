/*
 * Pins the exact URLs and form bodies that the OpenAI and xAI sign-ins send, the claims read from
 * an ID token, and the way environment variables replace the hosts. Whole strings are compared, so
 * item order and escaping are part of what is checked. The functions take a settings object, and
 * default-built settings give the public endpoints. Only the last test changes the process
 * environment, and it clears its variables again before its checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "StandInAuthorization.hpp"
#include "TarnwickCore/Accounts/OAuthEncoding.hpp"
#include "TarnwickCore/Accounts/OpenAIOAuth.hpp"
#include "TarnwickCore/Accounts/XAIOAuth.hpp"

namespace tw {
namespace {

using tw::testing::rawQueryItems;

// Cuts each item at its first equals sign. An item without one is kept whole, because find then
// returns npos and substr takes everything.
std::vector<std::string> namesOf(const std::vector<std::string>& items) {
  std::vector<std::string> names;
  for (const std::string& item : items) names.push_back(item.substr(0, item.find('=')));
  return names;
}

// The port is the caller's choice and appears only in the redirect address. Within the authorize
// URL the colons and slashes of that address stay as they are, while the spaces of the scope
// become %20.
TEST(OpenAIOAuth, RedirectAndAuthorizeURLCarryExactlyTheTenItemsInOrder) {
  const OpenAIOAuthSettings settings;
  EXPECT_EQ(OpenAIOAuth::redirectURI(1457, settings), "http://localhost:1457/auth/callback");
  const std::string url =
      OpenAIOAuth::authorizeURL("CHAL-_", "ST_ATE", OpenAIOAuth::redirectURI(1455, settings), settings);
  EXPECT_EQ(url,
            "https://auth.openai.com/oauth/authorize?response_type=code&client_id=app_Qw7LrtPzVk9HxNc3BdYs6Gmu"
            "&redirect_uri=http://localhost:1455/auth/callback&scope=openid%20profile%20email%20offline_access"
            "&code_challenge=CHAL-_&code_challenge_method=S256&id_token_add_organizations=true"
            "&codex_cli_simplified_flow=true&state=ST_ATE&originator=codex_cli_rs");
  // The names are checked apart from the full string, so a failure shows at once whether an item
  // is missing, added or out of place.
  EXPECT_EQ(namesOf(rawQueryItems(url)),
            (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "code_challenge",
                                      "code_challenge_method", "id_token_add_organizations",
                                      "codex_cli_simplified_flow", "state", "originator"}));
  EXPECT_EQ(settings.tokenURL(), "https://auth.openai.com/oauth/token");
  EXPECT_EQ(settings.responsesURL(), "https://chatgpt.com/backend-api/codex/responses");
}

// Form bodies escape more than the authorize URL does: the redirect address turns into
// "http%3A%2F%2Flocalhost%3A1455...", and "a/b=c d" into "a%2Fb%3Dc%20d". Without this, an equals
// sign or ampersand within a token could be read as form syntax. The hyphen and underscore of the
// verifier stay as they are.
TEST(OpenAIOAuth, TokenFormsEncodeEveryReservedCharacter) {
  const OpenAIOAuthSettings settings;
  EXPECT_EQ(OpenAIOAuth::authorizationCodeBody("c/1", "http://localhost:1455/auth/callback", "v-_", settings),
            "grant_type=authorization_code&code=c%2F1&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
            "&client_id=app_Qw7LrtPzVk9HxNc3BdYs6Gmu&code_verifier=v-_");
  EXPECT_EQ(OpenAIOAuth::refreshTokenBody("a/b=c d", settings),
            "grant_type=refresh_token&refresh_token=a%2Fb%3Dc%20d&client_id=app_Qw7LrtPzVk9HxNc3BdYs6Gmu");
}

// Builds a token of three pieces joined by dots in which only the middle one, the payload in
// URL-safe Base64, varies. The outer two are fixed filler for the claim tests.
std::string idTokenWithPayload(const std::string& payload) {
  return "eyJhbGciOiJSUzI1NiJ9." + OAuthEncoding::base64URL(payload) + ".c2lnbmF0dXJl";
}

// Each claim is looked up on its own, first within the namespace object and then at the top level,
// and a value that is not text counts as absent. A token that cannot be read gives empty claims
// instead of an exception.
TEST(OpenAIOAuth, IDTokenClaimsPreferTheNamespaceAndOnlyTakeText) {
  const OpenAIOAuthSettings settings;
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> account;
    std::optional<std::string> plan;
  };
  // This key holds the nested claims and must match the settings' claimNamespace, or the rows
  // below would test only the top level.
  const std::string space = "https://api.openai.com/auth";
  // In the row with the numeric value, the namespace holds 7 and the top level "acc-top": the 7 is
  // passed over and "acc-top" is used. With 1 and 7 there is no text left, so the account is
  // absent. The nested braces become JSON objects because each inner list is a pair that starts
  // with a string.
  const Case cases[] = {
      {"one piece", "abc", std::nullopt, std::nullopt},
      {"payload not Base64", "h.!!!.s", std::nullopt, std::nullopt},
      {"payload not an object", idTokenWithPayload("[1,2]"), std::nullopt, std::nullopt},
      {"payload not JSON", idTokenWithPayload("{nope"), std::nullopt, std::nullopt},
      {"top level only", idTokenWithPayload(R"({"chatgpt_account_id":"acc-top","chatgpt_plan_type":"plus"})"),
       "acc-top", "plus"},
      {"namespace wins",
       idTokenWithPayload(nlohmann::json{{"chatgpt_account_id", "acc-top"},
                                         {space, {{"chatgpt_account_id", "acc-ns"}, {"chatgpt_plan_type", "pro"}}}}
                              .dump()),
       "acc-ns", "pro"},
      {"numeric namespace value passed over",
       idTokenWithPayload(
           nlohmann::json{{"chatgpt_account_id", "acc-top"}, {space, {{"chatgpt_account_id", 7}}}}.dump()),
       "acc-top", std::nullopt},
      {"no text anywhere",
       idTokenWithPayload(nlohmann::json{{"chatgpt_account_id", 1}, {space, {{"chatgpt_account_id", 7}}}}.dump()),
       std::nullopt, std::nullopt},
      {"two pieces suffice", "h." + OAuthEncoding::base64URL(R"({"chatgpt_account_id":"a2"})"), "a2", std::nullopt},
  };
  for (const Case& c : cases) {
    const OpenAIIDTokenClaims claims = OpenAIOAuth::decodeIDToken(c.token, settings);
    EXPECT_EQ(claims.accountId, c.account) << c.name;
    EXPECT_EQ(claims.planType, c.plan) << c.name;
  }
}

TEST(XAIOAuth, RedirectAndAuthorizeURLCarryExactlyTheTenItemsInOrder) {
  const XAIOAuthSettings settings;
  EXPECT_EQ(XAIOAuth::redirectURI(56123, settings), "http://127.0.0.1:56123/callback");
  const std::string url = XAIOAuth::authorizeURL("CH", "st", "no", XAIOAuth::redirectURI(56121, settings), settings);
  // The colons inside scopes such as "api:access" stay bare, and only the spaces between the
  // scopes are escaped.
  EXPECT_EQ(url,
            "https://auth.x.ai/oauth2/authorize?response_type=code&client_id=5e9c7d31-d2f8-4b6e-9a05-e7f1c0b3d6a4"
            "&redirect_uri=http://127.0.0.1:56121/callback"
            "&scope=openid%20profile%20email%20offline_access%20grok-cli:access%20api:access"
            "&code_challenge=CH&code_challenge_method=S256&state=st&nonce=no&plan=generic&referrer=hermes-agent");
  EXPECT_EQ(namesOf(rawQueryItems(url)),
            (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "code_challenge",
                                      "code_challenge_method", "state", "nonce", "plan", "referrer"}));
  EXPECT_EQ(settings.tokenURL(), "https://auth.x.ai/oauth2/token");
  EXPECT_EQ(settings.responsesURL(), "https://api.x.ai/v1/responses");
}

// The code exchange sends the challenge and its method again next to the verifier, so the caller
// must keep both values from the authorize step. The OpenAI body carries the verifier alone.
TEST(XAIOAuth, TokenFormsRepeatTheChallengeAndPutTheClientFirstInARefresh) {
  const XAIOAuthSettings settings;
  EXPECT_EQ(XAIOAuth::authorizationCodeBody("c1", "http://127.0.0.1:56121/callback", "ver", "chal", settings),
            "grant_type=authorization_code&code=c1&redirect_uri=http%3A%2F%2F127.0.0.1%3A56121%2Fcallback"
            "&client_id=5e9c7d31-d2f8-4b6e-9a05-e7f1c0b3d6a4&code_verifier=ver&code_challenge=chal"
            "&code_challenge_method=S256");
  // The client comes before the refresh token here and after it in the OpenAI form, so the two
  // builders cannot be swapped.
  EXPECT_EQ(XAIOAuth::refreshTokenBody("a b/c", settings),
            "grant_type=refresh_token&client_id=5e9c7d31-d2f8-4b6e-9a05-e7f1c0b3d6a4&refresh_token=a%20b%2Fc");
}

TEST(OAuthSettings, HostsComeFromTheEnvironmentWhenGiven) {
  ::setenv("TARNWICK_ENDPOINT_OPENAI_AUTH", "http://127.0.0.1:9/", 1);
  ::setenv("TARNWICK_ENDPOINT_CHATGPT", "", 1);
  ::setenv("TARNWICK_ENDPOINT_XAI_AUTH", "http://127.0.0.1:8//", 1);
  ::setenv("TARNWICK_ENDPOINT_XAI", "http://127.0.0.1:7", 1);
  // The variables are read during these two calls and the results are kept in the settings. That
  // is why they can be unset straight away, before the checks, and do not reach other tests in the
  // same process.
  const OpenAIOAuthSettings openAI = OpenAIOAuthSettings::fromEnvironment();
  const XAIOAuthSettings xai = XAIOAuthSettings::fromEnvironment();
  ::unsetenv("TARNWICK_ENDPOINT_OPENAI_AUTH");
  ::unsetenv("TARNWICK_ENDPOINT_CHATGPT");
  ::unsetenv("TARNWICK_ENDPOINT_XAI_AUTH");
  ::unsetenv("TARNWICK_ENDPOINT_XAI");
  // Slashes at the end of a host are removed before the path is added. One goes here and two go in
  // the xAI authorize address below, so neither URL gets a doubled slash.
  EXPECT_EQ(openAI.tokenURL(), "http://127.0.0.1:9/oauth/token");
  EXPECT_EQ(openAI.chatGPTBackend, "https://chatgpt.com") << "an empty variable changes nothing";
  // The claim namespace is a key inside the token, not a host to call, so replacing the sign-in
  // host leaves it alone.
  EXPECT_EQ(openAI.claimNamespace, "https://api.openai.com/auth");
  EXPECT_EQ(xai.authorizeEndpoint(), "http://127.0.0.1:8/oauth2/authorize");
  EXPECT_EQ(xai.responsesURL(), "http://127.0.0.1:7/v1/responses");
}

}  // namespace
}  // namespace tw
