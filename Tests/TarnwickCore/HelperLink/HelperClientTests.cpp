#include "TarnwickCore/HelperLink/HelperClient.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include "Support/BlockedThread.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"

namespace tw {

// A failed scan's why, as a test's message shows it.
void PrintTo(const HelperClient::ScanFailure& failure, std::ostream* out) {
  *out << "{kind " << static_cast<int>(failure.kind) << ", \"" << failure.text.substr(0, 80) << "\"}";
}

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::ScratchDir;

int listenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool readable(int fd, int ms) {
  struct pollfd entry {fd, POLLIN, 0};
  return ::poll(&entry, 1, ms) > 0;
}

// The daemon's end of one connection, as a test scripts it.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  // The next request line, without its line feed; empty at the end.
  std::string readLine() {
    std::string line;
    char c = 0;
    while (readable(fd_, testing::kWaitLimitMs) && ::read(fd_, &c, 1) == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }
  void write(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t put = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return;
      sent += static_cast<size_t>(put);
    }
  }
  // True when the client closed its end within the time.
  bool seesClose(int ms) {
    char c = 0;
    return readable(fd_, ms) && ::read(fd_, &c, 1) == 0;
  }

 private:
  int fd_;
};

// A small daemon on a scratch socket: accepts connections one after the
// other on its own thread and runs `session` on each.
class TestDaemon {
 public:
  TestDaemon(std::string path, std::function<void(Peer&)> session)
      : path_(std::move(path)), listener_(listenAt(path_)), session_(std::move(session)) {
    thread_ = std::thread([this] {
      while (!stop_ && listener_ >= 0) {
        if (!readable(listener_, 50)) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        ++accepted_;
        Peer peer(fd);
        session_(peer);
        ::close(fd);
      }
    });
  }
  ~TestDaemon() {
    stop_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  bool listening() const { return listener_ >= 0; }
  int accepted() const { return accepted_; }

 private:
  std::string path_;
  int listener_;
  std::function<void(Peer&)> session_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class HelperClientTest : public ::testing::Test {
 protected:
  HelperClientTest() {
    endpoint_.socketPath = dir_ / "helperd.sock";
    endpoint_.requiredPeerUid = ::geteuid();
    endpoint_.acceptedSnapshotPaths = {snapshotPath()};
    // The stand-in daemons answer on a thread of this process: on a busy
    // machine, later than the daemon's own limit expects.
    endpoint_.exchangeReceiveTimeout = testing::kWaitLimit;
  }
  std::string snapshotPath() const { return dir_ / "snapshot.sqlite"; }
  std::string handedOverPath() const { return HelperWire::handedOverPath(snapshotPath()); }

  // Runs one scan against a daemon that answers the request with `reply`;
  // `failure` (when given) learns why it gave nothing.
  std::optional<HelperClient::ScanDone> scanAgainst(const std::string& reply,
                                                    std::optional<HelperClient::ScanFailure>* failure = nullptr) {
    TestDaemon daemon(endpoint_.socketPath, [&](Peer& peer) {
      peer.readLine();
      peer.write(reply);
    });
    auto client = HelperClient::connect(endpoint_);
    if (!client) return std::nullopt;
    std::optional<HelperClient::ScanDone> done = client->scan("/r", nullptr, nullptr);
    if (failure) *failure = client->scanFailure();
    return done;
  }

  ScratchDir dir_;
  HelperEndpoint endpoint_;
};

TEST_F(HelperClientTest, ProbeAndExitReadOnlyABooleanOk) {
  struct Case {
    const char* reply;
    std::optional<int64_t> version;
    bool exited;
  };
  const Case cases[] = {
      {"{\"ok\":true,\"version\":10}\n", 10, true},
      {"{\"ok\":true,\"version\":9.7}\n", 9, true},
      {"{\"ok\":false,\"version\":10}\n", std::nullopt, false},
      {"{\"ok\":true}\n", std::nullopt, true},
      {"{\"ok\":1,\"version\":10}\n", std::nullopt, false},
      {"{\"ok\":true,\"version\":\"10\"}\n", std::nullopt, true},
      {"[true,10]\n", std::nullopt, false},
      {"not json\n", std::nullopt, false},
      {"{\"ok\":true,\"version\":10}", std::nullopt, false},  // no line feed before the close
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> requests;
    {
      TestDaemon daemon(endpoint_.socketPath, [&](Peer& peer) {
        requests.push_back(peer.readLine());
        peer.write(c.reply);
      });
      ASSERT_TRUE(daemon.listening());
      EXPECT_EQ(HelperClient::probeVersion(endpoint_), c.version) << c.reply;
      EXPECT_EQ(HelperClient::requestExit(endpoint_), c.exited) << c.reply;
    }
    EXPECT_EQ(requests, (std::vector<std::string>{R"({"cmd":"hello"})", R"({"cmd":"exit"})"}));
    ::unlink(endpoint_.socketPath.c_str());
  }
}

TEST_F(HelperClientTest, NothingListeningAndPathsThatDoNotFitFailAtOnce) {
  EXPECT_FALSE(HelperClient::connect(endpoint_));
  EXPECT_FALSE(HelperClient::probeVersion(endpoint_));
  EXPECT_FALSE(HelperClient::requestExit(endpoint_));

  // Linux would bind up to 107 bytes; the limit stays at 103 so that one
  // path works wherever the daemon runs.
  auto pathOf = [&](size_t bytes) {
    std::string path = dir_ / "";
    path.append(bytes - path.size(), 's');
    return path;
  };
  for (const size_t bytes : {103, 104, 107}) {
    endpoint_.socketPath = pathOf(bytes);
    TestDaemon daemon(endpoint_.socketPath, [](Peer& peer) {
      peer.readLine();
      peer.write("{\"ok\":true,\"version\":10}\n");
    });
    ASSERT_TRUE(daemon.listening()) << bytes;
    EXPECT_EQ(HelperClient::probeVersion(endpoint_), bytes < 104 ? std::optional<int64_t>(10) : std::nullopt)
        << bytes;
    EXPECT_EQ(daemon.accepted(), bytes < 104 ? 1 : 0) << "no connection is even tried";
  }
  endpoint_.socketPath = "";
  EXPECT_FALSE(HelperClient::connect(endpoint_)) << "an empty path names no file";
}

TEST_F(HelperClientTest, RepliesAreSplitAtLineFeedsHoweverTheyArrive) {
  std::string request;
  TestDaemon daemon(endpoint_.socketPath, [&](Peer& peer) {
    request = peer.readLine();
    peer.write("{\"p\":[1,");  // one object over two reads
    std::this_thread::sleep_for(50ms);
    peer.write("200,3]}\n\n\n");
    // Two objects and an empty line in one read.
    peer.write("{\"phase\":{\"name\":\"walkDone\",\"done\":1,\"total\":1,\"seconds\":2.5}}\n\n{\"p\":[4,500,6]}\n");
    peer.write("{\"p\":[1,2,3,4]}\n{\"p\":[1,\"2\",3]}\n{\"x\":1}\n");  // no progress lines
    peer.write("{\"phase\":{\"name\":\"somethingNew\"}}\n");              // ignored too
    peer.write("{\"phase\":{\"name\":\"snapshotFiles\",\"done\":5,\"total\":0}}\n");
    peer.write(json{{"done",
                     {{"path", "/r"},
                      {"snapshot", handedOverPath()},
                      {"errors", 3},
                      {"unreadable", {"/r/locked"}},
                      {"cancelled", false},
                      {"walkSeconds", 2.5}}}}
                   .dump() +
               "\n");
  });
  auto client = HelperClient::connect(endpoint_);
  ASSERT_TRUE(client);
  std::vector<ScanProgress> progress;
  std::vector<HelperScanPhase> phases;
  const auto done = client->scan(
      "/r", [&](const ScanProgress& p) { progress.push_back(p); },
      [&](const HelperScanPhase& p) { phases.push_back(p); });
  EXPECT_EQ(request, R"({"cmd":"scan","root":"/r"})");
  ASSERT_TRUE(done);
  EXPECT_EQ(progress, (std::vector<ScanProgress>{{1, 200, 3}, {4, 500, 6}}));
  EXPECT_EQ(phases, (std::vector<HelperScanPhase>{{HelperScanStage::walkDone, 1, 1, 2.5},
                                                  {HelperScanStage::snapshotFiles, 5, 1, std::nullopt}}));
  EXPECT_EQ(done->snapshotPath, handedOverPath());
  EXPECT_EQ(done->erroredDirs, (std::vector<ErroredDir>{{"/r/locked", 13}, {"", 13}, {"", 13}}));
  EXPECT_EQ(done->walkSeconds, 2.5);
  EXPECT_FALSE(done->snapshotSeconds);
}

// The daemon leaves its file beside this user's snapshot; the client puts
// it in place. A done line naming the snapshot itself would mean that the
// last map has already been replaced, unseen.
// Every other ending is a failed scan, which says why: the daemon's own
// words for an error line, else what the client saw.
TEST_F(HelperClientTest, OnlyADoneNamingTheFileHandedOverBesideThisUsersSnapshotIsAFinishedScan) {
  auto doneLine = [&](json body) { return json{{"done", std::move(body)}}.dump() + "\n"; };
  using Failure = HelperClient::ScanFailure;
  using Kind = Failure::Kind;
  struct Case {
    const char* label;
    std::string reply;
    std::optional<Failure> failure;  // none: a finished scan
  };
  const Case cases[] = {
      {"the file handed over beside this user's snapshot", doneLine({{"snapshot", handedOverPath()}}), std::nullopt},
      {"this user's snapshot itself", doneLine({{"snapshot", snapshotPath()}}),
       Failure{Kind::unexpectedSnapshot, snapshotPath()}},
      // Whatever older file lies at the default path is not this scan's.
      {"no snapshot named", doneLine({{"errors", 0}, {"cancelled", false}}), Failure{Kind::unexpectedSnapshot, ""}},
      {"snapshot not a string", doneLine({{"snapshot", 7}}), Failure{Kind::unexpectedSnapshot, ""}},
      {"another user's file", doneLine({{"snapshot", "/etc/shadow"}}), Failure{Kind::unexpectedSnapshot, "/etc/shadow"}},
      {"a sibling of the expected path", doneLine({{"snapshot", handedOverPath() + ".x"}}),
       Failure{Kind::unexpectedSnapshot, handedOverPath() + ".x"}},
      {"cancelled", doneLine({{"snapshot", handedOverPath()}, {"cancelled", true}}), Failure{Kind::cancelled, ""}},
      {"err", "{\"err\":\"bad root\"}\n", Failure{Kind::refused, "bad root"}},
      {"err not a text", "{\"err\":[7]}\n", Failure{Kind::refused, "[7]"}},
      {"done not an object", "{\"done\":true}\n", Failure{Kind::lost, "the connection ended"}},
      {"a line that is no JSON", "{\"p\":[1,2\n", Failure{Kind::lost, "a line that is no JSON object"}},
      {"closed before done", "{\"p\":[1,2,3]}\n", Failure{Kind::lost, "the connection ended"}},
      {"a line over 1 MiB", "{\"x\":\"" + std::string(HelperClient::maxLineBytes, 'a') + "\"}\n",
       Failure{Kind::lost, "a line longer than 1 MiB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<Failure> failure;
    EXPECT_EQ(scanAgainst(c.reply, &failure).has_value(), !c.failure.has_value());
    EXPECT_EQ(failure, c.failure);
    ::unlink(endpoint_.socketPath.c_str());
  }
  // Just within the cap.
  const std::string padded = "{\"x\":\"" + std::string(HelperClient::maxLineBytes - 8, 'a') + "\"}\n";
  EXPECT_TRUE(scanAgainst(padded + doneLine({{"snapshot", handedOverPath()}})));
}

TEST_F(HelperClientTest, CancelFromAnotherThreadEndsAScanPromptly) {
  // A receive limit far beyond the waits of this test: what ends the scan
  // is the cancel.
  endpoint_.scanReceiveTimeout = 4 * testing::kWaitLimit;
  std::atomic<bool> clientClosed{false};
  TestDaemon daemon(endpoint_.socketPath, [&](Peer& peer) {
    peer.readLine();
    peer.write("{\"p\":[1,2,3]}\n");
    clientClosed = peer.seesClose(testing::kWaitLimitMs);  // then silence, as a long walk would be
  });
  auto client = HelperClient::connect(endpoint_);
  ASSERT_TRUE(client);
  std::mutex lock;
  std::condition_variable progressed;
  bool sawProgress = false;
  std::optional<HelperClient::ScanDone> done;
  std::chrono::steady_clock::time_point returned;
  std::atomic<pid_t> scannerID{0};
  std::thread scanner([&] {
    scannerID = testing::currentThreadID();
    done = client->scan(
        "/r",
        [&](const ScanProgress&) {
          std::lock_guard<std::mutex> guard(lock);
          sawProgress = true;
          progressed.notify_all();
        },
        nullptr);
    returned = std::chrono::steady_clock::now();
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(progressed.wait_for(guard, testing::kWaitLimit, [&] { return sawProgress; }));
  }
  // The scan waits for its next line.
  EXPECT_TRUE(testing::waitUntilBlockedIn(scannerID, {SYS_poll, SYS_ppoll})) << "the scan never waited";
  const auto cancelled = std::chrono::steady_clock::now();
  client->cancel();
  scanner.join();
  EXPECT_FALSE(done);
  EXPECT_LT(returned - cancelled, testing::kWaitLimit) << "the receive time-out ran out";
  client->cancel();  // a second time does nothing
  client->close();
  EXPECT_FALSE(client->scan("/r", nullptr, nullptr)) << "a closed client fails at once";
  client.reset();
  // The daemon's thread notices the close on its own time.
  const auto noticeBy = std::chrono::steady_clock::now() + testing::kWaitLimit;
  while (!clientClosed && std::chrono::steady_clock::now() < noticeBy) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(clientClosed);
}

// The limits the endpoint sets apply, not the defaults: an exchange limit
// longer than its default is waited in full, a scan limit shorter than its
// default ends the scan long before the default would.
TEST_F(HelperClientTest, ASilentDaemonRunsIntoTheTimeOut) {
  const HelperEndpoint defaults;
  endpoint_.exchangeReceiveTimeout = defaults.exchangeReceiveTimeout * 2;
  endpoint_.scanReceiveTimeout = 300ms;
  TestDaemon daemon(endpoint_.socketPath, [](Peer& peer) {
    peer.readLine();
    peer.seesClose(testing::kWaitLimitMs);
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(HelperClient::probeVersion(endpoint_));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, endpoint_.exchangeReceiveTimeout);
  EXPECT_LT(waited, endpoint_.exchangeReceiveTimeout + testing::kWaitLimit);

  auto client = HelperClient::connect(endpoint_);
  ASSERT_TRUE(client);
  started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->scan("/r", nullptr, nullptr));
  waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, defaults.scanReceiveTimeout / 2);
  EXPECT_EQ(client->scanFailure(),
            (HelperClient::ScanFailure{HelperClient::ScanFailure::Kind::lost, "no line within 300 ms"}));
}

// A daemon that does not serve this user closes the connection before it
// reads a request; one that is not there, or keeps silent, is something else.
TEST_F(HelperClientTest, AGreetingTellsADaemonThatTurnsTheUserAwayFromNone) {
  struct Case {
    const char* what;
    std::function<void(Peer&)> session;  // none: nobody listens
    bool reached;
    bool turnedAway;
    std::optional<int64_t> version;
  };
  const Case cases[] = {
      {"nobody listens", nullptr, false, false, std::nullopt},
      {"it closes at once", [](Peer&) {}, true, true, std::nullopt},
      {"it reads the hello, then closes", [](Peer& peer) { peer.readLine(); }, true, true, std::nullopt},
      {"it keeps silent", [](Peer& peer) { peer.readLine(); peer.seesClose(testing::kWaitLimitMs); }, true, false,
       std::nullopt},
      {"it answers", [](Peer& peer) { peer.readLine(); peer.write("{\"ok\":true,\"version\":10}\n"); }, true, false,
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TestDaemon> daemon;
    if (c.session) daemon = std::make_unique<TestDaemon>(endpoint_.socketPath, c.session);
    // Only silence runs into the limit: a daemon that hangs up or answers
    // does so long before it, however slow the machine.
    endpoint_.exchangeReceiveTimeout = c.reached && !c.turnedAway && !c.version ? 200ms : testing::kWaitLimit;
    const HelperClient::Greeting greeting = HelperClient::greet(endpoint_);
    EXPECT_EQ(greeting.reached, c.reached);
    EXPECT_EQ(greeting.turnedAway, c.turnedAway);
    EXPECT_EQ(greeting.version, c.version);
    daemon.reset();
    ::unlink(endpoint_.socketPath.c_str());
  }
}

TEST_F(HelperClientTest, APeerOfAnotherUserIsRefused) {
  const auto answer = [](Peer& peer) {
    peer.readLine();
    peer.write("{\"ok\":true,\"version\":10}\n");
  };
  {
    TestDaemon daemon(endpoint_.socketPath, answer);
    endpoint_.requiredPeerUid = ::geteuid() + 1;
    EXPECT_FALSE(HelperClient::connect(endpoint_));
    EXPECT_FALSE(HelperClient::probeVersion(endpoint_));
    endpoint_.requiredPeerUid = std::nullopt;  // a development run takes anyone
    EXPECT_EQ(HelperClient::probeVersion(endpoint_), 10);
  }
  ::unlink(endpoint_.socketPath.c_str());

  // A real unprivileged daemon: a child that binds, gives up root, then
  // listens, which is when the kernel records the peer's credentials.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  constexpr uid_t kNobody = 65534;
  const std::string path = endpoint_.socketPath;
  const char reply[] = "{\"ok\":true,\"version\":10}\n";
  int listening[2];
  ASSERT_EQ(::pipe2(listening, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(listening[0]);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || ::listen(fd, 4) != 0) {
      ::_exit(2);
    }
    ::close(listening[1]);
    for (int served = 0; served < 3; ++served) {
      const int peer = ::accept(fd, nullptr, nullptr);
      if (peer < 0) ::_exit(3);
      char c = 0;
      while (::read(peer, &c, 1) == 1 && c != '\n') {
      }
      // The refused client hangs up without a request; it gets no reply.
      ::send(peer, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(peer);
    }
    ::_exit(0);
  }
  // The child closes its end once it listens (or ends).
  ::close(listening[1]);
  char none = 0;
  ASSERT_EQ(::read(listening[0], &none, 1), 0);
  ::close(listening[0]);
  endpoint_.requiredPeerUid = 0;
  EXPECT_FALSE(HelperClient::probeVersion(endpoint_)) << "a daemon that is not root";
  endpoint_.requiredPeerUid = kNobody;
  EXPECT_EQ(HelperClient::probeVersion(endpoint_), 10) << "the same daemon, accepted as its own user";
  EXPECT_EQ(HelperClient::probeVersion(endpoint_), 10);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(HelperEndpoint, RequiresARootDaemonUnlessTheSocketIsOverridden) {
  ::unsetenv("TARNWICK_HELPER_SOCKET");
  ::setenv("TARNWICK_HELPER_SNAPSHOT", "/tmp/dev-snapshot.sqlite", 1);
  HelperEndpoint installed = HelperEndpoint::fromEnvironment();
  EXPECT_EQ(installed.socketPath, "/var/run/com.fenmarrow.tarnwick.helperd.sock");
  EXPECT_EQ(installed.requiredPeerUid, uid_t{0});
  ASSERT_FALSE(installed.acceptedSnapshotPaths.empty());
  EXPECT_EQ(installed.acceptedSnapshotPaths.front(), SnapshotStore::defaultPath());
  for (const auto& path : installed.acceptedSnapshotPaths) EXPECT_NE(path, "/tmp/dev-snapshot.sqlite");
  EXPECT_EQ(installed.scanReceiveTimeout, 60s);
  EXPECT_EQ(installed.exchangeReceiveTimeout, 2s);
  EXPECT_EQ(installed.sendTimeout, 5s);

  ::setenv("TARNWICK_HELPER_SOCKET", "/tmp/dev.sock", 1);
  HelperEndpoint development = HelperEndpoint::fromEnvironment();
  EXPECT_EQ(development.socketPath, "/tmp/dev.sock");
  EXPECT_FALSE(development.requiredPeerUid);
  EXPECT_EQ(development.acceptedSnapshotPaths.back(), "/tmp/dev-snapshot.sqlite");
  ::unsetenv("TARNWICK_HELPER_SOCKET");
  ::unsetenv("TARNWICK_HELPER_SNAPSHOT");
}

TEST_F(HelperClientTest, RestoresTheTreeWithTheDaemonsErroredDirectories) {
  testing::ScanTreeBuilder tree("/r");
  tree.file("/r/a", "one", 100);
  tree.file("/r/a/b", "two", 50);
  tree.error("/r/locked", 13);
  {
    SnapshotStore store(snapshotPath(), false);
    store.write(tree.finish(), "/r", 1'700'000'000);
  }
  const HelperClient::ScanDone done{snapshotPath(), {{"/r/locked", 13}, {"", 13}}, 1.0, 2.0};
  int reports = 0;
  const auto directory = HelperClient::restoreDirectory(done, [&](int64_t, int64_t) { ++reports; });
  ASSERT_TRUE(directory);
  EXPECT_GT(reports, 0);
  EXPECT_EQ(directory->scanRoot, "/r");
  EXPECT_EQ(directory->scanTime, 1'700'000'000);
  EXPECT_EQ(directory->result.totalBytes, 150);
  EXPECT_EQ(directory->result.erroredDirs, done.erroredDirs);
  EXPECT_EQ(directory->erroredCount, 2);

  const auto whole = HelperClient::restoreResult(done);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->files.size(), 2u);
  EXPECT_EQ(whole->erroredDirs, done.erroredDirs);
  EXPECT_FALSE(whole->wasCancelled);

  const HelperClient::ScanDone missing{dir_ / "none.sqlite", {}, {}, {}};
  EXPECT_FALSE(HelperClient::restoreDirectory(missing));
  EXPECT_FALSE(HelperClient::restoreResult(missing));
  testing::writeFile(dir_ / "junk.sqlite", 4096);
  const HelperClient::ScanDone junk{dir_ / "junk.sqlite", {}, {}, {}};
  EXPECT_FALSE(HelperClient::restoreDirectory(junk));
  EXPECT_FALSE(HelperClient::restoreResult(junk));
}

}  // namespace
}  // namespace tw
