// The small HTTP server on the loopback address that receives the browser
// when an authorization server sends it back after an account sign-in.
//
// Calling order: bind() a listener; build the redirect address from its
// port and open the browser; awaitCallback(); read the returned target;
// exchange the code and store the tokens; then answer() the browser with
// the outcome. The browser is told "signed in" only once that is true.
// The listener is closed when its owner lets go of it (or by close()).
//
// bind(ports) tries the ports in order: an IPv4 stream socket with
// SO_REUSEADDR on 127.0.0.1, listening. A port outside 0...65535 is passed
// over; port 0 takes any free port (port() tells which). When none can be
// bound it throws LoopbackAuthError portUnavailable, and every socket made
// on the way is closed.
//
// awaitCallback serves connections until a GET request for `callbackPath`
// arrives, and hands that request's target (path and query, escapes
// intact) back with its connection still open. Meanwhile:
//   - a connection that sends nothing and closes, or stays silent for 10 s
//     (a browser's speculative connection), is dropped without a word;
//   - a GET for another path (the site icon) is answered 404 and closed;
//   - a request that is no GET with a target (another method, one piece,
//     a request line that is not UTF-8) gets the failure page and ends the
//     wait with malformedCallback.
// A request is read until its blank line, until the peer closes, after 10 s
// without data, or once 64 KiB are in; only its first line is decoded, so a
// cut inside a later multi-byte character does not matter. Several
// connections are served side by side, at most 16 at a time.
// The whole wait is bounded by `timeout` seconds, of which only whole
// seconds count (2.9 waits 2; below 1 ends at once); negative or NaN counts
// as 0. It throws LoopbackAuthError timeout when that runs out, cancelled
// when `stop` is requested, and malformedCallback when accepting fails or
// the listener is closed meanwhile.
//
// LoopbackCallback::answer(ok) writes the success page (ok) or the failure
// page once and closes the connection; a callback destroyed unanswered
// answers with the failure page. The page is "<html><body>", the message,
// "</body></html>" (the message is not escaped), status 200 either way,
// with Content-Type "text/html; charset=utf-8", a Content-Length in bytes
// and "Connection: close". Writes never raise SIGPIPE; a peer that stops
// reading for 10 s is given up; write errors are ignored.
//
// LoopbackListener::close() may be called from any thread, any number of
// times: the first call wakes a thread waiting in awaitCallback (which then
// fails with malformedCallback) and the socket is released only after that
// thread has let go of it, so its descriptor number is never reused under
// a waiting thread. One awaitCallback per listener at a time.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class LoopbackAuthError final : public std::exception {
 public:
  enum class Kind { portUnavailable, timeout, malformedCallback, cancelled };

  explicit LoopbackAuthError(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // The case name: "portUnavailable", "timeout", ...
  const char* what() const noexcept override;

  friend bool operator==(const LoopbackAuthError& a, const LoopbackAuthError& b) noexcept { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

class LoopbackListener final {
 public:
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const noexcept { return port_; }
  void close() noexcept;

 private:
  friend class LoopbackAuthServer;
  LoopbackListener(int fd, int wake, int port) noexcept : fd_(fd), wake_(wake), port_(port) {}
  bool enter() noexcept;  // false when already closed
  void leave() noexcept;
  bool isClosed() noexcept;
  void release() noexcept;

  const int fd_;
  const int wake_;  // eventfd that interrupts a waiting awaitCallback
  const int port_;
  std::mutex lock_;
  bool closed_ = false;
  bool inUse_ = false;
};

struct LoopbackPages {
  std::string successMessage;
  std::string failureMessage;
};

class LoopbackCallback final {
 public:
  LoopbackCallback(LoopbackCallback&& other) noexcept;
  LoopbackCallback& operator=(LoopbackCallback&&) = delete;
  LoopbackCallback(const LoopbackCallback&) = delete;
  ~LoopbackCallback();

  const std::string& target() const noexcept { return target_; }
  void answer(bool ok) noexcept;

 private:
  friend class LoopbackAuthServer;
  LoopbackCallback(int fd, std::string target, LoopbackPages pages) noexcept
      : fd_(fd), target_(std::move(target)), pages_(std::move(pages)) {}

  int fd_;
  std::string target_;
  LoopbackPages pages_;
};

class LoopbackAuthServer final {
 public:
  LoopbackAuthServer() = delete;

  static std::unique_ptr<LoopbackListener> bind(const std::vector<int>& ports);
  static LoopbackCallback awaitCallback(LoopbackListener& listener, double timeout, std::string_view callbackPath,
                                        LoopbackPages pages, std::stop_token stop = {});

  // The reply bytes of a page.
  static std::string httpResponse(bool ok, std::string_view successMessage, std::string_view failureMessage);
  // The target of a request's first line when it is "GET <target> ..."
  // (runs of spaces separate), else absent.
  static std::optional<std::string> requestTarget(std::string_view requestBytes);
};

}  // namespace tw
