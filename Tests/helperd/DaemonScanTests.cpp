#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "Support/FileText.hpp"
#include "Support/OpenFd.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "TarnwickCore/HelperLink/HelperClient.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "helperd/DaemonFixture.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class HelperDaemonScan : public DevDaemonTest {
 protected:
  void SetUp() override {
    DevDaemonTest::SetUp();
    if (IsSkipped()) return;
    // Four folders, three files.
    plant(treeRoot(), {{"a/one.dat", std::string(1000, 'a')}, {"a/two.dat", std::string(5000, 'b')},
                       {"a/b/three.txt", "0123456789"}});
    makeDirs(treeRoot() + "/c");
  }

  std::string treeRoot() const { return scratch / "tree"; }
  // Where the daemon leaves each scan's file for its client.
  std::string handedOverPath() const { return HelperWire::handedOverPath(snapshotPath()); }
  uid_t daemonUid() const { return runAs_ ? runAs_->uid : ::geteuid(); }

  // A snapshot of another scan at the snapshot path, as a previous request
  // left it; its identity.
  std::string plantOldSnapshot() {
    ScanTreeBuilder tree("/old");
    tree.file("/old", "old.dat", 100);
    {
      SnapshotStore store(snapshotPath(), false);
      store.write(tree.finish(), "/old", 1000);
    }
    return identityOfSnapshot();
  }
  // The daemon's refusal when this test process holds the handed-over
  // file's lock past the limit it was given.
  std::string busyLock(int64_t limitMs) const {
    std::string name = readText("/proc/self/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return "replacement lock " + handedOverPath() + ".replace.lock: busy for more than " + std::to_string(limitMs) +
           " ms, held by pid " + std::to_string(::getpid()) + " (" + name + ", uid " + std::to_string(::getuid()) +
           "); retry when it has finished, or end it";
  }
  std::string identityOfSnapshot() const {
    struct stat st {};
    if (::lstat(snapshotPath().c_str(), &st) != 0) return "missing";
    SnapshotStore store(snapshotPath(), true);
    return std::to_string(st.st_ino) + " " + store.metaValue("snapshot_id").value_or("") + " " +
           store.metaValue("scan_root").value_or("");
  }
  // Names in the data folder that a write leaves behind while it runs.
  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> out;
    DIR* dir = ::opendir(dataFolder().c_str());
    while (dir != nullptr) {
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      if (std::string(entry->d_name).find(".tmp.") != std::string::npos) out.emplace_back(entry->d_name);
    }
    if (dir != nullptr) ::closedir(dir);
    return out;
  }
};

std::string nameOf(const json& line) { return line.at("phase").at("name").get<std::string>(); }
bool isPhase(const json& line, const char* name) { return line.contains("phase") && nameOf(line) == name; }

TEST_F(HelperDaemonScan, AScanStreamsProgressAndPhasesThenHandsOverTheSnapshot) {
  auto daemon = start();
  ASSERT_TRUE(daemon);
  DaemonConnection connection(socketPath());
  ASSERT_TRUE(connection.send({{"cmd", "scan"}, {"root", treeRoot()}}));
  const std::vector<json> lines = connection.readUntilClosed();

  size_t at = 0;
  while (at < lines.size() && lines[at].contains("p")) {
    EXPECT_EQ(lines[at].size(), 1u) << lines[at];
    ++at;
  }
  ASSERT_GE(at, 1u) << "no final progress line";
  const json& last = lines[at - 1]["p"];
  ASSERT_TRUE(last.is_array() && last.size() == 3) << last;
  EXPECT_EQ(last[0], 3);
  EXPECT_EQ(last[2], 4);

  ASSERT_LT(at, lines.size());
  ASSERT_TRUE(isPhase(lines[at], "walkDone")) << lines[at];
  EXPECT_EQ(lines[at]["phase"]["done"], 1);
  EXPECT_EQ(lines[at]["phase"]["total"], 1);
  EXPECT_TRUE(lines[at]["phase"]["seconds"].is_number());
  // The writer's stages never go back; the last report before the rename
  // is the directory index, complete, without seconds.
  const std::vector<std::string> order = {"snapshotDirectories", "snapshotFiles", "snapshotAggregates",
                                          "snapshotDirectoryIndex"};
  size_t stage = 0;
  size_t writes = 0;
  for (++at; at < lines.size() && lines[at].contains("phase") && !isPhase(lines[at], "snapshotReady"); ++at) {
    const auto found = std::find(order.begin(), order.end(), nameOf(lines[at]));
    ASSERT_NE(found, order.end()) << lines[at];
    EXPECT_GE(static_cast<size_t>(found - order.begin()), stage) << lines[at];
    stage = static_cast<size_t>(found - order.begin());
    EXPECT_FALSE(lines[at]["phase"].contains("seconds"));
    ++writes;
  }
  ASSERT_GE(writes, 1u);
  EXPECT_EQ(lines[at - 1], (json{{"phase", {{"name", "snapshotDirectoryIndex"}, {"done", 1}, {"total", 1}}}}));

  ASSERT_LT(at, lines.size());
  ASSERT_TRUE(isPhase(lines[at], "snapshotReady")) << lines[at];
  EXPECT_EQ(lines[at]["phase"]["done"], 1);
  EXPECT_TRUE(lines[at]["phase"]["seconds"].is_number());
  ASSERT_EQ(lines.size(), at + 2) << "the done line is not the last one";
  const json& done = lines[at + 1].at("done");
  EXPECT_EQ(done["path"], treeRoot());
  EXPECT_EQ(done["snapshot"], handedOverPath());
  EXPECT_EQ(done["errors"], 0);
  EXPECT_EQ(done["unreadable"], json::array());
  EXPECT_EQ(done["cancelled"], false);
  EXPECT_TRUE(done["walkSeconds"].is_number() && done["snapshotSeconds"].is_number());

  // Beside the snapshot, which the daemon never puts in place itself;
  // private to the daemon's user, who wrote it; no temporary file is left.
  EXPECT_FALSE(entryExists(snapshotPath()));
  struct stat st {};
  ASSERT_EQ(::lstat(handedOverPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, daemonUid());
  EXPECT_TRUE(temporaryFiles().empty());
  SnapshotStore store(handedOverPath(), true);
  EXPECT_EQ(store.metaValue("scan_root"), treeRoot());
  const auto rootRow = store.dir(treeRoot());
  ASSERT_TRUE(rootRow);
  EXPECT_EQ(last[1], rootRow->subtreeBytes);

  const auto log = daemon->logLinesAfterStart();
  ASSERT_EQ(log.size(), 2u) << daemon->log();
  EXPECT_EQ(log[0], "helperd: scan start: " + treeRoot());
  const std::regex doneLine("helperd: scan done: " + treeRoot() + " files=3 bytes=" +
                            std::to_string(rootRow->subtreeBytes) +
                            R"( errors=0 walk=[0-9.e-]+s snapshot=[0-9.e-]+s path=)" + handedOverPath());
  EXPECT_TRUE(std::regex_match(log[1], doneLine)) << log[1];
}

// The app's client reads the same stream and the snapshot it names.
TEST_F(HelperDaemonScan, TheClientRestoresTheTreeTheDaemonWrote) {
  auto daemon = start();
  ASSERT_TRUE(daemon);
  HelperEndpoint endpoint;
  endpoint.socketPath = socketPath();
  endpoint.requiredPeerUid = daemonUid();
  endpoint.acceptedSnapshotPaths = {snapshotPath()};
  auto client = HelperClient::connect(endpoint);
  ASSERT_TRUE(client);
  int progressLines = 0;
  std::vector<HelperScanPhase> phases;
  const auto done = client->scan(
      treeRoot(), [&](const ScanProgress&) { ++progressLines; },
      [&](const HelperScanPhase& phase) { phases.push_back(phase); });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->snapshotPath, handedOverPath());
  EXPECT_GE(progressLines, 1);
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases.front().stage, HelperScanStage::walkDone);
  EXPECT_EQ(phases.back().stage, HelperScanStage::snapshotReady);
  const auto restored = HelperClient::restoreDirectory(*done);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->scanRoot, treeRoot());
  EXPECT_EQ(restored->result.totalFiles, 3);
  EXPECT_EQ(restored->result.root->childDirs.size(), 2u);
}

// The daemon fills a private sibling of the snapshot under a name its user
// can foresee (it carries the daemon's pid), and SQLite opens the files
// beside that sibling by name. Whatever the user plants there, a FIFO or a
// link, the write neither waits on it nor follows it: the snapshot is
// handed over in time, and what a link leads to is untouched.
TEST_F(HelperDaemonScan, WhatLiesBesideTheSiblingNeitherHoldsNorLeadsTheWrite) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    for (bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(fifo ? "a FIFO" : "a link") + " at the sibling's " + suffix);
      auto daemon = start();
      ASSERT_TRUE(daemon);
      const std::string elsewhere = scratch / "elsewhere";
      plant(scratch.path(), {{"elsewhere", "kept"}});
      const std::string beside = handedOverPath() + ".tmp.helperd." + std::to_string(daemon->pid()) + suffix;
      if (fifo) {
        ASSERT_EQ(::mkfifo(beside.c_str(), 0666), 0);
      } else {
        ASSERT_EQ(::symlink(elsewhere.c_str(), beside.c_str()), 0);
      }
      DaemonConnection connection(socketPath());
      const auto sent = Clock::now();
      ASSERT_TRUE(connection.send({{"cmd", "scan"}, {"root", treeRoot()}}));
      const auto lines = connection.readUntilClosed();
      EXPECT_LT(Clock::now() - sent, kWaitLimit);
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(lines.back().contains("done")) << lines.back();
      EXPECT_EQ(readText(elsewhere), "kept");
      SnapshotStore store(handedOverPath(), true);
      EXPECT_EQ(store.metaValue("scan_root"), treeRoot());
      ::unlink(beside.c_str());
    }
  }
}

TEST_F(HelperDaemonScan, AClientThatLeavesDuringTheWalkCancelsItAndKeepsTheOldSnapshot) {
  const std::string before = plantOldSnapshot();
  auto daemon = start();
  ASSERT_TRUE(daemon);
  {
    // A large tree: the walk is still going when the first progress line
    // finds nobody to take it.
    DaemonConnection connection(socketPath());
    ASSERT_TRUE(connection.send({{"cmd", "scan"}, {"root", "/usr"}}));
  }
  ASSERT_TRUE(daemon->waitForLog("helperd: scan cancelled: /usr\n", 120s)) << daemon->log();
  EXPECT_EQ(daemon->logLinesAfterStart(),
            (std::vector<std::string>{"helperd: scan start: /usr", "helperd: scan cancelled: /usr"}));
  EXPECT_EQ(identityOfSnapshot(), before);
  EXPECT_TRUE(temporaryFiles().empty());
  DaemonConnection next(socketPath());
  ASSERT_TRUE(next.send({{"cmd", "hello"}}));
  EXPECT_EQ(next.readLine(kWaitLimit), R"({"ok":true,"version":11})");
}

// Held after its walk at each of its checks for a client that has gone,
// the scan is abandoned when its client has closed the connection there
// (the app's Stop): the old snapshot keeps its content and its inode, no
// temporary file remains, nor a file handed over beside the snapshot, and
// the daemon serves the next client. A client that stays gets the file
// handed over beside the old snapshot, which it is the client's to put in
// place.
TEST_F(HelperDaemonScan, AClientThatLeavesAfterTheWalkAbandonsItAndKeepsTheOldSnapshot) {
  enum class File { none, temporary, handedOver };  // what lies in the folder when the scan is held
  struct Case {
    const char* what;
    const char* holdAt;
    File held;
    bool leaves;
  };
  const Case cases[] = {
      {"leaves once the walk is done", "walked", File::none, true},
      {"leaves once the snapshot is written, right before its rename", "written", File::temporary, true},
      {"leaves once the snapshot is handed over, right after its rename", "renamed", File::handedOver, true},
      {"stays until the snapshot is handed over", "renamed", File::handedOver, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(snapshotPath());
    std::filesystem::remove_all(handedOverPath());
    const std::string before = plantOldSnapshot();
    DaemonLaunch how = launch();
    how.holdAt = c.holdAt;
    auto daemon = start(how);
    ASSERT_TRUE(daemon);
    DaemonConnection connection(socketPath());
    ASSERT_TRUE(connection.send({{"cmd", "scan"}, {"root", treeRoot()}}));
    while (auto line = connection.readLine()) {
      if (line->find("walkDone") != std::string::npos) break;
    }
    ASSERT_TRUE(daemon->waitUntilHeld()) << daemon->log();
    EXPECT_EQ(temporaryFiles().size(), c.held == File::temporary ? 1u : 0u);
    EXPECT_EQ(entryExists(handedOverPath()), c.held == File::handedOver);
    if (c.leaves) connection.close();
    daemon->resume();

    if (c.leaves) {
      ASSERT_TRUE(daemon->waitForLog("helperd: scan cancelled: " + treeRoot() + "\n")) << daemon->log();
      EXPECT_EQ(daemon->logLinesAfterStart(), (std::vector<std::string>{"helperd: scan start: " + treeRoot(),
                                                                         "helperd: scan cancelled: " + treeRoot()}));
      EXPECT_FALSE(entryExists(handedOverPath())) << "the stopped scan's file stays beside the snapshot";
    } else {
      const std::vector<json> lines = connection.readUntilClosed();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().at("done").value("cancelled", true), false) << lines.back();
      EXPECT_EQ(lines.back().at("done").value("snapshot", ""), handedOverPath()) << lines.back();
      EXPECT_EQ(SnapshotStore(handedOverPath(), true).metaValue("scan_root"), treeRoot());
    }
    EXPECT_EQ(identityOfSnapshot(), before);
    EXPECT_TRUE(temporaryFiles().empty()) << ::testing::PrintToString(temporaryFiles());
    DaemonConnection next(socketPath());
    ASSERT_TRUE(next.send({{"cmd", "hello"}}));
    EXPECT_EQ(next.readLine(kWaitLimit), R"({"ok":true,"version":11})");
  }
}

// The lock is taken while the snapshot is being written, so the wait that
// gives up is the one before the rename.
TEST_F(HelperDaemonScan, ALockHeldAtTheRenameFailsTheRequestInTime) {
  const std::string before = plantOldSnapshot();
  auto daemon = start({"--peer-timeout", "0.3"});
  ASSERT_TRUE(daemon);
  DaemonConnection connection(socketPath());
  // A large tree: writing its snapshot takes long enough to step in.
  ASSERT_TRUE(connection.send({{"cmd", "scan"}, {"root", "/usr"}}));
  while (auto line = connection.readLine()) {
    if (line->find("walkDone") != std::string::npos) break;
  }
  // Its name ends in a part no one can foresee.
  const std::string prefix = "snapshot.sqlite.handover.tmp.helperd." + std::to_string(daemon->pid()) + ".";
  const auto deadline = Clock::now() + 60s;
  std::string temporary;
  while ((temporary = entryStartingWith(dataFolder(), prefix)).empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  OpenFd lock(::open((handedOverPath() + ".replace.lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(lock.get(), 0);
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(entryExists(temporary)) << "the write ended before the lock was taken";

  const auto lines = connection.readUntilClosed();
  ASSERT_FALSE(lines.empty());
  const std::string error = "snapshot rename failed: " + busyLock(300);
  EXPECT_EQ(lines.back(), (json{{"err", error}}));
  EXPECT_EQ(daemon->logLinesAfterStart().back(), "helperd: " + error);
  EXPECT_EQ(identityOfSnapshot(), before);
  EXPECT_TRUE(temporaryFiles().empty());
}

// However the hand-over fails, the stream ends in one error line after the
// walk, the previous snapshot stays, no temporary file remains, and the
// daemon serves the next client.
TEST_F(HelperDaemonScan, AFailedHandOverLeavesNoTemporaryFileAndTheOldSnapshot) {
  struct Case {
    const char* name;
    std::function<void(DaemonLaunch&)> arrange;
    std::string error;         // the whole error text, or its beginning when `prefix`
    bool prefix = false;
    bool logged = true;
  };
  std::unique_ptr<OpenFd> lockHolder;
  const Case cases[] = {
      {"the handed-over name is a folder",
       [&](DaemonLaunch&) { plant(handedOverPath(), {{"keep", "x"}}); },
       "snapshot rename failed errno=21", false, false},
      {"the disk is full",
       [&](DaemonLaunch& how) { how.fileSizeLimit = 40 * 1024; },
       "snapshot write failed: ", true},
      // A user who holds the lock fails the request after the time-out
      // rather than stalling the daemon.
      {"the lock is held",
       [&](DaemonLaunch& how) {
         how.arguments = {"--peer-timeout", "0.3"};
         const std::string lockPath = handedOverPath() + ".replace.lock";
         lockHolder = std::make_unique<OpenFd>(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
         ASSERT_EQ(::fchown(lockHolder->get(), daemonUid(), static_cast<gid_t>(-1)), 0);
         ASSERT_EQ(::flock(lockHolder->get(), LOCK_EX), 0);
       },
       "snapshot write failed: " + busyLock(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(handedOverPath());
    const std::string before = plantOldSnapshot();
    DaemonLaunch how = launch();
    c.arrange(how);
    auto daemon = start(how);
    ASSERT_TRUE(daemon);
    DaemonConnection connection(socketPath());
    const auto sent = Clock::now();
    ASSERT_TRUE(connection.send({{"cmd", "scan"}, {"root", treeRoot()}}));
    const auto lines = connection.readUntilClosed();
    EXPECT_LT(Clock::now() - sent, kWaitLimit);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const json& l) { return isPhase(l, "walkDone"); }));
    const std::string error = lines.back().value("err", "<none>");
    if (c.prefix) {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    const auto log = daemon->logLinesAfterStart();
    ASSERT_EQ(log.size(), c.logged ? 2u : 1u) << daemon->log();
    if (c.logged) {
      EXPECT_EQ(log[1], "helperd: " + error);
    }
    EXPECT_TRUE(temporaryFiles().empty()) << ::testing::PrintToString(temporaryFiles());
    EXPECT_EQ(identityOfSnapshot(), before);
    DaemonConnection next(socketPath());
    ASSERT_TRUE(next.send({{"cmd", "hello"}}));
    EXPECT_EQ(next.readLine(kWaitLimit), R"({"ok":true,"version":11})");
    lockHolder.reset();
  }
}

}  // namespace
}  // namespace tw::testing
