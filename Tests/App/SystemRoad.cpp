/*
 * Brings up a system bus, polkitd and the daemon through a script in a mount namespace of its own,
 * and lets tests act in it. start checks the machine, spawns the script as the keeper and waits
 * until it says "ready" on a pipe. The object holds the writing end of the keeper's input, and the
 * destructor closes it and waits for the keeper to end. In between, answer and takeQuestions
 * exchange files with the road through the scratch folder, and asUser enters the namespace through
 * the keeper's entry in /proc, so the keeper has to be running.
 */
#include "App/SystemRoad.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Support/FileText.hpp"
#include "Support/OnPath.hpp"
#include "Support/OtherUser.hpp"
#include "Support/Scratch.hpp"

extern char** environ;

namespace tw::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
// The pkexec the app's polkit backend runs.
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kRulesFolder = "/etc/polkit-1/rules.d";
// Three daemons start one after the other, each waited for up to a minute
// by the script.
constexpr auto kStartLimit = std::chrono::seconds(200);
// How long the keeper may take to end by itself before it is killed.
constexpr auto kStopLimit = std::chrono::seconds(20);

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Gives the first reason found; the checks for programs, folders and the prefix change nothing on
// the machine.
std::string SystemRoad::unavailable() {
  if (::geteuid() != 0) return "needs root, to mount and to start polkitd and the daemon";
  for (const char* program : {"unshare", "dbus-daemon", "dbus-send", "pkaction"}) {
    if (!onPath(program)) return std::string(program) + " is not installed (scripts/setup installs it)";
  }
  struct stat st {};
  // pkexec gains root from its set-user-ID bit and its owner, so a copy without either could not
  // run anything as root.
  if (::stat(kPkexec, &st) != 0 || (st.st_mode & S_ISUID) == 0 || st.st_uid != 0) {
    return std::string(kPkexec) + " is missing or not set-user-ID root (scripts/setup installs pkexec)";
  }
  if (::access(kPolkitd, X_OK) != 0) return std::string(kPolkitd) + " is missing (scripts/setup installs polkitd)";
  for (const std::string folder : {"/run/dbus", TW_POLKIT_ACTIONS_DIR, kRulesFolder}) {
    if (!isFolder(folder)) return folder + " is missing";
  }
  // The prefix is covered with an empty file system for the run: only one
  // that holds nothing the road itself needs.
  const std::string prefix = TW_INSTALL_PREFIX;
  if (prefix == "/" || prefix == "/usr" || !isFolder(prefix)) {
    return "the build's install prefix " + prefix + " is not a folder that can stand empty for the run";
  }
  return {};
}

std::unique_ptr<SystemRoad> SystemRoad::start(std::string& whyNot) {
  whyNot = unavailable();
  if (!whyNot.empty()) return nullptr;
  std::optional<TestUser> user = ensureTestPeer();
  if (!user) {
    whyNot = "cannot create the test user twtestpeer";
    return nullptr;
  }
  // The constructor is private, which std::make_unique cannot reach. From here on an early return
  // destroys the road, and the destructor stops whatever was started.
  std::unique_ptr<SystemRoad> road(new SystemRoad(*user));
  // The user and polkitd read (and polkitd writes) files here.
  ::chmod(road->scratch_.path().c_str(), 0755);

  // Private propagation keeps mounts made inside from reaching the machine. unshare replaces
  // itself with bash, so keeper_ is the process id of the script's shell.
  std::vector<std::string> arguments = {"unshare", "--mount", "--propagation", "private", "bash",
                                        TW_SYSTEM_ROAD_SCRIPT, road->scratch_.path(), road->user_.name,
                                        TW_INSTALL_PREFIX, TW_POLKIT_ACTIONS_DIR, TW_REMOVE_POLICY,
                                        TW_SCAN_POLICY, TW_TWREMOVE_PATH, TW_CLEANUP_PATH, TW_HELPERD_PATH};
  std::vector<char*> argv;
  // The pointers lead into the strings of `arguments`, which must not change or go until the spawn
  // is done.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  // Close-on-exec keeps the original ends out of the keeper; the copies made by dup2 below stay
  // open there. If the keeper inherited the writing end of its own input, it would not see the end
  // of it when the destructor closes ours.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    whyNot = "no pipe";
    return nullptr;
  }
  const std::string keeperLog = road->scratch_ / "keeper.log";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&files, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, keeperLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = ::posix_spawnp(&road->keeper_, "unshare", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(input[0]);
  ::close(output[1]);
  road->keeperInput_ = input[1];
  // With -1 the wait below is skipped, and the destructor has no process to wait for.
  if (spawned != 0) road->keeper_ = -1;

  // "ready" once the bus, polkitd and the daemon are up; the end of the
  // output first when the keeper failed.
  std::string said;
  const auto deadline = Clock::now() + kStartLimit;
  while (road->keeper_ > 0 && said.find("ready\n") == std::string::npos && Clock::now() < deadline) {
    struct pollfd entry {output[0], POLLIN, 0};
    // Wakes at least every 100 ms, so the deadline is checked even when the keeper says nothing.
    if (::poll(&entry, 1, 100) <= 0) continue;
    char chunk[256];
    const ssize_t got = ::read(output[0], chunk, sizeof chunk);
    // Zero means that no writer is left, so "ready" can no longer come.
    if (got <= 0) break;
    // Chunks are collected, because "ready" may arrive split over two reads.
    said.append(chunk, static_cast<size_t>(got));
  }
  ::close(output[0]);
  if (said.find("ready\n") == std::string::npos) {
    // The logs are read before the return, while the road and its scratch folder still exist.
    whyNot = "the system road did not come up:\n" + road->logs();
    return nullptr;
  }
  return road;
}

SystemRoad::~SystemRoad() {
  if (keeperInput_ >= 0) ::close(keeperInput_);
  if (keeper_ <= 0) return;
  const auto deadline = Clock::now() + kStopLimit;
  // Zero means that the keeper still runs; its process id, or an error, ends the wait.
  while (::waitpid(keeper_, nullptr, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(keeper_, SIGKILL);
      ::waitpid(keeper_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string SystemRoad::removeTool() { return std::string(TW_INSTALL_PREFIX) + "/libexec/tarnwick/twremove"; }

std::string SystemRoad::scanTool() { return std::string(TW_INSTALL_PREFIX) + "/bin/twcleanup"; }

void SystemRoad::answer(bool yes) const { std::ofstream(scratch_ / "answer", std::ios::trunc) << (yes ? "yes\n" : "no\n"); }

std::vector<std::string> SystemRoad::takeQuestions() const {
  std::vector<std::string> questions;
  std::istringstream lines(readText(scratch_ / "asked"));
  for (std::string line; std::getline(lines, line);) questions.push_back(line);
  // Emptied in place: the file stays polkitd's to write.
  std::ofstream(scratch_ / "asked", std::ios::trunc);
  return questions;
}

std::string SystemRoad::asUser(const std::function<std::string()>& body) const {
  const std::string namespaceFile = "/proc/" + std::to_string(keeper_) + "/ns/mnt";
  const TestUser& user = user_;
  // The test's X server admits whoever holds its cookie: a copy of it is
  // the user's.
  const char* cookie = std::getenv("XAUTHORITY");
  const std::string userCookie = scratch_ / "xauthority";
  if (cookie != nullptr && entryExists(cookie)) {
    // The copy is readable by its owner alone, so it has to be handed to the test user before the
    // child can use it.
    writeText(userCookie, readText(cookie));
    if (::chmod(userCookie.c_str(), 0600) != 0 || ::chown(userCookie.c_str(), user.uid, user.gid) != 0) {
      return "<cannot hand over the X cookie>";
    }
  }
  return runAs(user.uid, user.gid, body, [&] {
    if (cookie != nullptr && ::setenv("XAUTHORITY", userCookie.c_str(), 1) != 0) return false;
    const int ns = ::open(namespaceFile.c_str(), O_RDONLY | O_CLOEXEC);
    // Joining a mount namespace takes root's privileges, so this has to happen before the child
    // drops to the user.
    if (ns < 0 || ::setns(ns, CLONE_NEWNS) != 0) return false;
    ::close(ns);
    // These would lead the body to the test process's own folders, buses and helper instead of the
    // ones found through HOME and the defaults.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                             "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "TARNWICK_HELPER_SOCKET",
                             "TARNWICK_HELPER_SNAPSHOT"}) {
      ::unsetenv(name);
    }
    return ::setenv("HOME", user.home.c_str(), 1) == 0 && ::setenv("USER", user.name.c_str(), 1) == 0 &&
           ::setenv("LOGNAME", user.name.c_str(), 1) == 0 && ::chdir("/") == 0;
  });
}

std::string SystemRoad::userFolder(const std::string& name) const {
  const std::string folder = scratch_ / name;
  makeDirs(folder);
  // An empty text tells the caller that the folder could not be handed over.
  if (::chown(folder.c_str(), user_.uid, user_.gid) != 0 || ::chmod(folder.c_str(), 0755) != 0) return {};
  return folder;
}

std::string SystemRoad::logs() const {
  std::string out;
  // keeper.log holds the standard error of the spawned script, which is where a failure before any
  // daemon started would show.
  for (const char* name : {"keeper.log", "dbus.log", "polkitd.log", "helperd.log"}) {
    out += std::string("--- ") + name + "\n" + readText(scratch_ / name);
  }
  return out;
}

}  // namespace tw::testing
