// Everything an end-to-end sign-in test needs, wired together: a stand-in
// authorization server at `authorizePath` and `tokenPath`, a scripted
// browser, an in-memory keyring and its store, settings that point the
// service at the stand-in and at two free loopback ports, and a fixed
// clock. expectFailureShown() checks the end of a sign-in that must fail.
// `authorize` (the redirect the server sends the browser to) and
// `token` (the token endpoint's answer) may be replaced per test; by
// default the redirect carries code `code` and the state that was sent,
// and the token endpoint answers 200 with `tokenReply`.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LoopbackTestSockets.hpp"
#include "StandInAuthorization.hpp"
#include "Support/MemoryKeyring.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"

namespace tw::testing {

inline void replyJSON(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

template <class Service, class Store, class Settings>
struct SignInHarness {
  using Query = StandInAuthorizationServer::Query;

  SignInHarness(const std::string& authorizePath, const std::string& tokenPath, const std::string& code,
                std::string tokenReply, double now)
      : authorize([code](const Query& query) {
          return query.at("redirect_uri") + "?code=" + code + "&state=" + query.at("state");
        }),
        token([reply = std::move(tokenReply)](const httplib::Request&, httplib::Response& response) {
          replyJSON(response, 200, reply);
        }),
        server(
            authorizePath, tokenPath, [this](const Query& query) { return authorize(query); },
            [this](const httplib::Request& request, httplib::Response& response) { token(request, response); }),
        now(now) {
    settings.issuer = server.origin();
    settings.primaryPort = freeLoopbackPort();
    settings.fallbackPort = freeLoopbackPort();
  }

  // The browser was shown `failurePage`, and nothing was stored.
  void expectFailureShown(const std::string& failurePage, const std::string& context) {
    const std::optional<BrowserVisit> visit = browser.result();
    ASSERT_TRUE(visit) << context;
    EXPECT_EQ(visit->pageBody, failurePage) << context;
    EXPECT_EQ(keyring->itemCount(), 0u) << context;
  }

  Service service() {
    return Service(store, std::make_shared<const HTTPClient>(), browser.opener(), settings,
                   [now = now] { return now; });
  }

  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  Store store{std::string(KeychainStore::defaultService), keyring};
  std::function<std::string(const Query&)> authorize;
  std::function<void(const httplib::Request&, httplib::Response&)> token;
  StandInAuthorizationServer server;
  ScriptedBrowser browser;
  Settings settings;
  double now;
};

}  // namespace tw::testing
