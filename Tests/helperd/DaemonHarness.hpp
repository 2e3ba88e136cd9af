// Running the built daemon in tests: a process on a scratch socket with its
// log in a file, connections that speak its line protocol, and a test user
// to be a peer that is not root.
//
// The daemon's path comes from the build (TW_HELPERD_PATH), unless a launch
// names a copy.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/OtherUser.hpp"
#include "Support/TestPeer.hpp"
#include "Support/WaitLimit.hpp"

namespace tw::testing {

struct DaemonLaunch {
  std::string program = TW_HELPERD_PATH;
  std::vector<std::string> arguments;  // after the program path
  std::string socketPath;              // TARNWICK_HELPER_SOCKET
  std::optional<std::string> snapshotPath;  // TARNWICK_HELPER_SNAPSHOT
  std::optional<std::string> holdAt;        // TARNWICK_HELPER_HOLD: a scan's step
  std::optional<TestUser> runAs;            // else the test's own user
  std::optional<rlim_t> fileSizeLimit;      // RLIMIT_FSIZE, SIGXFSZ ignored
};

class DaemonProcess final {
 public:
  // Starts the daemon with standard error going to `logPath`; does not
  // wait for it to listen (see waitForLog).
  DaemonProcess(const DaemonLaunch& launch, const std::string& logPath);
  ~DaemonProcess();  // kills it when it still runs
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // True once the log holds `text`; false after `limit` or when the
  // process has ended without writing it.
  bool waitForLog(const std::string& text, std::chrono::milliseconds limit = kWaitLimit);
  bool listening() { return waitForLog("helperd: listening on "); }
  pid_t pid() const { return pid_; }
  std::string log() const;
  // The log's lines after the start line.
  std::vector<std::string> logLinesAfterStart() const;
  // The exit status once the process has ended, waiting at most `limit`;
  // -1 when it ended by a signal.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  // True once the process has stopped itself where its launch's holdAt
  // said; false after `limit` or when it ended.
  bool waitUntilHeld(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Lets a held process go on.
  void resume();

 private:
  pid_t pid_ = -1;
  std::string logPath_;
  std::optional<int> status_;
};

// One client connection, speaking the daemon's protocol by hand.
class DaemonConnection final {
 public:
  // Connects, retrying while the daemon may still be starting; check
  // connected().
  explicit DaemonConnection(const std::string& socketPath);
  ~DaemonConnection();
  DaemonConnection(const DaemonConnection&) = delete;
  DaemonConnection& operator=(const DaemonConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool sendRaw(const std::string& bytes);
  bool send(const nlohmann::json& request) { return sendRaw(request.dump() + "\n"); }
  // The next line without its line feed; nothing at the end of the stream
  // or after `limit`.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Every line until the daemon closes, each parsed as JSON (a line that
  // does not parse becomes a string value holding it).
  std::vector<nlohmann::json> readUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(120));
  // True when the daemon closed the connection (or reset it, having left
  // bytes unread) within `limit` without sending anything more.
  bool closedWithoutReply(std::chrono::milliseconds limit = kWaitLimit);
  // Ends the stream towards the daemon; replies can still be read.
  void shutdownWrite();
  void close();

 private:
  int fd_ = -1;
  std::string buffer_;
};

// The daemon's lines of one scan, sent by a peer of `uid`/`gid` in a child
// process (see runAs in Support/OtherUser), as JSON text, one a line.
std::vector<nlohmann::json> scanAs(uid_t uid, gid_t gid, const std::string& socketPath, const std::string& root);

}  // namespace tw::testing
