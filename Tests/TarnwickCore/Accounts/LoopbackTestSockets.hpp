// Raw loopback sockets for the redirect-server tests: a client that sends
// exactly the bytes given, a port held busy by another listener, a port
// that was free a moment ago.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "Support/WaitLimit.hpp"

namespace tw::testing {

class RawClient final {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(std::string_view bytes);
  void finishSending();  // shutdown(SHUT_WR)
  // Everything until the server closes (or `limit` passes).
  std::string readToEnd(std::chrono::milliseconds limit = kWaitLimit);
  // True when a byte (or the end) can be read within `wait`.
  bool readable(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

class BusyPort final {
 public:
  BusyPort();
  ~BusyPort();
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

int freeLoopbackPort();
// True when a listener can be bound on the port right now.
bool portIsFree(int port);

}  // namespace tw::testing
