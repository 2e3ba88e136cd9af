/*
 * Runs a test body in a second copy of the test program that has an environment, and where asked a
 * keyring, of its own. Both sides come through the same entry point: the parent finds no mode
 * variable, makes a scratch home and starts one child per step; the child runs the same test,
 * finds the variable set and goes on to the body. They talk through environment variables, an
 * outcome file and a log. A child that dies before it writes an outcome leaves an empty one, which
 * the parent counts as a failure.
 */
#include "Support/KeyringSession.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Support/OnPath.hpp"
#include "Support/Scratch.hpp"

extern char** environ;

namespace tw::testing {
namespace {

constexpr const char* kModeVariable = "TW_KEYRING_SESSION_MODE";
constexpr const char* kOutcomeVariable = "TW_KEYRING_SESSION_OUTCOME";

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeOutcome(const std::string& text) {
  const char* path = std::getenv(kOutcomeVariable);
  if (path != nullptr) std::ofstream(path) << text;
}

// Starts `argv` with `env`; its standard input from `stdinFd` (or
// /dev/null) and its output appended to `outputPath` (or /dev/null).
pid_t spawn(const std::vector<std::string>& argv, char** env, int stdinFd, const std::string& outputPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) {
    // The copy made on descriptor 0 loses close-on-exec, so the program keeps its input although
    // the pipe itself was opened with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  const std::string output = outputPath.empty() ? "/dev/null" : outputPath;
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Standard error shares the open file of standard output, so both land in the log in the order
  // they were written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status, or -1 when the process was ended by a signal or could not be waited for. A wait
// broken off by a signal is taken up again.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the child: the keyring up, the body, the keyring down. A "private"
// keyring starts unlocked with its password, one "private-locked" from
// its file without it; a "private-first-login" child runs `save` instead
// of the body.
void runChild(const std::string& mode, const std::function<void()>& save, const std::function<void()>& body) {
  pid_t daemon = -1;
  if (mode.starts_with("private")) {
    const std::vector<std::string> argv =
        mode.starts_with("private-locked")
            ? std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--components=secrets"}
            : std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
    int password[2] = {-1, -1};
    // A locked keyring gets no pipe: both ends stay -1, and spawn() then gives the daemon
    // /dev/null as its input.
    if (!mode.starts_with("private-locked") && ::pipe2(password, O_CLOEXEC) != 0) {
      writeOutcome("skip: no pipe for the keyring password");
      return;
    }
    daemon = spawn(argv, environ, password[0], "");
    if (password[0] >= 0) {
      ::close(password[0]);
      // The size less one leaves out the closing null byte, which would otherwise be sent as part
      // of the password. Closing the write end afterwards gives the daemon its end of input.
      const char secret[] = "tarnwick-test-keyring";
      (void)!::write(password[1], secret, sizeof secret - 1);
      ::close(password[1]);
    }
    // Blocks until the secrets service has its name on the bus, for 20 seconds at most; without
    // this the body could run before the daemon answers.
    const pid_t waiter =
        spawn({"gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.secrets"}, environ, -1, "");
    // The waiter is checked before it is waited for: waitpid takes -1 to mean any child, so
    // waitFor(-1) could reap the daemon instead.
    if (daemon < 0 || waiter < 0 || waitFor(waiter) != 0) {
      if (daemon > 0) {
        ::kill(daemon, SIGTERM);
        waitFor(daemon);
      }
      writeOutcome("skip: the private keyring did not come up");
      return;
    }
  }
  if (mode == "private-first-login") {
    save();
  } else {
    body();
  }
  if (daemon > 0) {
    ::kill(daemon, SIGTERM);
    waitFor(daemon);
  }
  // The test is still running here, so this is its result so far, with the failures the body has
  // just recorded. A body that both failed and skipped counts as failed.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test->result()->Failed()) {
    writeOutcome("fail");
  } else if (test->result()->Skipped()) {
    writeOutcome("skip: the body skipped");
  } else {
    writeOutcome("pass");
  }
}

// Runs the current test again in a child in `mode`, with HOME and the XDG
// folders in `scratch` (kept from one child to the next); its outcome file
// is named after `step`.
struct ChildRun {
  std::string outcome;
  int exitCode = -1;
  std::string log;
};

ChildRun runOneChild(const std::string& mode, const ScratchDir& scratch, const std::string& step) {
  char self[4096];
  // readlink writes no closing null, so one byte of the buffer is kept back for it.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {"fail", -1, "cannot find the test program"};
  self[length] = '\0';
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Suite and name in full, so the child runs this test alone: suite A and test B give
  // --gtest_filter=A.B.
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();

  const std::string home = scratch / "home";
  const std::string runtime = scratch / "run";
  const std::string outcome = scratch / (step + "-outcome");
  const std::string log = scratch / (step + "-log");

  // Nothing of the user's session reaches the child, except the display
  // where the mode asks for it.
  const bool display = mode.ends_with("-display");
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (display && (name == "DISPLAY" || name == "XAUTHORITY")) {
      variables.push_back(variable);
      continue;
    }
    // The variables set again below must go first, as a lookup could otherwise find the old value.
    // The GTEST_ ones go because a shard setting, for instance, could leave the child with no test
    // to run.
    if (name == "HOME" || name.starts_with("XDG_") || name.starts_with("DBUS_") || name == "DISPLAY" ||
        name == "WAYLAND_DISPLAY" || name.starts_with("GNOME_KEYRING") || name.starts_with("GTEST_")) {
      continue;
    }
    variables.push_back(variable);
  }
  variables.push_back("HOME=" + home);
  variables.push_back("XDG_DATA_HOME=" + home + "/.local/share");
  variables.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  variables.push_back("XDG_CACHE_HOME=" + home + "/.cache");
  variables.push_back("XDG_RUNTIME_DIR=" + runtime);
  variables.push_back(std::string(kModeVariable) + "=" + mode);
  variables.push_back(std::string(kOutcomeVariable) + "=" + outcome);
  // The private modes need no address here, since dbus-run-session hands its own bus to the
  // program it starts.
  if (!mode.starts_with("private")) variables.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch / "no-bus"));
  std::vector<char*> env;
  // Pointers are taken only once the list is complete: another push_back could move the strings
  // and leave these dangling.
  for (std::string& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);

  std::vector<std::string> argv;
  if (mode.starts_with("private")) argv = {"dbus-run-session", "--"};
  argv.push_back(self);
  argv.push_back(filter);
  const pid_t child = spawn(argv, env.data(), -1, log);
  if (child <= 0) return {"fail", -1, std::string("cannot start the child test: ") + std::strerror(errno)};
  ChildRun run;
  run.exitCode = waitFor(child);
  run.outcome = readAll(outcome);
  run.log = readAll(log);
  return run;
}

void runInChild(const std::string& mode, const std::function<void()>& save, const std::function<void()>& body) {
  if (const char* current = std::getenv(kModeVariable); current != nullptr) {
    runChild(current, save, body);
    return;
  }
  if (mode.starts_with("private")) {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "gdbus"}) {
      if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    }
  }
  // Outlives all the steps, so the keyring file saved by the first login is still in the home
  // folder when the locked step starts.
  ScratchDir scratch;
  ASSERT_EQ(::mkdir((scratch / "home").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((scratch / "run").c_str(), 0700), 0);

  // A login again is a session of its own: a bus, a keyring daemon and a
  // program of its own, each started anew.
  std::vector<std::pair<std::string, std::string>> steps;
  // A relogin mode never reaches a child itself but is split in two: "private-relogin-display"
  // becomes "private-first-login", which gets no display, and then "private-locked-display".
  if (mode.starts_with("private-relogin")) {
    steps = {{"private-first-login", "first-login"},
             {mode.ends_with("-display") ? "private-locked-display" : "private-locked", "locked"}};
  } else {
    steps = {{mode, "run"}};
  }
  for (const auto& [stepMode, step] : steps) {
    const ChildRun run = runOneChild(stepMode, scratch, step);
    // Looked at before the checks below, so that a child which could not set up is no failure. The
    // macro returns, which drops the later steps too.
    if (run.outcome.starts_with("skip")) GTEST_SKIP() << step << ": " << run.outcome;
    EXPECT_EQ(run.outcome, "pass") << step << ": the child test (exit " << run.exitCode << ") said:\n" << run.log;
    EXPECT_EQ(run.exitCode, 0) << step << ":\n" << run.log;
    // A later step builds on what the earlier one saved, so it would only fail again for the same
    // cause.
    if (run.outcome != "pass" || run.exitCode != 0) return;
  }
}

}  // namespace

// Modes are matched by their start and end: "private" asks for a bus and a daemon, "-display" lets
// DISPLAY and XAUTHORITY through. The empty save function is never called, as only the relogin
// modes lead to the step that uses it.
void runWithPrivateKeyring(const std::function<void()>& body) { runInChild("private", {}, body); }

void runWithoutKeyring(const std::function<void()>& body) { runInChild("none", {}, body); }

void runWithPrivateKeyringOnDisplay(const std::function<void()>& body) { runInChild("private-display", {}, body); }

void runWithoutKeyringOnDisplay(const std::function<void()>& body) { runInChild("none-display", {}, body); }

void runWithKeyringLockedAfterLogin(const std::function<void()>& save, const std::function<void()>& body) {
  runInChild("private-relogin", save, body);
}

void runWithKeyringLockedAfterLoginOnDisplay(const std::function<void()>& save, const std::function<void()>& body) {
  runInChild("private-relogin-display", save, body);
}

}  // namespace tw::testing
