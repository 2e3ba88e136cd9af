// A stand-in authorization server and a scripted browser, on loopback, for
// the account sign-ins.
//
// StandInAuthorizationServer answers GET <authorizePath> by redirecting
// (302) to what the test's `authorize` function makes of the request's
// decoded query (it sees the redirect_uri, state, challenge, ...), and
// POST <tokenPath> with the test's `token` function. It records every
// request; its origin() is the issuer to configure.
//
// ScriptedBrowser::visit(url) plays a browser: it fetches the authorization
// page, and follows its redirect to our loopback server the way browsers
// do, first opening a speculative connection that never sends a byte and
// asking for "/favicon.ico"; then it requests the redirect target and
// reads the page. "localhost" is reached at 127.0.0.1, where the listener
// is. open() makes an opener that visits in the background; result()
// waits for that visit.
#pragma once

#include <httplib.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../Providers/StandInServer.hpp"

namespace tw::testing {

class StandInAuthorizationServer final {
 public:
  using Query = std::map<std::string, std::string>;
  using Authorize = std::function<std::string(const Query& query)>;  // the redirect location
  using Token = std::function<void(const httplib::Request&, httplib::Response&)>;

  StandInAuthorizationServer(std::string authorizePath, std::string tokenPath, Authorize authorize, Token token);
  ~StandInAuthorizationServer();
  StandInAuthorizationServer(const StandInAuthorizationServer&) = delete;
  StandInAuthorizationServer& operator=(const StandInAuthorizationServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> authorizeRequests() const;
  std::vector<RecordedRequest> tokenRequests() const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<RecordedRequest> authorizeRequests_;
  std::vector<RecordedRequest> tokenRequests_;
};

struct BrowserVisit {
  int authorizeStatus = 0;
  std::string location;
  int faviconStatus = 0;
  int pageStatus = 0;
  std::string pageBody;
};

class ScriptedBrowser final {
 public:
  static BrowserVisit visit(const std::string& url);

  std::function<void(const std::string&)> opener();
  // The visit started by the opener; nothing when it was never opened.
  std::optional<BrowserVisit> result();
  std::vector<std::string> openedURLs() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> opened_;
  std::optional<std::future<BrowserVisit>> visit_;
};

// Query items of a URL's query, percent-decoded (httplib's decoding).
std::map<std::string, std::string> decodedQuery(const std::string& url);
// The raw "name=value" items of a URL's query, in order, escapes intact.
std::vector<std::string> rawQueryItems(const std::string& url);

}  // namespace tw::testing
