/*
 * Plays both ends of a sign-in over real loopback sockets: an HTTP server that records requests
 * before handing them to the test's callbacks, and a browser that follows the redirect it gets.
 * Handlers run on the server library's threads while the test reads the records, so one mutex
 * guards them and readers get copies. The browser runs its visit on another thread, and the test
 * collects the outcome through a future. Two query helpers let tests compare the URLs involved,
 * either decoded or exactly as sent.
 */
#include "StandInAuthorization.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tw::testing {
namespace {

struct URLParts {
  std::string host;
  int port = 80;
  std::string pathAndQuery;
};

URLParts split(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) throw std::runtime_error("no URL: " + url);
  const size_t hostStart = scheme + 3;
  const size_t pathStart = url.find('/', hostStart);
  const std::string authority = url.substr(hostStart, pathStart - hostStart);
  URLParts parts;
  const size_t colon = authority.rfind(':');
  parts.host = authority.substr(0, colon);
  if (colon != std::string::npos) parts.port = std::stoi(authority.substr(colon + 1));
  parts.pathAndQuery = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  if (parts.host == "localhost") parts.host = "127.0.0.1";
  return parts;
}

// Returns a connected descriptor that the caller must close, or -1.
int silentConnection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

StandInAuthorizationServer::StandInAuthorizationServer(std::string authorizePath, std::string tokenPath,
                                                       Authorize authorize, Token token) {
  // The lock covers only the recording. `lock_` is not recursive, so a callback that calls
  // `authorizeRequests()` would deadlock if it ran under the lock.
  server_.Get(authorizePath, [this, authorize = std::move(authorize)](const httplib::Request& request,
                                                                      httplib::Response& response) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      authorizeRequests_.push_back(RecordedRequest{request.method, request.target, request.body, request.headers});
    }
    Query query;
    for (const auto& [name, value] : request.params) query[name] = value;
    response.status = 302;
    response.set_header("Location", authorize(query));
  });
  server_.Post(
      tokenPath, [this, token = std::move(token)](const httplib::Request& request, httplib::Response& response) {
        {
          std::lock_guard<std::mutex> guard(lock_);
          tokenRequests_.push_back(RecordedRequest{request.method, request.target, request.body, request.headers});
        }
        token(request, response);
      });
  // Binding happens before the thread starts, so `origin()` has its port once the constructor
  // returns, and a failed bind throws with no thread left to join.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stand-in authorization server cannot bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() before the listening loop has begun would be lost.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandInAuthorizationServer::~StandInAuthorizationServer() {
  // `stop()` makes the listening call return; without it `join()` would wait forever.
  server_.stop();
  thread_.join();
}

std::vector<RecordedRequest> StandInAuthorizationServer::authorizeRequests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return authorizeRequests_;
}

std::vector<RecordedRequest> StandInAuthorizationServer::tokenRequests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return tokenRequests_;
}

// Each early return leaves the later fields at their defaults, so a status of 0 means that step
// got no answer.
BrowserVisit ScriptedBrowser::visit(const std::string& url) {
  BrowserVisit visit;
  const URLParts page = split(url);
  httplib::Client authorization(page.host, page.port);
  const httplib::Result answer = authorization.Get(page.pathAndQuery.c_str());
  if (!answer) return visit;
  visit.authorizeStatus = answer->status;
  visit.location = answer->get_header_value("Location");
  if (visit.location.empty()) return visit;

  const URLParts callback = split(visit.location);
  // Held open until the page has been read, so the listener must serve the other requests while
  // this one stays silent.
  const int speculative = silentConnection(callback.port);
  httplib::Client loopback(callback.host, callback.port);
  loopback.set_read_timeout(90, 0);
  if (const httplib::Result icon = loopback.Get("/favicon.ico")) visit.faviconStatus = icon->status;
  httplib::Client redirect(callback.host, callback.port);
  redirect.set_read_timeout(90, 0);
  if (const httplib::Result result = redirect.Get(callback.pathAndQuery.c_str())) {
    visit.pageStatus = result->status;
    visit.pageBody = result->body;
  }
  if (speculative >= 0) ::close(speculative);
  return visit;
}

std::function<void(const std::string&)> ScriptedBrowser::opener() {
  return [this](const std::string& url) {
    std::lock_guard<std::mutex> guard(lock_);
    opened_.push_back(url);
    // The task copies `url`, since the caller's reference may be gone before the thread runs. A
    // second opening replaces the first visit, after waiting for it to finish.
    visit_ = std::async(std::launch::async, [url] { return visit(url); });
  };
}

std::optional<BrowserVisit> ScriptedBrowser::result() {
  std::optional<std::future<BrowserVisit>> pending;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Moving from an optional leaves it engaged, hence the reset: a second call then returns
    // nothing. The wait happens outside the lock, so `openedURLs()` is not held up.
    pending = std::move(visit_);
    visit_.reset();
  }
  if (!pending) return std::nullopt;
  return pending->get();
}

std::vector<std::string> ScriptedBrowser::openedURLs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return opened_;
}

std::map<std::string, std::string> decodedQuery(const std::string& url) {
  std::map<std::string, std::string> items;
  const size_t question = url.find('?');
  if (question == std::string::npos) return items;
  httplib::Params params;
  httplib::detail::parse_query_text(url.substr(question + 1), params);
  for (const auto& [name, value] : params) items[name] = value;
  return items;
}

// Empty items are kept: "?a=1&" yields "a=1" and "", because `start` reaches 4, the query's size,
// and the loop runs once more.
std::vector<std::string> rawQueryItems(const std::string& url) {
  std::vector<std::string> items;
  const size_t question = url.find('?');
  if (question == std::string::npos) return items;
  std::string query = url.substr(question + 1);
  size_t start = 0;
  while (start <= query.size()) {
    const size_t amp = query.find('&', start);
    items.push_back(query.substr(start, amp - start));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return items;
}

}  // namespace tw::testing
