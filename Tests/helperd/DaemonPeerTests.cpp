// The daemon run by root, as it runs in production, with peers that are
// not root: the test user "twtestpeer", reached from child processes that
// drop to it.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "Support/SnapshotSql.hpp"
#include "Support/TestPeer.hpp"
#include "TarnwickCore/HelperLink/HelperClient.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "helperd/DaemonHarness.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class HelperDaemonPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    lease_ = TestPeerLease::create();
    if (!lease_) GTEST_SKIP() << "cannot create the test user twtestpeer";
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    plant(treeRoot(), {{"a/one.dat", "1"}, {"b/two.dat", "22"}});
  }

  const TestUser& peer() const { return lease_->user(); }
  std::string treeRoot() const { return scratch / "tree"; }
  std::string socketPath() const { return scratch / "helperd.sock"; }
  std::string dataFolder() const { return peer().home + "/.local/share/Tarnwick"; }
  std::string snapshotPath() const { return dataFolder() + "/snapshot.sqlite"; }
  std::string handedOverPath() const { return HelperWire::handedOverPath(snapshotPath()); }

  std::unique_ptr<DaemonProcess> start(std::vector<std::string> arguments) {
    DaemonLaunch how;
    how.arguments = std::move(arguments);
    how.socketPath = socketPath();
    auto daemon = std::make_unique<DaemonProcess>(how, scratch / ("helperd" + std::to_string(++started_) + ".log"));
    if (!daemon->listening()) {
      ADD_FAILURE() << "the daemon did not start:\n" << daemon->log();
      return nullptr;
    }
    return daemon;
  }
  std::vector<std::string> allowingPeer() const { return {"--allow-uid", std::to_string(peer().uid)}; }

  ScratchDir scratch;
  std::unique_ptr<TestPeerLease> lease_;

 private:
  int started_ = 0;
};

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  friend bool operator==(const Owner&, const Owner&) = default;
};

void PrintTo(const Owner& o, std::ostream* out) { *out << o.uid << ":" << o.gid << " " << std::oct << o.mode; }

std::optional<Owner> ownerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Owner{st.st_uid, st.st_gid, st.st_mode & 07777};
}

TEST_F(HelperDaemonPeers, OnlyRootTheAllowedUserAndAdministratorsGetIn) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool admitted;
  };
  const Case cases[] = {
      {"neither administrator nor at the console", {}, false},
      {"another user allowed", {"--allow-uid", std::to_string(peer().uid + 1)}, false},
      {"the allowed user", allowingPeer(), true},
      // The user's own group stands in for the administrators' here.
      {"a member of the administrator group", {"--admin-group", peer().name}, true},
      {"an administrator group the system lacks", {"--admin-group", "tw-no-such-group"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto daemon = start(c.arguments);
    ASSERT_TRUE(daemon);
    const std::string reply = runAs(peer().uid, peer().gid, [&] {
      DaemonConnection connection(socketPath());
      if (!connection.connected()) return std::string("<no connection>");
      // A rejected peer may find the connection closed before it sends.
      connection.send({{"cmd", "hello"}});
      if (connection.closedWithoutReply()) return std::string("<closed>");
      return connection.readLine(kWaitLimit).value_or("<nothing>");
    });
    EXPECT_EQ(reply, c.admitted ? R"({"ok":true,"version":11})" : "<closed>");
    EXPECT_EQ(daemon->logLinesAfterStart(),
              c.admitted ? std::vector<std::string>{} : std::vector<std::string>{"helperd: rejected peer"});
    // Root always gets in.
    DaemonConnection root(socketPath());
    ASSERT_TRUE(root.send({{"cmd", "hello"}}));
    EXPECT_EQ(root.readLine(kWaitLimit), R"({"ok":true,"version":11})");
  }
}

TEST_F(HelperDaemonPeers, AUserWithoutPasswordEntryHasNoHome) {
  uid_t stranger = 54321;
  while (::getpwuid(stranger) != nullptr) ++stranger;
  auto daemon = start({"--allow-uid", std::to_string(stranger)});
  ASSERT_TRUE(daemon);
  EXPECT_EQ(scanAs(stranger, stranger, socketPath(), treeRoot()),
            (std::vector<json>{json{{"err", "no home for peer uid " + std::to_string(stranger)}}}));
}

// What the daemon is for: measuring what its peer cannot read, here another
// user's private home, on every scan of its life, though each scan's
// hand-over is done with the peer's identity. Started as plain root, and
// with only the capabilities its service unit leaves it.
TEST_F(HelperDaemonPeers, MeasuresWhatItsPeerCannotReadOnEveryScan) {
  const std::string all = scratch / "all";
  const std::string privateHome = all + "/ohome";
  plant(privateHome, {{"docs/private-report.bin", std::string(200000, 'r')}});
  constexpr uid_t kOtherUser = 4741;
  for (auto it = std::filesystem::recursive_directory_iterator(privateHome);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    ASSERT_EQ(::lchown(it->path().c_str(), kOtherUser, kOtherUser), 0);
  }
  ASSERT_EQ(::chown(privateHome.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(privateHome.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((privateHome + "/docs").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::vector<std::string> before;  // what starts the daemon
  };
  const Case cases[] = {
      {"plain root", {}},
      {"with its service unit's capabilities",
       {"/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-all,+dac_read_search,+setuid,+setgid", "--"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonLaunch how;
    how.socketPath = socketPath();
    how.arguments = allowingPeer();
    if (!c.before.empty()) {
      how.arguments.insert(how.arguments.begin(), TW_HELPERD_PATH);
      how.arguments.insert(how.arguments.begin(), c.before.begin() + 1, c.before.end());
      how.program = c.before.front();
    }
    DaemonProcess daemon(how, scratch / (std::string("helperd-") + std::to_string(&c - cases) + ".log"));
    ASSERT_TRUE(daemon.listening()) << daemon.log();
    for (int scan = 1; scan <= 3; ++scan) {
      SCOPED_TRACE("scan " + std::to_string(scan));
      const auto lines = scanAs(peer().uid, peer().gid, socketPath(), all);
      ASSERT_FALSE(lines.empty());
      ASSERT_TRUE(lines.back().contains("done")) << lines.back() << "\n" << daemon.log();
      EXPECT_EQ(lines.back()["done"]["errors"], 0);
      SnapshotStore store(lines.back()["done"]["snapshot"].get<std::string>(), true);
      EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM files WHERE name = 'private-report.bin'"), 1);
    }
  }
}

// Everything made for the peer is the peer's, and the snapshot, which
// lists other users' files, only the peer's to read.
TEST_F(HelperDaemonPeers, TheHandedOverSnapshotBelongsToThePeerAlone) {
  auto daemon = start(allowingPeer());
  ASSERT_TRUE(daemon);
  // Missing folders on the way are made too.
  const auto lines = scanAs(peer().uid, peer().gid, socketPath(), treeRoot());
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(lines.back().contains("done")) << lines.back();
  EXPECT_EQ(lines.back()["done"]["snapshot"], handedOverPath());

  const Owner privateFile{peer().uid, peer().gid, 0600};
  const Owner privateFolder{peer().uid, peer().gid, 0700};
  EXPECT_EQ(ownerOf(handedOverPath()), privateFile);
  EXPECT_EQ(ownerOf(handedOverPath() + ".replace.lock"), privateFile);
  for (const char* folder : {"/.local", "/.local/share", "/.local/share/Tarnwick"}) {
    EXPECT_EQ(ownerOf(peer().home + folder), privateFolder) << folder;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dataFolder()), {}), 2)
      << "more than the handed-over file and its lock file";
  SnapshotStore store(handedOverPath(), true);
  EXPECT_EQ(store.metaValue("scan_root"), treeRoot());

  // An earlier version left the folder, and a log in it, open to all.
  ASSERT_EQ(::chmod(dataFolder().c_str(), 0755), 0);
  const std::string oldLog = dataFolder() + "/deletions-2024-05-17.jsonl";
  writeText(oldLog, "{}\n");
  ASSERT_EQ(::chown(oldLog.c_str(), peer().uid, peer().gid), 0);
  ASSERT_EQ(::chmod(oldLog.c_str(), 0644), 0);
  // A second scan replaces it, through the lock file the first one left,
  // and keeps the peer's folder and files from others.
  const auto again = scanAs(peer().uid, peer().gid, socketPath(), treeRoot());
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(again.back().contains("done")) << again.back();
  EXPECT_EQ(ownerOf(handedOverPath()), privateFile);
  EXPECT_EQ(ownerOf(dataFolder()), privateFolder);
  EXPECT_EQ(ownerOf(oldLog), privateFile);
}

// Links the peer plants on the way never make root create, overwrite or
// hand over anything where the peer could not, and what the peer leaves
// under the temporary file's names blocks nothing.
TEST_F(HelperDaemonPeers, LinksInThePeersFoldersNeverLeadRootOutside) {
  const std::string outside = scratch / "outside";
  const std::string victim = outside + "/victim";
  // Where a walk from "/" reaches it.
  const std::string reached = std::filesystem::canonical(scratch.path()).string() + "/outside";
  auto linkAs = [&](const std::string& target, const std::string& at) {
    makeDirs(std::filesystem::path(at).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
  };
  struct Case {
    const char* name;
    std::function<void(pid_t daemon)> plant;
    std::string error;  // the last line's "err"; empty: the scan is done
    std::string logged;
  };
  // The peer's links are followed as the peer follows them, and every step
  // there is taken with the peer's rights: root's folder is no folder of
  // the peer's, and the peer may make nothing in it.
  const Case cases[] = {
      {"the data folder", [&](pid_t) { linkAs(outside, dataFolder()); },
       "snapshot dir is not the peer's: " + reached + " (owner uid 0)",
       "refused snapshot write into a folder not the peer's: " + reached + " (owner uid 0)"},
      {"a folder above it", [&](pid_t) { linkAs(outside, peer().home + "/.local"); },
       "snapshot write failed: " + reached + "/share: Permission denied",
       "snapshot write failed: " + reached + "/share: Permission denied"},
      {"the handed-over file", [&](pid_t) { linkAs(victim, handedOverPath()); }},
      // The lock is not taken through a link, and nothing is replaced without it.
      {"the lock file", [&](pid_t) { linkAs(victim, handedOverPath() + ".replace.lock"); },
       "snapshot write failed: replacement lock " + handedOverPath() +
           ".replace.lock: a symbolic link is in its place; remove the link, then retry"},
      // The temporary file's name cannot be foreseen: whatever lies under
      // the names the peer can foresee stands in no scan's way.
      {"a link at the temporary file's old name",
       [&](pid_t daemon) { linkAs(victim, handedOverPath() + ".tmp.helperd." + std::to_string(daemon)); }},
      {"a FIFO at the temporary file's old name",
       [&](pid_t daemon) {
         makeDirs(dataFolder());
         ASSERT_EQ(::mkfifo((handedOverPath() + ".tmp.helperd." + std::to_string(daemon)).c_str(), 0600), 0);
       }},
      {"a folder at the temporary file's old name",
       [&](pid_t daemon) { makeDirs(handedOverPath() + ".tmp.helperd." + std::to_string(daemon)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lease_.reset();
    lease_ = TestPeerLease::create();
    ASSERT_TRUE(lease_);
    std::filesystem::remove_all(outside);
    makeDirs(outside);
    writeText(victim, "root's file");
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    auto daemon = start(allowingPeer());
    ASSERT_TRUE(daemon);
    c.plant(daemon->pid());
    // As if the peer had made them.
    for (auto it = std::filesystem::recursive_directory_iterator(peer().home);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      ASSERT_EQ(::lchown(it->path().c_str(), peer().uid, peer().gid), 0);
    }
    const auto lines = scanAs(peer().uid, peer().gid, socketPath(), treeRoot());
    ASSERT_FALSE(lines.empty());
    std::string error = c.error;
    if (const size_t at = error.find("<pid>"); at != std::string::npos) {
      error.replace(at, 5, std::to_string(daemon->pid()));
    }
    if (error.empty()) {
      EXPECT_TRUE(lines.back().contains("done")) << lines.back();
      EXPECT_EQ(ownerOf(handedOverPath()), (Owner{peer().uid, peer().gid, 0600}));
    } else {
      EXPECT_EQ(lines.back(), (json{{"err", error}}));
    }
    if (!c.logged.empty()) {
      EXPECT_EQ(daemon->logLinesAfterStart().back(), "helperd: " + c.logged);
    }
    EXPECT_EQ(readText(victim), "root's file");
    EXPECT_EQ(ownerOf(victim), (Owner{0, 0, 0644}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1) << "created outside the home";
  }
}

// Links on the way to the peer's data folder that the peer or the system
// made lead the hand-over there, in the home or out of it, and the peer's
// client, which accepts only its own data folder's snapshot, finds and
// reads it: a home the system put behind a link (an automounter's
// "/home/<user>", here in a mount namespace of the daemon's own that the
// client joins), a ~/.local/share that the peer made a link into its
// dotfiles, and the peer's folder on another disk reached by a link at any
// step.
TEST_F(HelperDaemonPeers, TheHandOverLandsWhereTheLinksAboveTheDataFolderLead) {
  const std::string realHome = std::filesystem::canonical(scratch.path()).string() + "/var/home/" + peer().name;
  const std::string disk = std::filesystem::canonical(scratch.path()).string() + "/disk/" + peer().name;
  struct Case {
    const char* name;
    bool homeBehindALink;
    std::function<void()> lay;
    std::string realFolder;
  };
  const Case cases[] = {
      {"a home behind a system link", true, [] {}, realHome + "/.local/share/Tarnwick"},
      {"~/.local/share a link the peer made", false,
       [&] {
         makeDirs(peer().home + "/dotfiles/share");
         makeDirs(peer().home + "/.local");
         ASSERT_EQ(::symlink((peer().home + "/dotfiles/share").c_str(), (peer().home + "/.local/share").c_str()), 0);
       },
       peer().home + "/dotfiles/share/Tarnwick"},
      // The peer's own folder on another disk, reached from the home by a
      // link at any step of the way.
      {"~/.local/share a link to the peer's folder on another disk", false,
       [&] {
         makeDirs(disk + "/share");
         makeDirs(peer().home + "/.local");
         ASSERT_EQ(::symlink((disk + "/share").c_str(), (peer().home + "/.local/share").c_str()), 0);
       },
       disk + "/share/Tarnwick"},
      {"~/.local a link there", false,
       [&] {
         makeDirs(disk + "/local/share");
         ASSERT_EQ(::symlink((disk + "/local").c_str(), (peer().home + "/.local").c_str()), 0);
       },
       disk + "/local/share/Tarnwick"},
      {"the data folder itself a link there", false,
       [&] {
         makeDirs(disk + "/Tarnwick");
         makeDirs(peer().home + "/.local/share");
         ASSERT_EQ(::symlink((disk + "/Tarnwick").c_str(), dataFolder().c_str()), 0);
       },
       disk + "/Tarnwick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lease_.reset();
    lease_ = TestPeerLease::create();
    ASSERT_TRUE(lease_);
    std::filesystem::remove_all(scratch / "var");
    std::filesystem::remove_all(disk);
    makeDirs(realHome);
    makeDirs(disk);
    ASSERT_EQ(::chmod(disk.c_str(), 0700), 0);
    c.lay();
    for (const std::string& home : {realHome, peer().home, disk}) {
      for (auto it = std::filesystem::recursive_directory_iterator(home);
           it != std::filesystem::recursive_directory_iterator(); ++it) {
        ASSERT_EQ(::lchown(it->path().c_str(), peer().uid, peer().gid), 0);
      }
      ASSERT_EQ(::chown(home.c_str(), peer().uid, peer().gid), 0);
    }
    std::unique_ptr<DaemonProcess> daemon;
    if (c.homeBehindALink) {
      // The peer's home from the password database is the automounter's
      // link, root's, in a folder only root may write.
      std::vector<std::string> arguments = {
          "--mount", "--propagation", "private", "sh", "-c",
          "mount -t tmpfs -o mode=0755 tarnwick-homes \"$(dirname \"$1\")\" && ln -s \"$2\" \"$1\" && shift 2 && "
          "exec \"$0\" \"$@\"",
          TW_HELPERD_PATH, peer().home, realHome};
      arguments.insert(arguments.end(), {"--allow-uid", std::to_string(peer().uid)});
      DaemonLaunch how;
      how.program = "/usr/bin/unshare";
      how.arguments = std::move(arguments);
      how.socketPath = socketPath();
      daemon = std::make_unique<DaemonProcess>(how, scratch / "helperd-namespaced.log");
      ASSERT_TRUE(daemon->listening()) << daemon->log();
    } else {
      daemon = start(allowingPeer());
      ASSERT_TRUE(daemon);
    }
    const std::string ns = "/proc/" + std::to_string(daemon->pid()) + "/ns/mnt";
    const std::string seen = runAs(
        peer().uid, peer().gid,
        [&] {
          ::setenv("HOME", peer().home.c_str(), 1);
          ::unsetenv("XDG_DATA_HOME");
          ::setenv("TARNWICK_HELPER_SOCKET", socketPath().c_str(), 1);
          const std::unique_ptr<HelperClient> client = HelperClient::connect(HelperEndpoint::fromEnvironment());
          if (!client) return std::string("<no connection>");
          const std::optional<HelperClient::ScanDone> done = client->scan(treeRoot(), nullptr, nullptr);
          if (!done) return std::string("<no accepted snapshot>");
          const std::optional<RestoredDirectoryScan> restored = HelperClient::restoreDirectory(*done);
          return done->snapshotPath + " of " + (restored ? restored->scanRoot : std::string("<unreadable>"));
        },
        [&] {
          const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
          const bool joined = fd >= 0 && ::setns(fd, CLONE_NEWNS) == 0;
          if (fd >= 0) ::close(fd);
          return joined;
        });
    const std::string handedOver = HelperWire::handedOverPath(c.realFolder + "/snapshot.sqlite");
    EXPECT_EQ(seen, handedOver + " of " + treeRoot()) << daemon->log();
    EXPECT_EQ(ownerOf(handedOver), (Owner{peer().uid, peer().gid, 0600}));
  }
  std::filesystem::remove_all(scratch / "var");
  std::filesystem::remove_all(scratch / "disk");
}

}  // namespace
}  // namespace tw::testing
