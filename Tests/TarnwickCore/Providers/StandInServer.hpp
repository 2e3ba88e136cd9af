// Stand-ins for the model services, on loopback, scripted per test.
//
// StandInServer answers every POST with the test's handler (cpp-httplib) and
// records what it received. streamChunks() makes a response whose body is
// sent piece by piece, each piece after its delay, for streamed answers and
// slow bodies. SilentListener accepts connections, reads what the client
// sends and never answers a byte: the endpoint that swallows a request.
// Both stop and join their threads at destruction.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // the request target as sent, percent-escapes intact
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const;
};

class StandInServer final {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit StandInServer(Handler handler);
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<RecordedRequest> requests_;
};

struct Chunk {
  std::chrono::milliseconds delay{0};
  std::string bytes;
};

// A status-200-like body sent chunk by chunk; `status` and `contentType` as
// given.
void streamChunks(httplib::Response& response, int status, const std::string& contentType, std::vector<Chunk> chunks);

// A loopback port on which nothing listens: connecting is refused at once.
int refusedLoopbackPort();

class SilentListener final {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The raw bytes of the first request, once its head and Content-Length body
  // are in; absent when they do not arrive within `timeout`.
  std::optional<std::string> awaitRequest(std::chrono::milliseconds timeout);

 private:
  void run();

  int listener_ = -1;
  int wakeup_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string received_;
};

}  // namespace tw::testing
