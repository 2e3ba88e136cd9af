/*
 * Carries JSON lines over a socket, with a deadline on each line in either direction. Reading and
 * writing both take what the socket offers and fall back on waitUntil, which measures the time
 * left against a fixed point, so interruptions and partial transfers do not extend it. A failed
 * write sets a flag that stops later writes; reading neither sets nor checks it.
 */
#include "helperd/RequestChannel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tw::helperd {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes; true when
// ready (a hang-up counts: the next call reports it).
bool waitUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    struct pollfd entry {fd, events, 0};
    // The cap keeps the value within poll's int; a longer wait goes round the loop again.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::optional<nlohmann::json> RequestChannel::readRequest() {
  const auto deadline = Clock::now() + receiveLimit;
  std::string line;
  for (;;) {
    if (!waitUntil(fd_, POLLIN, deadline)) return std::nullopt;
    char byte = 0;
    const ssize_t got = ::read(fd_, &byte, 1);
    // EAGAIN means the byte was not there after all, so the wait resumes under the same deadline.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got != 1) return std::nullopt;
    if (byte == '\n') break;
    line.push_back(byte);
    // The rest of an overlong line stays in the socket, and the next call would read it as a new
    // request.
    if (line.size() >= maxLineBytes) break;
  }
  if (line.empty()) return std::nullopt;
  nlohmann::json request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return std::nullopt;  // also what did not parse
  return request;
}

bool RequestChannel::peerHungUp() const noexcept {
  // No events asked for: a hang-up and an error are reported regardless.
  struct pollfd entry {fd_, 0, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}

bool RequestChannel::send(const nlohmann::json& message) {
  std::string text;
  try {
    text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return false;
  }
  return sendEncoded(text);
}

bool RequestChannel::sendEncoded(const std::string& object) {
  std::string line;
  line.reserve(object.size() + 1);
  line.append(object).push_back('\n');
  return writeAll(line);
}

bool RequestChannel::writeAll(const std::string& bytes) {
  if (gone_) return false;
  const auto deadline = Clock::now() + sendLimit_;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which would
    // by default end the process. MSG_DONTWAIT leaves the waiting to waitUntil.
    const ssize_t put = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) {
      sent += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN && waitUntil(fd_, POLLOUT, deadline)) continue;
    // Part of the line may already be out, so a later line would be joined to a broken one.
    gone_ = true;
    return false;
  }
  return true;
}

}  // namespace tw::helperd
