#include "TarnwickCore/Accounts/LoopbackAuthServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include "TarnwickCore/Accounts/AuthorizationCallback.hpp"
#include "TarnwickCore/Accounts/OAuthEncoding.hpp"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 4096;
constexpr size_t kRequestLimit = 65536;
constexpr auto kPeerIdleLimit = std::chrono::seconds(10);
constexpr auto kWriteLimit = std::chrono::seconds(10);
constexpr size_t kPeerLimit = 16;
// Enough for a browser's speculative connections arriving together.
constexpr int kBacklog = 8;
// Far beyond any sign-in, and far from overflowing the clock.
constexpr double kLongestWait = 1e9;

// The Content-Length is written by hand and must match the body: "Not Found" is 9 bytes.
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
    "Connection: close\r\n\r\nNot Found";

void closeQuietly(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

// Best effort within kWriteLimit; never raises SIGPIPE at a peer that left.
void sendAll(int fd, std::string_view bytes) noexcept {
  // The deadline is set once for the whole reply, so partial progress does not extend it. It is
  // looked at only when the socket buffer is full.
  const auto deadline = Clock::now() + kWriteLimit;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      pollfd watched{fd, POLLOUT, 0};
      if (::poll(&watched, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
      continue;
    }
    return;
  }
}

// Takes ownership of fd. Shutting down the write side first tells the peer that the reply is
// complete.
void finishConnection(int fd, std::string_view reply) noexcept {
  sendAll(fd, reply);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

std::chrono::seconds wholeSeconds(double timeout) noexcept {
  // The negated comparison also catches NaN, which timeout <= 0 would let through to the integer
  // cast, where the conversion is undefined. The cap is applied before the cast for the same
  // reason.
  if (!(timeout > 0)) return std::chrono::seconds(0);
  return std::chrono::seconds(static_cast<int64_t>(std::min(timeout, kLongestWait)));
}

// Does not own its descriptor: the vector moves and erases these freely, and closing is left to
// PeerSet or to the code that took the peer out.
struct Peer {
  int fd = -1;
  std::string bytes;
  Clock::time_point idleDeadline;
  bool complete = false;
};

// The limit is tested after a whole chunk is appended, so the buffer can pass it: 65535 bytes held
// plus a read of 4096 gives at most 69631.
bool requestIsComplete(const std::string& bytes) {
  return bytes.size() >= kRequestLimit || bytes.find("\r\n\r\n") != std::string::npos;
}

// Reads what the peer has sent so far; marks it complete at its blank line,
// at the limit, at its end or on an error.
void readAvailable(Peer& peer) {
  char buffer[kReadChunk];
  while (!peer.complete) {
    const ssize_t got = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of stream and errors both only mark the peer complete. The bytes already received stay,
    // and awaitCallback still tries to parse them.
    if (got <= 0) {
      peer.complete = true;
      return;
    }
    peer.bytes.append(buffer, static_cast<size_t>(got));
    peer.idleDeadline = Clock::now() + kPeerIdleLimit;
    if (requestIsComplete(peer.bytes)) peer.complete = true;
  }
}

// Closes every connection still held when the wait ends, however it ends.
struct PeerSet {
  std::vector<Peer> peers;
  ~PeerSet() {
    for (const Peer& peer : peers) closeQuietly(peer.fd);
  }
};

}  // namespace

const char* LoopbackAuthError::what() const noexcept {
  switch (kind_) {
    case Kind::portUnavailable:
      return "portUnavailable";
    case Kind::timeout:
      return "timeout";
    case Kind::malformedCallback:
      return "malformedCallback";
    case Kind::cancelled:
      return "cancelled";
  }
  return "malformedCallback";
}

// No awaitCallback may still be running here: close() would leave the release to leave(), which
// would then touch a destroyed listener.
LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_) return;
  closed_ = true;
  if (!inUse_) {
    release();
    return;
  }
  // Closing alone would not wake a thread in poll or accept on Linux, and
  // the number could be handed to another open meanwhile: wake the waiter
  // and let it release the socket when it leaves.
  ::shutdown(fd_, SHUT_RDWR);
  // The eventfd keeps its count until it is read, so a close() that lands just before the waiter
  // enters poll still ends that poll at once.
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

// Also refuses a second waiter while one is inside; awaitCallback reports either refusal as
// malformedCallback.
bool LoopbackListener::enter() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_ || inUse_) return false;
  inUse_ = true;
  return true;
}

void LoopbackListener::leave() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  inUse_ = false;
  if (closed_) release();
}

bool LoopbackListener::isClosed() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}

// Must run with lock_ held and only once, since the descriptors are const and keep their numbers
// after closing. That holds because close() acts on its first call alone, and enter() refuses a
// closed listener, so leave() cannot come round again.
void LoopbackListener::release() noexcept {
  closeQuietly(fd_);
  closeQuietly(wake_);
}

// The source is left with -1, which makes the answer(false) in its destructor do nothing.
LoopbackCallback::LoopbackCallback(LoopbackCallback&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), target_(std::move(other.target_)), pages_(std::move(other.pages_)) {}

LoopbackCallback::~LoopbackCallback() { answer(false); }

void LoopbackCallback::answer(bool ok) noexcept {
  if (fd_ < 0) return;
  // The descriptor is given up before anything is written, so a later answer() or the destructor
  // finds -1. Only building the page can throw, before finishConnection takes the descriptor, so
  // it is closed once on either path.
  const int fd = std::exchange(fd_, -1);
  try {
    finishConnection(fd, LoopbackAuthServer::httpResponse(ok, pages_.successMessage, pages_.failureMessage));
  } catch (...) {
    ::close(fd);  // no memory for the page: the browser sees the connection end
  }
}

std::unique_ptr<LoopbackListener> LoopbackAuthServer::bind(const std::vector<int>& ports) {
  for (const int port : ports) {
    if (port < 0 || port > 65535) continue;
    // The accept loop in awaitCallback drains the queue until EAGAIN, so a blocking listener would
    // hang it there.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // getsockname overwrites address with what was really bound, so for a requested port 0 the
    // listener is given the number the system chose.
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, kBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(fd);
      continue;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      ::close(fd);
      continue;
    }
    return std::unique_ptr<LoopbackListener>(new LoopbackListener(fd, wake, ntohs(address.sin_port)));
  }
  throw LoopbackAuthError(LoopbackAuthError::Kind::portUnavailable);
}

LoopbackCallback LoopbackAuthServer::awaitCallback(LoopbackListener& listener, double timeout,
                                                   std::string_view callbackPath, LoopbackPages pages,
                                                   std::stop_token stop) {
  using Kind = LoopbackAuthError::Kind;
  if (!listener.enter()) throw LoopbackAuthError(Kind::malformedCallback);
  // Declared before onStop and so destroyed after it: the stop callback is gone before leave() can
  // close the eventfd it writes to.
  struct Leave {
    LoopbackListener& listener;
    ~Leave() { listener.leave(); }
  } leave{listener};
  const int wake = listener.wake_;
  std::stop_callback onStop(stop, [wake] {
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });

  const auto deadline = Clock::now() + wholeSeconds(timeout);
  PeerSet open;
  std::vector<Peer>& peers = open.peers;
  for (;;) {
    // Settle the connections that have said all they will say.
    for (size_t i = 0; i < peers.size();) {
      Peer& peer = peers[i];
      // A peer that falls silent midway is parsed as it stands: "GET /cb" without a line end still
      // yields the target "/cb".
      if (!peer.complete && Clock::now() >= peer.idleDeadline) peer.complete = true;
      if (!peer.complete) {
        ++i;
        continue;
      }
      // The descriptor and bytes are taken out first because erase invalidates the peer reference.
      // From here PeerSet no longer closes this descriptor, so each path below must close it or
      // pass it on. The index stays put, as the next peer moves into this slot.
      const int fd = peer.fd;
      const std::string bytes = std::move(peer.bytes);
      peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
      if (bytes.empty()) {
        ::close(fd);
        continue;
      }
      std::optional<std::string> target = requestTarget(bytes);
      if (!target) {
        finishConnection(fd, httpResponse(false, pages.successMessage, pages.failureMessage));
        throw LoopbackAuthError(Kind::malformedCallback);
      }
      // The tw:: qualifier is needed because the parameter callbackPath hides the function of that
      // name.
      if (tw::callbackPath(*target) != callbackPath) {
        finishConnection(fd, kNotFound);
        continue;
      }
      return LoopbackCallback(fd, std::move(*target), std::move(pages));
    }

    // These checks follow the settling loop, so a callback already read wins over a stop or
    // timeout at the same moment. With a timeout of 0 the first pass ends here without accepting
    // anything.
    if (stop.stop_requested()) throw LoopbackAuthError(Kind::cancelled);
    if (listener.isClosed()) throw LoopbackAuthError(Kind::malformedCallback);
    const auto now = Clock::now();
    if (now >= deadline) throw LoopbackAuthError(Kind::timeout);

    auto wakeAt = deadline;
    // Slot 0 is the listener, slot 1 the eventfd, and peer k sits in slot k + 2; the handling
    // below relies on this layout.
    std::vector<pollfd> watched{{listener.fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    for (const Peer& peer : peers) {
      watched.push_back({peer.fd, POLLIN, 0});
      wakeAt = std::min(wakeAt, peer.idleDeadline);
    }
    // Rounded up so that poll does not return just short of the deadline and spin: 0.4 ms left
    // becomes 1 ms, not 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(std::max<int64_t>(wait, 0)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw LoopbackAuthError(Kind::malformedCallback);
    }
    if (watched[1].revents != 0) {
      // Reading resets the counter; otherwise each later poll would return at once. The reason for
      // the wake is found by the checks at the top of the loop.
      uint64_t count = 0;
      (void)!::read(wake, &count, sizeof count);
    }
    // Peers are read before new ones are accepted, while watched and peers still line up.
    for (size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents != 0) readAvailable(peers[i - 2]);
    }
    if (watched[0].revents != 0) {
      for (;;) {
        const int fd = ::accept4(listener.fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          // A listener shut down by close() is noticed at the top.
          if (listener.isClosed()) break;
          throw LoopbackAuthError(Kind::malformedCallback);
        }
        // Surplus connections are accepted and closed, not left in the queue, where they would
        // keep the listener readable and turn poll into a busy loop.
        if (peers.size() >= kPeerLimit) {
          ::close(fd);
          continue;
        }
        peers.push_back(Peer{fd, {}, Clock::now() + kPeerIdleLimit, false});
        readAvailable(peers.back());
      }
    }
  }
}

std::string LoopbackAuthServer::httpResponse(bool ok, std::string_view successMessage,
                                             std::string_view failureMessage) {
  std::string body = "<html><body>";
  body += ok ? successMessage : failureMessage;
  body += "</body></html>";
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  reply += std::to_string(body.size());
  reply += "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

std::optional<std::string> LoopbackAuthServer::requestTarget(std::string_view requestBytes) {
  const std::string_view line = requestBytes.substr(0, requestBytes.find("\r\n"));
  if (!OAuthEncoding::isValidUTF8(line)) return std::nullopt;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Empty pieces are dropped, so "GET  /cb?code=1 HTTP/1.1" gives "GET", "/cb?code=1" and
  // "HTTP/1.1". The bound includes line.size() so that a line ending in a space finishes through
  // the break.
  while (start <= line.size()) {
    const size_t blank = line.find(' ', start);
    const size_t end = blank == std::string_view::npos ? line.size() : blank;
    if (end > start) pieces.push_back(line.substr(start, end - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  if (pieces.size() < 2 || pieces[0] != "GET") return std::nullopt;
  return std::string(pieces[1]);
}

}  // namespace tw
