// Running an app test as a user who is not root. Root reads every folder
// and may take any right; a person at the desktop may not, and some faults
// show only then.
//
// The test calls rerunAsTestPeer() in its parent run: the test runs again,
// by its full name, in a child copy of the test program that has dropped to
// the test user's ids (no supplementary groups), with HOME and the XDG
// folders inside that user's home, no session bus, on the parent's X
// display (its authority file copied into the home for that user), and
// with `variables` ("NAME=value") added or put in place of the same names. The parent reports the child's
// failure, with its output, as its own. In the child, inTestPeerRun() is
// true and the test does its work.
//
// Only root can play the test user; elsewhere the test runs as the user it
// already is, not root, and does its work at once (inTestPeerRun() is true
// there too).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Support/FileText.hpp"
#include "Support/OtherUser.hpp"
#include "Support/Scratch.hpp"
#include "helperd/DaemonHarness.hpp"

extern char** environ;

namespace tw::testing {

// What the runs share; not for the tests.
namespace peerrun {

inline constexpr const char* kChildVariable = "TW_AS_TEST_PEER";

// The variables of this process that the child keeps: none of the session,
// the home or the test selection.
inline std::vector<std::string> keptVariables() {
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (name == "HOME" || name == "USER" || name == "LOGNAME" || name == "XAUTHORITY" || name.starts_with("XDG_") ||
        name.starts_with("DBUS_") || name.starts_with("GTEST_") || name == kChildVariable) {
      continue;
    }
    kept.push_back(variable);
  }
  return kept;
}

}  // namespace peerrun

// Whether this run does the test's work: the child, or a run that is not
// root to begin with.
inline bool inTestPeerRun() { return ::geteuid() != 0 || std::getenv(peerrun::kChildVariable) != nullptr; }

// Runs the current test again as `user` (see above) and waits for it.
inline void rerunAsTestPeer(const TestUser& user, const std::vector<std::string>& variables = {}) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();

  const std::string& home = user.home;
  for (const char* folder : {"/.local/share", "/.config", "/.cache", "/run"}) makeDirs(home + folder);
  std::vector<std::string> environment = peerrun::keptVariables();
  environment.push_back("HOME=" + home);
  environment.push_back("USER=" + user.name);
  environment.push_back("LOGNAME=" + user.name);
  environment.push_back("XDG_DATA_HOME=" + home + "/.local/share");
  environment.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  environment.push_back("XDG_CACHE_HOME=" + home + "/.cache");
  environment.push_back("XDG_RUNTIME_DIR=" + home + "/run");
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/run/no-bus");
  environment.push_back(std::string(peerrun::kChildVariable) + "=1");
  if (const char* authority = std::getenv("XAUTHORITY"); authority != nullptr && entryExists(authority)) {
    const std::string copy = home + "/.Xauthority";
    std::filesystem::copy_file(authority, copy, std::filesystem::copy_options::overwrite_existing);
    environment.push_back("XAUTHORITY=" + copy);
  }
  for (const std::string& variable : variables) {
    const std::string name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(environment, [&](const std::string& kept) { return kept.starts_with(name); });
    environment.push_back(variable);
  }
  // Everything made here becomes the user's.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
  }
  ::chmod((home + "/run").c_str(), 0700);

  // The build may lie in a folder the test user cannot enter (a checkout
  // in a private folder): the child runs the test program from here.
  ScratchDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  std::string program;
  ASSERT_NO_THROW(program = reachableCopy(self, scratch.path()));
  const std::string log = scratch / "child.log";
  const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(output, 0);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string selection = filter;
  char* argv[] = {program.data(), selection.data(), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    // Async-signal-safe calls only.
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    if (::chdir(home.c_str()) != 0 || !dropTo(user.uid, user.gid)) ::_exit(126);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(output);
  ASSERT_GT(child, 0) << std::strerror(errno);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the run as " << user.name << " failed (status " << status << "):\n"
      << readText(log);
}

}  // namespace tw::testing
