#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackTestSockets.hpp"
#include "SignInHarness.hpp"
#include "Support/BlockedThread.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Accounts/OAuthEncoding.hpp"
#include "TarnwickCore/Accounts/OpenAILoginService.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using tw::testing::BrowserVisit;
using tw::testing::MemoryKeyring;
using tw::testing::replyJSON;
using tw::testing::StandInAuthorizationServer;
using Query = StandInAuthorizationServer::Query;

const std::string kOpenAILoginService(KeychainStore::defaultService);
// Times are compared for exact equality, which works because a quarter is exact in a double. The
// fraction also exposes code that rounds the clock to whole seconds.
constexpr double kOpenAILoginNow = 1700000000.25;
// The escaped bytes are a long dash in UTF-8; the page body has to match byte for byte.
const std::string kSuccessPage =
    "<html><body>Quillmoor is signed in \xe2\x80\x94 you can close this tab.</body></html>";
const std::string kFailurePage =
    "<html><body>Quillmoor sign-in failed \xe2\x80\x94 you can close this tab.</body></html>";

// Builds a three-part token in which only the middle part, the claims as unpadded base64url JSON,
// depends on the arguments. The same arguments give the same text, so expected records can call
// this again instead of keeping a copy.
std::string idToken(const std::string& account, const std::string& plan) {
  const nlohmann::json claims = {
      {"https://api.openai.com/auth", {{"chatgpt_account_id", account}, {"chatgpt_plan_type", plan}}}};
  return "eyJhbGciOiJSUzI1NiJ9." + OAuthEncoding::base64URL(claims.dump()) + ".c2ln";
}

// The stand-in authorization server, a scripted browser and a service
// wired to them; the token endpoint signs in account "acc-1".
struct Harness : tw::testing::SignInHarness<OpenAILoginService, OpenAIOAuthStore, OpenAIOAuthSettings> {
  // The code "c1" and the values of this reply turn up again in the first test, in the exchange
  // body and in the saved record. Changing them here means changing them there.
  Harness()
      : SignInHarness("/oauth/authorize", "/oauth/token", "c1",
                      nlohmann::json{{"access_token", "at-1"},
                                     {"refresh_token", "rt-1"},
                                     {"id_token", idToken("acc-1", "plus")},
                                     {"expires_in", 3600}}
                          .dump(),
                      kOpenAILoginNow) {}
};

// Runs a sign-in that is meant to fail and hands back its error for comparison. Only
// OpenAILoginError is caught; another exception leaves the helper and fails the test. The default
// stop token has no source behind it, so it never asks for a stop.
OpenAILoginError signInFailure(Harness& harness, double timeout = 30, std::stop_token stop = {}) {
  try {
    harness.service().signIn(timeout, stop);
  } catch (const OpenAILoginError& error) {
    return error;
  }
  ADD_FAILURE() << "the sign-in succeeded";
  // Needed only because something must be returned. A caller that expects this very error still
  // fails, through the failure recorded just above.
  return OpenAILoginError::malformedCallback();
}

TEST(OpenAILoginService, SignsInThroughTheBrowserAndTellsItOnlyAfterSaving) {
  Harness harness;
  const OpenAIOAuthTokens tokens = harness.service().signIn(30);

  // The expiry is the fixed clock plus the reply's expires_in of 3600. The account and plan are
  // not fields of the reply; they come out of the ID token's claims.
  const OpenAIOAuthTokens expected{"at-1", "rt-1", idToken("acc-1", "plus"), "acc-1", "plus", kOpenAILoginNow + 3600, kOpenAILoginNow};
  EXPECT_EQ(tokens, expected);
  EXPECT_EQ(harness.store.load(), expected);

  // The browser's own record of its visit: the redirect from the authorization page, a request for
  // the site icon, and the final page. The icon request must leave the sign-in waiting for the
  // real redirect.
  const std::optional<BrowserVisit> visit = harness.browser.result();
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->authorizeStatus, 302);
  EXPECT_EQ(visit->faviconStatus, 404) << "the site icon request neither answers nor ends the sign-in";
  EXPECT_EQ(visit->pageStatus, 200);
  EXPECT_EQ(visit->pageBody, kSuccessPage);

  // What the authorization page was asked, and the one code exchange.
  const std::string port = std::to_string(harness.settings.primaryPort);
  const std::vector<std::string> opened = harness.browser.openedURLs();
  // Has to stop the test on failure, because the first element is read next.
  ASSERT_EQ(opened.size(), 1u);
  const std::map<std::string, std::string> query = tw::testing::decodedQuery(opened[0]);
  EXPECT_EQ(query.at("redirect_uri"), "http://localhost:" + port + "/auth/callback");
  // Only some parameters are checked by name; the count catches one that was added or dropped.
  EXPECT_EQ(query.size(), 10u);
  const auto exchanges = harness.server.tokenRequests();
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string& body = exchanges[0].body;
  // The verifier is random, so the body is compared up to "code_verifier=" and the rest is taken
  // as the verifier. This requires it to be the last field. The redirect address is the same as in
  // the authorization request, here with its colons and slashes escaped.
  const std::string prefix = "grant_type=authorization_code&code=c1&redirect_uri=http%3A%2F%2Flocalhost%3A" + port +
                             "%2Fauth%2Fcallback&client_id=app_Qw7LrtPzVk9HxNc3BdYs6Gmu&code_verifier=";
  ASSERT_EQ(body.substr(0, prefix.size()), prefix);
  const std::string verifier = body.substr(prefix.size());
  EXPECT_EQ(verifier.size(), 86u);
  // Ties the two ends of the flow together: the challenge sent to the authorization page must be
  // derived from the verifier sent later with the code, or a PKCE server refuses the exchange.
  EXPECT_EQ(OpenAIOAuth::codeChallenge(verifier), query.at("code_challenge"));
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");

  EXPECT_TRUE(tw::testing::portIsFree(harness.settings.primaryPort)) << "the listener is closed on return";
}

TEST(OpenAILoginService, RedirectsThatDoNotAuthorizeShowTheFailurePage) {
  // Each case replaces the redirect that the authorization page answers with and names the error
  // it has to become.
  struct Case {
    const char* name;
    std::function<std::string(const Query&)> authorize;
    OpenAILoginError error;
  };
  // Both denials come without a state, yet are reported as denials and not as a state mismatch.
  // The description is percent-decoded when there is one; otherwise the error code stands in for
  // it. An empty code is malformed even though its state is right.
  const Case cases[] = {
      {"state differs", [](const Query& q) { return q.at("redirect_uri") + "?code=c1&state=forged"; },
       OpenAILoginError::stateMismatch()},
      {"user cancelled",
       [](const Query& q) { return q.at("redirect_uri") + "?error=access_denied&error_description=User%20cancelled"; },
       OpenAILoginError::userDenied("User cancelled")},
      {"denied without description", [](const Query& q) { return q.at("redirect_uri") + "?error=access_denied"; },
       OpenAILoginError::userDenied("access_denied")},
      {"empty code", [](const Query& q) { return q.at("redirect_uri") + "?code=&state=" + q.at("state"); },
       OpenAILoginError::malformedCallback()},
  };
  for (const Case& c : cases) {
    // A new harness for each case keeps the recorded requests and pages of one case out of the
    // next.
    Harness harness;
    harness.authorize = c.authorize;
    EXPECT_EQ(signInFailure(harness), c.error) << c.name;
    harness.expectFailureShown(kFailurePage, c.name);
    // None of these redirects may lead to a code exchange.
    EXPECT_TRUE(harness.server.tokenRequests().empty()) << c.name;
  }
}

TEST(OpenAILoginService, FailedExchangesShowTheFailurePageAndStoreNothing) {
  // The status and body are what the token endpoint answers; keyringFails lets a good exchange
  // fail at the saving step.
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool keyringFails;
    OpenAILoginError error;
  };
  // Longer than the 200 characters an error may quote, so the case that uses it shows the cut.
  const std::string longBody(1000, 'e');
  // An error status quotes the reply, unless the reply is not UTF-8. A 200 that can't be used gets
  // a fixed text instead, since its body may hold tokens. Status 0 marks a failure that did not
  // come from an HTTP answer, as when the keyring refuses the record.
  const Case cases[] = {
      {"refused", 400, R"({"error":"invalid_grant"})", false,
       OpenAILoginError::exchangeFailed(400, R"({"error":"invalid_grant"})")},
      {"long error body", 500, longBody, false, OpenAILoginError::exchangeFailed(500, std::string(200, 'e'))},
      {"not UTF-8", 502, "\xff\xfe", false, OpenAILoginError::exchangeFailed(502, "non-JSON response")},
      {"200 but no object", 200, R"(["at-secret-in-a-list"])", false,
       OpenAILoginError::exchangeFailed(200, "malformed token response")},
      {"no ID token", 200, R"({"access_token":"at-secret","refresh_token":"rt"})", false,
       OpenAILoginError::exchangeFailed(200, "malformed token response")},
      {"ID token without account", 200,
       nlohmann::json{{"access_token", "a"}, {"refresh_token", "r"}, {"id_token", "h.e30.s"}}.dump(), false,
       OpenAILoginError::exchangeFailed(200, "malformed token response")},
      {"keyring refuses", 200,
       nlohmann::json{{"access_token", "a"}, {"refresh_token", "r"}, {"id_token", idToken("acc", "plus")}}.dump(), true,
       OpenAILoginError::exchangeFailed(0, "failed to persist tokens to the keyring")},
  };
  for (const Case& c : cases) {
    Harness harness;
    // Holding the case by reference works because the table outlives the harness, which is rebuilt
    // in each round.
    harness.token = [&c](const httplib::Request&, httplib::Response& response) {
      replyJSON(response, c.status, c.body);
    };
    // Set before the sign-in, so the exchange succeeds and the save is the step that fails. The
    // browser must then see the failure page, which is why the page can't be sent before the save.
    if (c.keyringFails) harness.keyring->failing(MemoryKeyring::Operation::add);
    const OpenAILoginError error = signInFailure(harness);
    EXPECT_EQ(error, c.error) << c.name;
    // Two of the 200 replies contain the word "secret" inside a token; the error text must not
    // repeat it.
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << c.name;
    harness.expectFailureShown(kFailurePage, c.name);
  }
}

TEST(OpenAILoginService, FallsBackToTheSecondPortAndGivesUpWhenBothAreBusy) {
  // Declared outside the block below, so the port stays busy for both halves of the test.
  const tw::testing::BusyPort taken;
  {
    Harness harness;
    harness.settings.primaryPort = taken.port();
    harness.service().signIn(30);
    const std::map<std::string, std::string> query = tw::testing::decodedQuery(harness.browser.openedURLs().at(0));
    // The redirect address must name the port the listener really got, or the browser would be
    // sent to whatever holds the first one.
    EXPECT_EQ(query.at("redirect_uri"),
              "http://localhost:" + std::to_string(harness.settings.fallbackPort) + "/auth/callback");
  }
  const tw::testing::BusyPort alsoTaken;
  Harness harness;
  harness.settings.primaryPort = taken.port();
  harness.settings.fallbackPort = alsoTaken.port();
  EXPECT_EQ(signInFailure(harness), OpenAILoginError::portUnavailable());
  EXPECT_TRUE(harness.browser.openedURLs().empty()) << "the browser is not opened";
}

TEST(OpenAILoginService, AWaitThatEndsWithoutARedirectFreesThePort) {
  Harness harness;
  // The opener does nothing, so no redirect ever arrives. The clock passed in stands still, so the
  // limit on the wait has to be measured by some other clock.
  OpenAILoginService quiet(
      harness.store, std::make_shared<const HTTPClient>(), [](const std::string&) {}, harness.settings,
      [] { return kOpenAILoginNow; });
  const auto started = std::chrono::steady_clock::now();
  try {
    quiet.signIn(1);
    ADD_FAILURE() << "signed in without a browser";
  } catch (const OpenAILoginError& error) {
    EXPECT_EQ(error, OpenAILoginError::timeout());
  }
  // Only an upper bound: the test shows that the wait ends, not how exact the limit is.
  EXPECT_LT(std::chrono::steady_clock::now() - started, tw::testing::kWaitLimit) << "the wait outlived its limit";
  EXPECT_TRUE(tw::testing::portIsFree(harness.settings.primaryPort));

  std::stop_source stop;
  // The stop is requested before the sign-in begins, so the wait must notice a request that is
  // already there and not only one that arrives later.
  stop.request_stop();
  try {
    // Uses the same service and port again, which also needs the first wait to have closed its
    // listener. A cancelled wait is reported as a malformed callback, not as a timeout.
    quiet.signIn(30, stop.get_token());
    ADD_FAILURE() << "signed in without a browser";
  } catch (const OpenAILoginError& error) {
    EXPECT_EQ(error, OpenAILoginError::malformedCallback()) << "a cancelled wait";
  }
}

// A record that ran out 10 seconds before the fixed clock, after a lifetime of 3600. Its values
// differ from those the server sends, so a test can tell kept fields from new ones.
OpenAIOAuthTokens storedRecord() {
  return OpenAIOAuthTokens{"at-old", "rt-old", idToken("acc-old", "pro"), "acc-old", "pro", kOpenAILoginNow - 10, kOpenAILoginNow - 3610};
}

TEST(OpenAILoginService, RefreshKeepsWhatTheReplyLeavesOut) {
  struct Case {
    const char* name;
    nlohmann::json reply;
    OpenAIOAuthTokens expected;
  };
  // Without a lifetime the new expiry is the present time and not the old one, so the record
  // counts as due at once. Account and plan follow the ID token: kept with the old token, replaced
  // along with a new one. The lifetime 60.0 shows that a fractional number is accepted.
  const Case cases[] = {
      {"access token only (no ID token, no refresh token, no lifetime)",
       {{"access_token", "at-2"}},
       {"at-2", "rt-old", idToken("acc-old", "pro"), "acc-old", "pro", kOpenAILoginNow, kOpenAILoginNow}},
      {"everything new",
       {{"access_token", "at-3"},
        {"refresh_token", "rt-3"},
        {"id_token", idToken("acc-3", "plus")},
        {"expires_in", 60.0}},
       {"at-3", "rt-3", idToken("acc-3", "plus"), "acc-3", "plus", kOpenAILoginNow + 60, kOpenAILoginNow}},
  };
  for (const Case& c : cases) {
    Harness harness;
    ASSERT_TRUE(harness.store.save(storedRecord()));
    harness.token = [&c](const httplib::Request&, httplib::Response& response) {
      replyJSON(response, 200, c.reply.dump());
    };
    EXPECT_EQ(harness.service().refresh(), c.expected) << c.name;
    // The merged record has to be saved as well as returned, or the next refresh would start from
    // the old refresh token.
    EXPECT_EQ(harness.store.load(), c.expected) << c.name;
    const auto requests = harness.server.tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The stored refresh token is the one sent, even in the case where the reply brings a new one.
    EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=rt-old&client_id=app_Qw7LrtPzVk9HxNc3BdYs6Gmu");
  }
}

TEST(OpenAILoginService, RefreshWithoutAStoredRecordSendsNothing) {
  Harness harness;
  try {
    harness.service().refresh();
    ADD_FAILURE() << "refreshed nothing";
  } catch (const OpenAILoginError& error) {
    // Status 0 again: the call ends before any request is made.
    EXPECT_EQ(error, OpenAILoginError::exchangeFailed(0, "no stored OpenAI tokens to refresh"));
  }
  EXPECT_TRUE(harness.server.tokenRequests().empty());

  // The second half needs a record in place, so that signing out has something to remove.
  ASSERT_TRUE(harness.store.save(storedRecord()));
  harness.service().signOut();
  EXPECT_FALSE(harness.store.hasTokens());
}

TEST(OpenAILoginService, OverlappingRefreshesSpendTheRefreshTokenOnce) {
  Harness harness;
  ASSERT_TRUE(harness.store.save(storedRecord()));
  // This mutex guards arrived, released and callers, which the server's handler, the four callers
  // and the test thread share.
  std::mutex lock;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;
  harness.token = [&](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock<std::mutex> guard(lock);
    // Taken before the wait, so the number reflects the order of arrival. The wait gives up the
    // mutex, which lets the test see the arrival, and is bounded so that a failed test can't hang
    // here.
    const int number = ++arrived;
    changed.notify_all();
    changed.wait_for(guard, tw::testing::kWaitLimit, [&] { return released; });
    // A rotating server: the refresh token it was sent is spent now.
    const bool fresh = request.body.find("refresh_token=rt-old") != std::string::npos && number == 1;
    // A second request made with the same token would get the 400, and its caller's refresh would
    // throw when the result is collected.
    replyJSON(response, fresh ? 200 : 400,
              fresh ? nlohmann::json{{"access_token", "at-new"}, {"refresh_token", "rt-new"}}.dump()
                    : R"({"error":"invalid_grant"})");
  };
  // One service shared by the four threads; the test depends on them meeting in the same object.
  const OpenAILoginService service = harness.service();
  std::vector<std::future<OpenAIOAuthTokens>> refreshes;
  std::vector<pid_t> callers;
  for (int i = 0; i < 4; ++i) {
    // The async policy gives each call its own thread at once. A deferred call would not start
    // until its result was asked for, and nothing would overlap.
    refreshes.push_back(std::async(std::launch::async, [&] {
      {
        std::lock_guard<std::mutex> guard(lock);
        // Recorded before the refresh, since the thread can't report its ID once it is asleep
        // inside the call.
        callers.push_back(tw::testing::currentThreadID());
      }
      return service.refresh();
    }));
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    // Goes on once a refresh has reached the server; the predicate also covers an arrival that
    // came before this wait began.
    ASSERT_TRUE(changed.wait_for(guard, tw::testing::kWaitLimit, [&] { return arrived > 0; }));
  }
  // The other three wait for the one refresh under way: asleep on its
  // condition, while the first waits for the server's answer.
  const auto othersWaiting = [&] {
    std::lock_guard<std::mutex> guard(lock);
    // Counts the callers that are blocked in one of the given system calls; a caller for which no
    // call is reported counts for none.
    const auto asleepIn = [&](std::initializer_list<long> calls) {
      return std::count_if(callers.begin(), callers.end(), [&](pid_t caller) {
        const std::optional<long> call = tw::testing::blockedIn(caller);
        return call && std::find(calls.begin(), calls.end(), *call) != calls.end();
      });
    };
    // On Linux a condition variable sleeps in futex, while waiting on a socket shows as poll or
    // ppoll. Three and one add up to four, so this also requires that all callers have been
    // listed. A thread still waiting for the mutex held here would be in futex too, but it isn't
    // in the list yet.
    return asleepIn({SYS_futex}) == 3 && asleepIn({SYS_poll, SYS_ppoll}) == 1;
  };
  // The threads fall asleep at times the test can't be told about, so it polls, and the deadline
  // keeps a failure from looping forever.
  const auto deadline = std::chrono::steady_clock::now() + tw::testing::kWaitLimit;
  while (!othersWaiting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(othersWaiting()) << "the other three never waited";
  {
    std::lock_guard<std::mutex> guard(lock);
    // Changed under the mutex, so the handler can't test the flag, miss the notification and then
    // sleep on.
    released = true;
  }
  changed.notify_all();
  // Collecting a result rethrows what its refresh threw. All four must see the new token, so the
  // waiters receive the outcome of the refresh they waited for.
  for (auto& refresh : refreshes) EXPECT_EQ(refresh.get().refreshToken, "rt-new");
  EXPECT_EQ(harness.server.tokenRequests().size(), 1u);
  EXPECT_EQ(harness.store.load()->refreshToken, "rt-new");

  // Once it has ended, the next refresh is a new one.
  harness.token = [](const httplib::Request&, httplib::Response& response) {
    // Leaves out the refresh token and the ID token, which now come from the record saved by the
    // first refresh.
    replyJSON(response, 200, R"({"access_token":"at-later"})");
  };
  EXPECT_EQ(service.refresh().accessToken, "at-later");
  // Two in total: a finished refresh is not handed out again to a later caller.
  EXPECT_EQ(harness.server.tokenRequests().size(), 2u);
}

// Calls makeTokens directly, with no server or store: it turns a reply, the time and an optional
// earlier record into a new record, or into nothing when a required part is missing.
TEST(OpenAILoginService, MakeTokensNeedsAnAccessTokenAnAccountAndARefreshToken) {
  const OpenAIOAuthSettings settings;
  const std::string id = idToken("acc", "plus");
  struct Case {
    const char* name;
    nlohmann::json reply;
    bool withPrevious;
    std::optional<double> expiresAt;  // absent: no record
  };
  // A lifetime counts only as a JSON number; the text "3600" is not parsed, so that record expires
  // at once. An access token must come from the reply, even with an earlier record to lean on. The
  // last case shows that an ID token without an account is an error, not a reason to fall back on
  // the earlier account.
  const Case cases[] = {
      {"integral lifetime",
       {{"access_token", "a"}, {"refresh_token", "r"}, {"id_token", id}, {"expires_in", 3600}},
       false,
       kOpenAILoginNow + 3600},
      {"fractional lifetime",
       {{"access_token", "a"}, {"refresh_token", "r"}, {"id_token", id}, {"expires_in", 3600.0}},
       false,
       kOpenAILoginNow + 3600},
      {"text lifetime",
       {{"access_token", "a"}, {"refresh_token", "r"}, {"id_token", id}, {"expires_in", "3600"}},
       false,
       kOpenAILoginNow},
      {"no access token", {{"refresh_token", "r"}, {"id_token", id}}, true, std::nullopt},
      {"numeric access token", {{"access_token", 1}, {"refresh_token", "r"}, {"id_token", id}}, true, std::nullopt},
      {"no refresh token, nothing before", {{"access_token", "a"}, {"id_token", id}}, false, std::nullopt},
      {"no ID token, nothing before", {{"access_token", "a"}, {"refresh_token", "r"}}, false, std::nullopt},
      {"ID token without account", {{"access_token", "a"}, {"id_token", "h.e30.s"}}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<OpenAIOAuthTokens> previous =
        c.withPrevious ? std::optional<OpenAIOAuthTokens>(storedRecord()) : std::nullopt;
    const std::optional<OpenAIOAuthTokens> tokens = OpenAILoginService::makeTokens(c.reply, kOpenAILoginNow, previous, settings);
    // Stops on a mismatch, so the comparison below never reads an absent expiry.
    ASSERT_EQ(tokens.has_value(), c.expiresAt.has_value()) << c.name;
    if (tokens) {
      EXPECT_EQ(tokens->expiresAt, *c.expiresAt) << c.name;
    }
  }
}

}  // namespace
}  // namespace tw
