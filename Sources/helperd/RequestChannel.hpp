// One accepted connection, as the daemon reads requests from it and writes
// replies to it: one compact JSON object per line.
//
// Reading takes one byte per call and never reads past the line feed, so
// nothing is buffered between requests. A line ends at its line feed
// (dropped) or after its 65,536th byte (the bytes so far are the line). A
// request is nothing when the stream ends or fails before the line is
// complete, when the whole line has not arrived within receiveLimit of the
// read's start (a peer that trickles bytes is cut off as one that sends
// none), when the line is empty, or when it is not a JSON object.
//
// Writing: each line must go out within the send limit (the setting
// --peer-timeout). A peer that does not take it in time, or has closed
// its end, counts as gone: that write and every later one fail at once,
// so a peer that stops reading costs the daemon one send limit, not one
// per line. Text that is not UTF-8 goes out as U+FFFD.
//
// The channel does not own the descriptor.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace tw::helperd {

class RequestChannel final {
 public:
  static constexpr size_t maxLineBytes = 65536;
  static constexpr std::chrono::milliseconds receiveLimit{30000};

  RequestChannel(int fd, std::chrono::milliseconds sendLimit) noexcept : fd_(fd), sendLimit_(sendLimit) {}

  std::optional<nlohmann::json> readRequest();

  // Sends the object's compact text and a line feed; false when the peer
  // is gone.
  bool send(const nlohmann::json& message);
  // Sends text that is already one compact JSON object.
  bool sendEncoded(const std::string& object);

  bool peerGone() const noexcept { return gone_; }
  // True when the peer has closed the connection (a hang-up: both ways
  // shut, or an error on it), asked without waiting; a peer that has only
  // stopped sending still listens. Safe on any thread.
  bool peerHungUp() const noexcept;

 private:
  bool writeAll(const std::string& bytes);

  const int fd_;
  const std::chrono::milliseconds sendLimit_;
  bool gone_ = false;
};

}  // namespace tw::helperd
