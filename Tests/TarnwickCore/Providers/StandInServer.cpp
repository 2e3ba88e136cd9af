/*
 * Runs loopback endpoints on background threads, so that a test can script answers or withhold
 * them. StandInServer appends each POST to a list under a mutex before its handler answers, and
 * the test thread takes copies of that list. SilentListener polls its sockets in its own loop,
 * gathers the incoming bytes in one string and signals the condition variable on which
 * awaitRequest sleeps. Both constructors bind first and start the thread last, so the port is
 * settled before any caller can ask for the origin.
 */
#include "StandInServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tw::testing {

std::string RecordedRequest::header(const std::string& name) const {
  // An absent header and one sent with an empty value both come back as an empty string.
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

StandInServer::StandInServer(Handler handler) {
  server_.Post(".*",
               [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
                 {
                   // The inner scope releases the mutex before the handler runs, so a slow handler
                   // does not block requests() and one that calls it does not deadlock.
                   std::lock_guard<std::mutex> guard(lock_);
                   requests_.push_back(RecordedRequest{request.method, request.target, request.body, request.headers});
                 }
                 handler(request, response);
               });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stand-in server cannot bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

StandInServer::~StandInServer() {
  server_.stop();
  thread_.join();
}

std::vector<RecordedRequest> StandInServer::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

void streamChunks(httplib::Response& response, int status, const std::string& contentType, std::vector<Chunk> chunks) {
  response.status = status;
  // The position lives on the heap because the lambda is not mutable and may be copied; all copies
  // then advance the same counter.
  auto next = std::make_shared<size_t>(0);
  response.set_chunked_content_provider(contentType,
                                        [chunks = std::move(chunks), next](size_t, httplib::DataSink& sink) {
                                          // Each call sends one chunk, so two chunks take three
                                          // calls, the last of which only ends the body.
                                          if (*next == chunks.size()) {
                                            sink.done();
                                            return true;
                                          }
                                          const Chunk& chunk = chunks[(*next)++];
                                          std::this_thread::sleep_for(chunk.delay);
                                          return sink.write(chunk.bytes.data(), chunk.bytes.size());
                                        });
}

int refusedLoopbackPort() {
  // Port 0 in the zeroed address makes the kernel choose a free port; the socket never listens and
  // is closed once the number is read.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

SilentListener::SilentListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wakeup_, O_CLOEXEC) != 0) {
    throw std::runtime_error("silent listener cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

SilentListener::~SilentListener() {
  // The byte ends a pending poll at once instead of after its one-second timeout. The descriptors
  // are closed only after the join, because run() uses them until then.
  const char stop = 1;
  (void)!::write(wakeup_[1], &stop, 1);
  thread_.join();
  ::close(listener_);
  ::close(wakeup_[0]);
  ::close(wakeup_[1]);
}

void SilentListener::run() {
  std::vector<int> connections;
  for (;;) {
    // Rebuilt each round with the pipe and the listener in slots 0 and 1, so clients start at
    // index 2. A client accepted below is first polled in the next round.
    std::vector<pollfd> watched{{wakeup_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const int fd : connections) watched.push_back({fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), 1000) < 0) continue;
    if (watched[0].revents) break;
    if (watched[1].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections.push_back(fd);
    }
    // Walks the snapshot rather than connections, so erasing a closed client does not disturb the
    // indexes.
    for (size_t i = 2; i < watched.size(); ++i) {
      if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(watched[i].fd, buffer, sizeof buffer);
      if (n <= 0) {  // the client gave up
        ::close(watched[i].fd);
        std::erase(connections, watched[i].fd);
        continue;
      }
      std::lock_guard<std::mutex> guard(lock_);
      received_.append(buffer, static_cast<size_t>(n));
      changed_.notify_all();
    }
  }
  for (const int fd : connections) ::close(fd);
}

std::optional<std::string> SilentListener::awaitRequest(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  const auto complete = [this] {
    const size_t headEnd = received_.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    const size_t field = received_.find("Content-Length: ");
    // The field name with its colon and space is 16 characters. A missing field gives npos, which
    // is never below headEnd, so the length is 0. With the head end at 34 and a length of 5, the
    // request is complete at 34 + 4 + 5 = 43 bytes.
    const size_t length = field < headEnd ? std::strtoul(received_.c_str() + field + 16, nullptr, 10) : 0;
    return received_.size() >= headEnd + 4 + length;
  };
  // The condition is tested before any waiting, so a request that is already in returns at once;
  // the bytes are kept, and a later call sees them again.
  if (!changed_.wait_for(guard, timeout, complete)) return std::nullopt;
  return received_;
}

}  // namespace tw::testing
