/*
 * Runs whole sign-ins, refreshes and a sign-out against a loopback authorization server, then
 * checks the returned tokens, the store, the page the browser saw and the requests the server
 * recorded. Each case builds its own harness, so no tokens or recorded requests carry over. A case
 * that needs another redirect or token reply replaces the harness's `authorize` or `token`
 * function before it calls the service. The last test skips the network and feeds parsed replies
 * straight to the token builder.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "LoopbackTestSockets.hpp"
#include "SignInHarness.hpp"
#include "TarnwickCore/Accounts/XAILoginService.hpp"

namespace tw {
namespace {

using tw::testing::BrowserVisit;
using tw::testing::replyJSON;
using tw::testing::StandInAuthorizationServer;
using Query = StandInAuthorizationServer::Query;

const std::string kXAILoginService(KeychainStore::defaultService);
// The half second shows that fractions of the clock survive into the stored times. Sums such as
// 1700000000.5 + 7200 = 1700007200.5 are exact in a double, so the tests can compare with plain
// equality.
constexpr double kXAILoginNow = 1700000000.5;
// The escapes are the UTF-8 bytes of a dash, compared byte for byte with the page. The space after
// \x94 matters: a hex escape would swallow any hex digit that followed it.
const std::string kXAISuccessPage =
    "<html><body>Quillmoor is signed in to Grok \xe2\x80\x94 you can close this tab.</body></html>";
const std::string kXAIFailurePage =
    "<html><body>Quillmoor Grok sign-in failed \xe2\x80\x94 you can close this tab.</body></html>";

// The values given here come back in the expectations: "xc1" as the code sent in the exchange, the
// reply's tokens in the store, and 7200 added to the clock.
struct XAIHarness : tw::testing::SignInHarness<XAILoginService, XAIOAuthStore, XAIOAuthSettings> {
  XAIHarness()
      : SignInHarness("/oauth2/authorize", "/oauth2/token", "xc1",
                      R"({"access_token":"xat-1","refresh_token":"xrt-1","id_token":"x.y.z","expires_in":7200})",
                      kXAILoginNow) {}
};

// Runs the operation and hands back its error for comparison. An exception of another type passes
// through and fails the test. If nothing is thrown, the failure is recorded first, so the test
// fails even where the placeholder returned happens to equal the expected error.
template <class Operation>
XAILoginError failureOf(Operation operation) {
  try {
    operation();
  } catch (const XAILoginError& error) {
    return error;
  }
  ADD_FAILURE() << "no XAILoginError";
  return XAILoginError::malformedCallback();
}

TEST(XAILoginService, SignsInThroughTheBrowserWithTheChallengeRepeatedInTheExchange) {
  XAIHarness harness;
  const XAIOAuthTokens tokens = harness.service().signIn(30);
  // The fourth value is the clock plus `expires_in`, the fifth the clock itself.
  const XAIOAuthTokens expected{"xat-1", "xrt-1", "x.y.z", kXAILoginNow + 7200, kXAILoginNow};
  EXPECT_EQ(tokens, expected);
  EXPECT_EQ(harness.store.load(), expected);

  const std::optional<BrowserVisit> visit = harness.browser.result();
  ASSERT_TRUE(visit);
  // The icon request came before the redirect, so the listener must answer it with 404 and go on
  // waiting for the callback.
  EXPECT_EQ(visit->faviconStatus, 404);
  EXPECT_EQ(visit->pageBody, kXAISuccessPage);

  const std::map<std::string, std::string> query = tw::testing::decodedQuery(harness.browser.openedURLs().at(0));
  const std::string port = std::to_string(harness.settings.primaryPort);
  EXPECT_EQ(query.at("redirect_uri"), "http://127.0.0.1:" + port + "/callback");
  EXPECT_EQ(query.at("nonce").size(), 48u);
  EXPECT_NE(query.at("nonce"), query.at("state"));

  const auto exchanges = harness.server.tokenRequests();
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string& body = exchanges[0].body;
  // The redirect URI must be the one sent to the authorization page, now form-encoded: ":" becomes
  // %3A and "/" becomes %2F.
  const std::string head = "grant_type=authorization_code&code=xc1&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + port +
                           "%2Fcallback&client_id=5e9c7d31-d2f8-4b6e-9a05-e7f1c0b3d6a4&code_verifier=";
  // Fatal on a mismatch, because `substr` below throws when the body is shorter than `head`.
  ASSERT_EQ(body.substr(0, head.size()), head);
  // The verifier is not known in advance, so it is cut out of the body. Rebuilding the whole body
  // around those 64 characters then fails for a verifier of any other length, and hashing it again
  // must give the challenge the browser carried.
  const std::string verifier = body.substr(head.size(), 64);
  EXPECT_EQ(body, head + verifier + "&code_challenge=" + query.at("code_challenge") + "&code_challenge_method=S256");
  EXPECT_EQ(XAIOAuth::codeChallenge(verifier), query.at("code_challenge"));
  EXPECT_EQ(exchanges[0].header("Accept"), "application/json");
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(XAILoginService, RedirectsThatDoNotAuthorizeShowTheFailurePage) {
  struct Case {
    const char* name;
    std::function<std::string(const Query&)> authorize;
    XAILoginError error;
  };
  // The last case carries a code and the right state, yet the error beside them wins. Its
  // description arrives percent-decoded, "No%21" as "No!".
  const Case cases[] = {
      {"state differs", [](const Query& q) { return q.at("redirect_uri") + "?code=c&state=0123"; },
       XAILoginError::stateMismatch()},
      {"no state", [](const Query& q) { return q.at("redirect_uri") + "?code=c"; }, XAILoginError::malformedCallback()},
      {"error beside code and state",
       [](const Query& q) {
         return q.at("redirect_uri") + "?code=c&state=" + q.at("state") +
                "&error=access_denied&error_description=No%21";
       },
       XAILoginError::userDenied("No!")},
  };
  for (const Case& c : cases) {
    XAIHarness harness;
    harness.authorize = c.authorize;
    EXPECT_EQ(failureOf([&] { harness.service().signIn(30); }), c.error) << c.name;
    harness.expectFailureShown(kXAIFailurePage, c.name);
    // The code must not be exchanged after any of these redirects.
    EXPECT_TRUE(harness.server.tokenRequests().empty()) << c.name;
  }
}

TEST(XAILoginService, ARedirectToAnotherPathIsNotTheCallback) {
  XAIHarness harness;
  // Cuts the URI at its last slash, so ".../callback" becomes ".../elsewhere". Code and state are
  // both good, which leaves the path as the only reason to refuse.
  harness.authorize = [](const Query& q) {
    const std::string uri = q.at("redirect_uri");
    return uri.substr(0, uri.rfind('/')) + "/elsewhere?code=c&state=" + q.at("state");
  };
  // A limit of 1 instead of 30, since this sign-in can end only by timing out.
  EXPECT_EQ(failureOf([&] { harness.service().signIn(1); }), XAILoginError::timeout());
  const std::optional<BrowserVisit> visit = harness.browser.result();
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->pageStatus, 404);
  EXPECT_FALSE(harness.store.hasTokens());
  // The listener must release its port even after a timeout, or the next sign-in could not bind
  // it.
  EXPECT_TRUE(tw::testing::portIsFree(harness.settings.primaryPort));
}

TEST(XAILoginService, SignInAnswersThatCannotBeStoredShowTheFailurePage) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    XAILoginError error;
  };
  // A body that came with 200 or 201 may hold tokens, so the error replaces it with a fixed text;
  // the 400 body is quoted as received. The 201 case has both tokens and still fails.
  const Case cases[] = {
      {"no refresh token", 200, R"({"access_token":"a"})",
       XAILoginError::exchangeFailed(200, "malformed token response")},
      {"empty access token", 200, R"({"access_token":"","refresh_token":"r"})",
       XAILoginError::exchangeFailed(200, "malformed token response")},
      {"an array", 200, R"(["secret"])", XAILoginError::exchangeFailed(200, "malformed token response")},
      {"201 is no success, and its body is not quoted", 201, R"({"access_token":"secret","refresh_token":"r"})",
       XAILoginError::exchangeFailed(201, "malformed token response")},
      {"refused", 400, R"({"error":"invalid_grant"})",
       XAILoginError::exchangeFailed(400, R"({"error":"invalid_grant"})")},
  };
  for (const Case& c : cases) {
    XAIHarness harness;
    harness.token = [&c](const httplib::Request&, httplib::Response& response) {
      replyJSON(response, c.status, c.body);
    };
    EXPECT_EQ(failureOf([&] { harness.service().signIn(30); }), c.error) << c.name;
    harness.expectFailureShown(kXAIFailurePage, c.name);
  }
}

TEST(XAILoginService, RefreshKeepsTheRefreshTokenButNotTheIDTokenTheReplyLeavesOut) {
  // Expired 5 seconds ago: issued at the clock minus 7205 with a lifetime of 7200.
  const XAIOAuthTokens stored{"xat-old", "xrt-old", "old.id.token", kXAILoginNow - 5, kXAILoginNow - 7205};
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<XAIOAuthTokens> expected;  // absent: the refresh fails
  };
  // A missing refresh token keeps the stored one, but an empty one fails the refresh. Without
  // `expires_in` the expiry equals the clock.
  const Case cases[] = {
      {"access token only", 200, R"({"access_token":"xat-2"})",
       XAIOAuthTokens{"xat-2", "xrt-old", std::nullopt, kXAILoginNow, kXAILoginNow}},
      {"rotated", 200, R"({"access_token":"xat-3","refresh_token":"xrt-3","expires_in":3600.0})",
       XAIOAuthTokens{"xat-3", "xrt-3", std::nullopt, kXAILoginNow + 3600, kXAILoginNow}},
      {"empty refresh token", 200, R"({"access_token":"xat-4","refresh_token":""})", std::nullopt},
      {"refused", 401, R"({"error":"invalid_grant"})", std::nullopt},
  };
  for (const Case& c : cases) {
    XAIHarness harness;
    ASSERT_TRUE(harness.store.save(stored));
    harness.token = [&c](const httplib::Request&, httplib::Response& response) {
      replyJSON(response, c.status, c.body);
    };
    if (c.expected) {
      EXPECT_EQ(harness.service().refresh(), *c.expected) << c.name;
      EXPECT_EQ(harness.store.load(), *c.expected) << c.name;
    } else {
      failureOf([&] { harness.service().refresh(); });
      EXPECT_EQ(harness.store.load(), stored) << c.name << ": a failed refresh changes nothing";
    }
    const auto requests = harness.server.tokenRequests();
    // One request even when refused: the service does not retry.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].body,
              "grant_type=refresh_token&client_id=5e9c7d31-d2f8-4b6e-9a05-e7f1c0b3d6a4&refresh_token=xrt-old");
  }

  // With nothing stored, the refresh fails with status 0 before any request is sent. Signing out
  // must lead back to that same state.
  XAIHarness harness;
  EXPECT_EQ(failureOf([&] { harness.service().refresh(); }),
            XAILoginError::exchangeFailed(0, "no stored xAI tokens to refresh"));
  EXPECT_TRUE(harness.server.tokenRequests().empty());
  ASSERT_TRUE(harness.store.save(stored));
  harness.service().signOut();
  EXPECT_EQ(failureOf([&] { harness.service().refresh(); }),
            XAILoginError::exchangeFailed(0, "no stored xAI tokens to refresh"));
}

TEST(XAILoginService, MakeTokensTable) {
  struct Case {
    const char* name;
    nlohmann::json reply;
    std::optional<std::string> previous;
    std::optional<XAIOAuthTokens> expected;
  };
  // The previous refresh token stands in only when the reply has no such key; an empty string in
  // the reply is refused even with "p" at hand. A wrongly typed ID token is merely dropped,
  // whereas an empty access token rejects the whole reply.
  const Case cases[] = {
      {"integral lifetime",
       {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 3600}},
       std::nullopt,
       XAIOAuthTokens{"a", "r", std::nullopt, kXAILoginNow + 3600, kXAILoginNow}},
      {"fractional lifetime",
       {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 3600.0}},
       std::nullopt,
       XAIOAuthTokens{"a", "r", std::nullopt, kXAILoginNow + 3600, kXAILoginNow}},
      {"previous refresh token",
       {{"access_token", "a"}, {"id_token", "i"}},
       "p",
       XAIOAuthTokens{"a", "p", "i", kXAILoginNow, kXAILoginNow}},
      {"numeric ID token dropped",
       {{"access_token", "a"}, {"refresh_token", "r"}, {"id_token", 5}},
       std::nullopt,
       XAIOAuthTokens{"a", "r", std::nullopt, kXAILoginNow, kXAILoginNow}},
      {"no refresh token anywhere", {{"access_token", "a"}}, std::nullopt, std::nullopt},
      {"empty refresh token not replaced", {{"access_token", "a"}, {"refresh_token", ""}}, "p", std::nullopt},
      {"empty previous refresh token", {{"access_token", "a"}}, "", std::nullopt},
      {"empty access token", {{"access_token", ""}, {"refresh_token", "r"}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XAILoginService::makeTokens(c.reply, kXAILoginNow, c.previous), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tw
