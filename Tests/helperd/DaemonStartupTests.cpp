/*
 * Starts the helper daemon with different arguments, identities and socket paths and checks how
 * each start ends. Where it should listen, the tests compare its log line and the socket file's
 * mode, or exchange a hello over the socket. Where it should not, they expect exit status 1 and
 * one exact error line.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/FileText.hpp"
#include "helperd/DaemonFixture.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

using HelperDaemonStartup = DevDaemonTest;

// A missing file gives 0, which fails both the socket and the 0666 checks; lstat keeps a link from
// passing as its target.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(HelperDaemonStartup, TheStartLineNamesSocketModeAndAllowedUser) {
  struct Case {
    std::vector<std::string> arguments;
    const char* allowed;
  };
  // 4294967296 is 2^32: cut to 32 bits it would become 0, root's uid, so it must count as none.
  const Case cases[] = {
      {{}, "none"},
      {{"--allow-uid", "501"}, "501"},
      {{"--allow-uid", "+7"}, "7"},
      {{"--allow-uid", "abc"}, "none"},
      {{"--allow-uid", "-5"}, "none"},
      {{"--allow-uid", "4294967296"}, "none"},
      {{"--allow-uid"}, "none"},
      {{"--allow-uid", "12", "--allow-uid", "13"}, "12"},
      {{"--peer-timeout", "2", "--allow-uid", "0"}, "0"},
  };
  // False only when root runs the tests and no other user is set for the daemon.
  const std::string devMode = runAs_ || ::geteuid() != 0 ? "true" : "false";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // Each start finds the previous daemon's socket file and replaces it.
    ::unlink(socketPath().c_str());
    // A plain file, so the S_ISSOCK check below passes only if the daemon really replaced it.
    writeText(socketPath(), "stale");
    auto daemon = start(c.arguments);
    ASSERT_TRUE(daemon);
    EXPECT_EQ(daemon->log(), "helperd: listening on " + socketPath() + " devMode=" + devMode +
                                 " allowedUID=" + c.allowed + "\n");
    EXPECT_TRUE(S_ISSOCK(modeOf(socketPath())));
    EXPECT_EQ(modeOf(socketPath()) & 07777, 0666u);
  }
}

// Run by root itself, the daemon is the real one: no development mode.
TEST_F(HelperDaemonStartup, RunByRootItIsNotADevelopmentDaemon) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  DaemonLaunch how = launch();
  how.runAs.reset();
  auto daemon = start(how);
  ASSERT_TRUE(daemon);
  EXPECT_EQ(daemon->log(), "helperd: listening on " + socketPath() + " devMode=false allowedUID=none\n");
  EXPECT_EQ(modeOf(socketPath()) & 07777, 0666u);
}

TEST_F(HelperDaemonStartup, SocketPathsThatCannotBeBoundEndTheProcess) {
  // Lengths are counted in bytes: "é" takes two.
  const std::string base = scratch.path() + "/";
  // The result is exactly `bytes` long: with a 20-byte base, 103 gives 81 "s" plus 2 for "é". A
  // base longer than bytes - 2 would wrap the unsigned count.
  auto ofLength = [&](size_t bytes) { return base + std::string(bytes - base.size() - 2, 's') + "é"; };
  ASSERT_EQ(ofLength(103).size(), 103u);
  struct Case {
    std::string path;
    const char* logLine;  // null: it listens
  };
  const Case cases[] = {
      {ofLength(104), "helperd: socket path too long\n"},
      {ofLength(200), "helperd: socket path too long\n"},
      {ofLength(103), nullptr},
      {scratch / "missing/helperd.sock", "helperd: bind failed errno=2\n"},
      {"", "helperd: socket path empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DaemonLaunch how = launch();
    how.socketPath = c.path;
    DaemonProcess daemon(how, scratch / "startup.log");
    if (c.logLine == nullptr) {
      EXPECT_TRUE(daemon.listening()) << daemon.log();
      DaemonConnection connection(c.path);
      ASSERT_TRUE(connection.connected());
      ASSERT_TRUE(connection.send({{"cmd", "hello"}}));
      EXPECT_EQ(connection.readLine(), R"({"ok":true,"version":11})");
      // This daemon keeps running, so the exit checks below must be skipped.
      continue;
    }
    EXPECT_EQ(daemon.waitForExit(kWaitLimit), 1);
    EXPECT_EQ(daemon.log(), c.logLine);
  }
}

}  // namespace
}  // namespace tw::testing
