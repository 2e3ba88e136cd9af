// A development daemon for one test: it runs without root rights (as the
// test user when the tests run as root, else as the tests' own user), on a
// socket in a scratch folder, writing its snapshot to a "data" folder
// there ($TARNWICK_HELPER_SNAPSHOT). The scratch folder belongs to the
// daemon's user, so it can make its socket and files there, and holds the
// copy of the daemon that the test user runs.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Support/OtherUser.hpp"
#include "Support/Scratch.hpp"
#include "Support/TestPeer.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "helperd/DaemonHarness.hpp"

namespace tw::testing {

// The names in `folder`.
inline std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The path of the first entry of `folder` whose name starts with `prefix`;
// "" when there is none.
inline std::string entryStartingWith(const std::string& folder, const std::string& prefix) {
  for (const std::string& name : namesIn(folder)) {
    if (name.starts_with(prefix)) return folder + "/" + name;
  }
  return {};
}

// The root a snapshot file says it maps.
inline std::string scanRootOf(const std::string& snapshot) {
  SnapshotStore store(snapshot, true);
  return store.metaValue("scan_root").value_or("");
}

class DevDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) {
      runAs_ = ensureTestPeer();
      if (!runAs_) GTEST_SKIP() << "cannot create the test user twtestpeer";
    }
    const uid_t uid = runAs_ ? runAs_->uid : ::geteuid();
    const gid_t gid = runAs_ ? runAs_->gid : ::getegid();
    makeDirs(dataFolder());
    for (const std::string& path : {scratch.path(), dataFolder()}) {
      ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
  }

  std::string dataFolder() const { return scratch / "data"; }
  std::string snapshotPath() const { return scratch / "data/snapshot.sqlite"; }
  std::string socketPath() const { return scratch / "helperd.sock"; }

  DaemonLaunch launch(std::vector<std::string> arguments = {}) const {
    DaemonLaunch out;
    out.arguments = std::move(arguments);
    out.socketPath = socketPath();
    out.snapshotPath = snapshotPath();
    out.runAs = runAs_;
    // The test user cannot reach the build where the checkout lies in a
    // private folder.
    if (runAs_) out.program = reachableCopy(TW_HELPERD_PATH, scratch.path());
    return out;
  }

  // Starts it and waits for its start line; null (with a failure) when it
  // does not come.
  std::unique_ptr<DaemonProcess> start(const DaemonLaunch& how) {
    auto daemon = std::make_unique<DaemonProcess>(how, scratch / ("helperd" + std::to_string(++started_) + ".log"));
    if (!daemon->listening()) {
      ADD_FAILURE() << "the daemon did not start:\n" << daemon->log();
      return nullptr;
    }
    return daemon;
  }
  std::unique_ptr<DaemonProcess> start(std::vector<std::string> arguments = {}) {
    return start(launch(std::move(arguments)));
  }

  ScratchDir scratch;
  std::optional<TestUser> runAs_;

 private:
  int started_ = 0;
};

}  // namespace tw::testing
