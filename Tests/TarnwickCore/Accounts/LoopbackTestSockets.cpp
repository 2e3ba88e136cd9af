/*
 * Supplies the plain IPv4 loopback sockets that the server tests use as browsers and rival
 * listeners. Everything that needs a port goes through listenOn, which binds, listens and reads
 * the port back; the callers differ in whether they keep the socket or close it at once. Each
 * object owns one descriptor and closes it on destruction.
 */
#include "LoopbackTestSockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tw::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on `port` (0: any); its port through `bound`.
int listenOn(int port, int& bound) {
  // If no socket can be made, fd is -1, bind fails on it and the same exit returns -1.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(port);
  socklen_t length = sizeof address;
  // The order counts: getsockname overwrites the address with the one really bound, so a request
  // for port 0 yields the kernel's choice below.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  bound = ntohs(address.sin_port);
  return fd;
}

}  // namespace

RawClient::RawClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  // The connection succeeds once the kernel has queued it; the server need not have accepted it
  // yet. A constructor that throws gets no destructor call, so the descriptor is closed here.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect to the loopback port");
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. If the server has closed, the rest
    // is dropped quietly, and MSG_NOSIGNAL keeps SIGPIPE from ending the test program.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// Only the sending side is closed: the server sees the end of the request while its reply can
// still be read.
void RawClient::finishSending() { ::shutdown(fd_, SHUT_WR); }

std::string RawClient::readToEnd(std::chrono::milliseconds limit) {
  std::string out;
  // The limit covers the whole read, not each piece. When it passes, the bytes received so far are
  // returned, just as they are at the end or on an error.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd watched{fd_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return out;
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return out;
    out.append(buffer, static_cast<size_t>(got));
  }
}

bool RawClient::readable(std::chrono::milliseconds wait) {
  // Polling takes nothing from the stream, so a later readToEnd still gets every byte.
  pollfd watched{fd_, POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(wait.count())) > 0;
}

BusyPort::BusyPort() {
  fd_ = listenOn(0, port_);
  if (fd_ < 0) throw std::runtime_error("cannot hold a loopback port");
}

BusyPort::~BusyPort() { ::close(fd_); }

int freeLoopbackPort() {
  int port = 0;
  const int fd = listenOn(0, port);
  if (fd < 0) throw std::runtime_error("no free loopback port");
  ::close(fd);
  return port;
}

bool portIsFree(int port) {
  int bound = 0;
  const int fd = listenOn(port, bound);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace tw::testing
