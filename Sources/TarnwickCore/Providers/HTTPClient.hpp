// HTTP POST for the model clients, over libcurl.
//
// HTTPClient::start() sends one request and hands back an HTTPTransfer that
// the calling thread drives: awaitHead() waits for the response headers
// (optionally no longer than a deadline, the hook of the signs-of-life
// race), then readLine() yields the body line by line as it arrives (for
// server-sent events) or readToEnd() takes it whole. send() is start,
// awaitHead and readToEnd in one. Nothing is read in the background: bytes
// arrive only while the owner waits in one of these calls.
//
// HTTPRequest::idleTimeout bounds how long the connection may sit idle (no
// byte connected, sent or received) before the transfer fails with
// HTTPTransportError::Kind::timedOut; a slow but live stream is never cut.
// Cancellation: a stop request on the token given to start() wakes the
// waiting owner at once, from any thread, and the transfer fails with
// Kind::cancelled. Destroying a transfer abandons it.
//
// Only http and https are spoken; redirects are not followed, so headers
// that carry a key never reach a host other than the one configured. A
// header value holding a line break is refused (Kind::failed) rather than
// sent. The status is the one of the final response (interim 1xx answers
// are skipped), 0 when no HTTP status line was received.
//
// An HTTPClient holds no per-request state and may be shared by any number
// of threads; each HTTPTransfer belongs to one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct HTTPRequest {
  std::string url;
  HTTPHeaders headers;  // sent in this order
  std::string body;     // sent as the POST body
  std::chrono::seconds idleTimeout{60};
};

struct HTTPHead {
  int status = 0;
  HTTPHeaders headers;  // in arrival order, names as sent

  // The first header of that name, compared without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HTTPResponse {
  HTTPHead head;
  std::string body;
};

// The platform's own failure of a request: nothing the model service said.
class HTTPTransportError final : public std::runtime_error {
 public:
  enum class Kind { failed, timedOut, cancelled };

  HTTPTransportError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class HTTPTransfer final {
 public:
  ~HTTPTransfer();
  HTTPTransfer(const HTTPTransfer&) = delete;
  HTTPTransfer& operator=(const HTTPTransfer&) = delete;

  // True once the response head is in; false when `deadline` came first (the
  // transfer stays open). Throws HTTPTransportError when the request fails
  // or is cancelled before its head arrives.
  bool awaitHead(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // The response head; valid after awaitHead() returned true.
  const HTTPHead& head() const noexcept;

  // The next body line without its terminator ("\n" or "\r\n"); a last line
  // without terminator is returned too; absent at the end of the body.
  // Throws HTTPTransportError when the transfer fails after the lines
  // received so far.
  std::optional<std::string> readLine();
  // The rest of the body.
  std::string readToEnd();

 private:
  friend class HTTPClient;
  struct State;
  explicit HTTPTransfer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// True when `url` parses as an absolute http or https URL with a host: the
// only URLs a transfer will attempt.
bool isHTTPURL(const std::string& url);

// HTTP through libcurl, which is opened by the first transfer (or URL
// check), not when the program starts; a library that cannot be loaded
// fails that transfer with HTTPTransportError.
class HTTPClient final {
 public:
  HTTPClient();

  std::unique_ptr<HTTPTransfer> start(const HTTPRequest& request, std::stop_token stop = {}) const;
  HTTPResponse send(const HTTPRequest& request, std::stop_token stop = {}) const;
};

}  // namespace tw
