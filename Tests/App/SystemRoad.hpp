// The administrator and daemon roads for real: our polkit policies read by
// a real polkitd on a private system bus, pkexec, and our daemon run as
// root, all in a mount namespace of their own (Tests/scripts/
// system_road.sh), so nothing on the machine changes. The programs lie
// where the build installs them (its prefix, tmpfs-covered there), so the
// policies are exactly the ones `make install` lays out.
//
// Work that must run as the test user runs in a child process that joins
// the namespace and drops to that user (asUser). The administrator's
// answer is the test's to set (answer); what polkit was asked is noted
// (takeQuestions). The daemons stop, and the namespace goes, with the
// object, or with the test process.
//
// Paths of the build come from compile definitions: TW_SYSTEM_ROAD_SCRIPT,
// TW_INSTALL_PREFIX, TW_POLKIT_ACTIONS_DIR, TW_REMOVE_POLICY,
// TW_SCAN_POLICY, TW_TWREMOVE_PATH, TW_CLEANUP_PATH, TW_HELPERD_PATH.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Support/Scratch.hpp"
#include "Support/TestPeer.hpp"

namespace tw::testing {

class SystemRoad final {
 public:
  // Why this machine cannot run it (not root, a program or folder
  // missing); empty when it can.
  static std::string unavailable();
  // Starts it where it is available; nothing, with the reason in
  // `whyNot` (the daemons' logs when it did not come up), otherwise.
  static std::unique_ptr<SystemRoad> start(std::string& whyNot);
  ~SystemRoad();
  SystemRoad(const SystemRoad&) = delete;
  SystemRoad& operator=(const SystemRoad&) = delete;

  const TestUser& user() const { return user_; }
  // The installed programs, where the policies and the unit name them.
  static std::string removeTool();
  static std::string scanTool();
  std::string daemonSocket() const { return scratch_ / "helperd.sock"; }

  // The administrator's answer to our actions from now on.
  void answer(bool yes) const;
  // polkit's questions for the test user since the last call, one
  // "<action id> <command line>" each.
  std::vector<std::string> takeQuestions() const;
  // Runs `body` in a child process in the namespace as the test user (its
  // HOME, no XDG folders set, the test's X server open to it) and returns
  // what it returned, or "<child failed>".
  std::string asUser(const std::function<std::string()>& body) const;
  // A new folder owned by the test user, which the user and root can reach.
  std::string userFolder(const std::string& name) const;
  // The daemons' logs, for a failure message.
  std::string logs() const;

 private:
  SystemRoad(TestUser user) : user_(std::move(user)) {}
  TestUser user_;
  ScratchDir scratch_;
  pid_t keeper_ = -1;
  int keeperInput_ = -1;
};

}  // namespace tw::testing
