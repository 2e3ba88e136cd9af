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
// hand over anything outside the peer's home.
TEST_F(HelperDaemonPeers, LinksInThePeersFoldersNeverLeadRootOutside) {
  const std::string outside = scratch / "outside";
  const std::string victim = outside + "/victim";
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
  const Case cases[] = {
      {"the data folder", [&](pid_t) { linkAs(outside, dataFolder()); }, "snapshot dir escapes peer home",
       "refused snapshot write outside home: " + outside},
      {"a folder above it", [&](pid_t) { linkAs(outside, peer().home + "/.local"); },
       "snapshot dir escapes peer home", "refused snapshot write outside home: " + outside + "/share/Tarnwick"},
      {"the handed-over file", [&](pid_t) { linkAs(victim, handedOverPath()); }},
      // The lock is not taken through a link, and nothing is replaced without it.
      {"the lock file", [&](pid_t) { linkAs(victim, handedOverPath() + ".replace.lock"); },
       "snapshot write failed: replacement lock " + handedOverPath() +
           ".replace.lock: a symbolic link is in its place; remove the link, then retry"},
      {"the temporary file",
       [&](pid_t daemon) { linkAs(victim, handedOverPath() + ".tmp.helperd." + std::to_string(daemon)); },
       "snapshot write failed: temporary snapshot file " + handedOverPath() + ".tmp.helperd.<pid>: File exists"},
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

// Links above the peer's data folder that the peer or the system made lead
// the hand-over there, and the peer's client, which accepts only its own
// data folder's snapshot, finds and reads it: a home the system put behind
// a link (an automounter's "/home/<user>", here in a mount namespace of the
// daemon's own that the client joins) and a ~/.local/share that the peer
// made a link into its dotfiles.
TEST_F(HelperDaemonPeers, TheHandOverLandsWhereTheLinksAboveTheDataFolderLead) {
  const std::string realHome = std::filesystem::canonical(scratch.path()).string() + "/var/home/" + peer().name;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lease_.reset();
    lease_ = TestPeerLease::create();
    ASSERT_TRUE(lease_);
    std::filesystem::remove_all(scratch / "var");
    makeDirs(realHome);
    c.lay();
    for (const std::string& home : {realHome, peer().home}) {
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
}

}  // namespace
}  // namespace tw::testing
