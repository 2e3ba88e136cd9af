// The daemon told to end (SIGTERM from systemd, SIGINT or SIGHUP from a
// terminal) takes away the snapshot it was writing and its socket file; a
// daemon that was killed outright leaves its socket, and the next one
// replaces it.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "Support/FileText.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "helperd/DaemonFixture.hpp"
#include "helperd/SnapshotHandOver.hpp"
#include "helperd/TerminationCleanup.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using HelperDaemonTermination = DevDaemonTest;

// The child's wait status, or nothing when it has not ended within `limit`
// (it is then killed).
std::optional<int> reap(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    if (Clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// The hand-over runs in a child process as the daemon runs it, the
// termination cleanup started first; the snapshot writer's first report
// is the seam: it tells the test that the temporary file is being written,
// then waits for good. The signal comes exactly there.
TEST_F(HelperDaemonTermination, ASignalMidWriteTakesTheTemporaryFileAwayAndNothingElse) {
  const uid_t uid = runAs_ ? runAs_->uid : ::geteuid();
  const gid_t gid = runAs_ ? runAs_->gid : ::getegid();
  const std::string elsewhere = scratch / "elsewhere";
  struct Case {
    const char* name;
    int signal;
    bool asTheUser;  // with the user's identity, as root serving a peer
    // What the user does to the folder while the file is written; given
    // the temporary file's path.
    std::function<void(const std::string&)> meddle;
    // Where the temporary file must not be afterwards, and what must stay.
    std::function<void(const std::string&)> check;
  };
  const auto gone = [](const std::string& temporary) { EXPECT_FALSE(entryExists(temporary)); };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, false, nullptr, gone},
      {"SIGINT", SIGINT, false, nullptr, gone},
      {"SIGHUP", SIGHUP, false, nullptr, gone},
      {"SIGTERM, as the user", SIGTERM, true, nullptr, gone},
      // Another file under the name is not the one written: it stays.
      {"another file in its place", SIGTERM, true,
       [](const std::string& temporary) {
         ASSERT_EQ(::rename(temporary.c_str(), (temporary + ".moved").c_str()), 0);
         writeText(temporary, "the user's");
       },
       [](const std::string& temporary) {
         EXPECT_EQ(readText(temporary), "the user's");
         ::unlink(temporary.c_str());
         ::unlink((temporary + ".moved").c_str());
       }},
      // The folder moved away and a link to another one in its place: the
      // file goes from the folder held, never through the link.
      {"the folder swapped for a link", SIGTERM, true,
       [&](const std::string& temporary) {
         ASSERT_EQ(::rename(dataFolder().c_str(), (dataFolder() + ".moved").c_str()), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), dataFolder().c_str()), 0);
         writeText(temporary, "elsewhere's");
       },
       [&](const std::string& temporary) {
         EXPECT_EQ(readText(elsewhere + "/" + std::filesystem::path(temporary).filename().string()), "elsewhere's");
         EXPECT_EQ(namesIn(dataFolder() + ".moved"),
                   (std::set<std::string>{"snapshot.sqlite", "snapshot.sqlite.handover.replace.lock"}));
         ::unlink(dataFolder().c_str());
         ASSERT_EQ(::rename((dataFolder() + ".moved").c_str(), dataFolder().c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asTheUser && !runAs_) continue;  // acting as another user needs root
    std::filesystem::remove_all(elsewhere);
    makeDirs(elsewhere);
    ASSERT_EQ(::chown(elsewhere.c_str(), uid, gid), 0);
    {
      ScanTreeBuilder old("/old");
      old.file("/old", "old.dat", 100);
      SnapshotStore store(snapshotPath(), false);
      store.write(old.finish(), "/old", 1000);
    }
    ASSERT_EQ(::chown(snapshotPath().c_str(), uid, gid), 0);

    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(reports[0]);
      if (!helperd::TerminationCleanup::start()) ::_exit(2);
      helperd::HandOverRequest request;
      request.destination = {snapshotPath(), uid, gid};
      request.homeRules = false;
      request.actAsUser = c.asTheUser;
      ScanTreeBuilder tree("/new");
      tree.file("/new/a", "one.dat", 10);
      helperd::handOverSnapshot(request, tree.finish(), "/new", [&](const SnapshotWriteProgress&) {
        (void)!::write(reports[1], "w", 1);
        for (;;) ::pause();
      });
      ::_exit(3);  // written without a report
    }
    ::close(reports[1]);
    struct pollfd report {reports[0], POLLIN, 0};
    char seen = 0;
    const bool reported = ::poll(&report, 1, 60'000) == 1 && ::read(reports[0], &seen, 1) == 1;
    ::close(reports[0]);
    // Its name ends in a part no one can foresee.
    const std::string childTemporary = entryStartingWith(
        dataFolder(), "snapshot.sqlite.handover.tmp.helperd." + std::to_string(child) + ".");
    if (!reported) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      FAIL() << "the write never reported";
    }
    ASSERT_TRUE(entryExists(childTemporary)) << "no temporary file while the write waits";
    if (c.meddle) c.meddle(childTemporary);

    ASSERT_EQ(::kill(child, c.signal), 0);
    const std::optional<int> status = reap(child, kWaitLimit);
    ASSERT_TRUE(status) << "the child did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "status " << *status;
    c.check(childTemporary);
    EXPECT_EQ(namesIn(dataFolder()),
              (std::set<std::string>{"snapshot.sqlite", "snapshot.sqlite.handover.replace.lock"}));
    EXPECT_EQ(scanRootOf(snapshotPath()), "/old");
  }
}

// The socket file goes with the daemon, unless another daemon has bound
// its own under the name since: that one stays and serves.
TEST_F(HelperDaemonTermination, ASignalRemovesTheSocketItStillHolds) {
  struct Case {
    int signal;
    bool anotherBoundSince;
  };
  for (const Case& c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGTERM, true}}) {
    SCOPED_TRACE(::testing::Message() << strsignal(c.signal) << (c.anotherBoundSince ? ", another bound since" : ""));
    auto daemon = start();
    ASSERT_TRUE(daemon);
    std::unique_ptr<DaemonProcess> later;
    if (c.anotherBoundSince) {
      later = start();
      ASSERT_TRUE(later);
    }
    ASSERT_EQ(::kill(daemon->pid(), c.signal), 0);
    EXPECT_EQ(daemon->waitForExit(kWaitLimit), -1) << "not ended by the signal";
    EXPECT_EQ(entryExists(socketPath()), c.anotherBoundSince);
    if (later) {
      DaemonConnection connection(socketPath());
      ASSERT_TRUE(connection.send({{"cmd", "hello"}}));
      EXPECT_EQ(connection.readLine(kWaitLimit), R"({"ok":true,"version":11})");
    }
  }
}

// Killed outright, the daemon leaves its socket file. A client is refused
// at once rather than kept waiting, and the next daemon replaces the file.
TEST_F(HelperDaemonTermination, AKilledDaemonsSocketIsReplacedByTheNext) {
  auto killed = start();
  ASSERT_TRUE(killed);
  ASSERT_EQ(::kill(killed->pid(), SIGKILL), 0);
  ASSERT_EQ(killed->waitForExit(kWaitLimit), -1);
  struct stat st {};
  ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  // A connect that does not wait: one that would have to (a listener whose
  // queue is full) fails with EAGAIN instead.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
  EXPECT_NE(::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(fd);

  auto next = start();
  ASSERT_TRUE(next);
  DaemonConnection connection(socketPath());
  ASSERT_TRUE(connection.send({{"cmd", "hello"}}));
  EXPECT_EQ(connection.readLine(kWaitLimit), R"({"ok":true,"version":11})");
}

}  // namespace
}  // namespace tw::testing
