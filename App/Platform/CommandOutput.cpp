/*
 * Starts the program with its output on a pipe, then works in two phases against a single
 * deadline: it reads until the pipe closes, then polls for the exit status. Reading comes first
 * because a program blocked on a full pipe would never exit. What was read is returned only with
 * exit status 0; a program that outlasts the deadline is killed and its output discarded.
 */
#include "App/Platform/CommandOutput.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Platform/FileDescriptor.hpp"

extern char** environ;

namespace tw {
namespace {

// Caps what is kept, not what is read: with 65,000 bytes held, a read of 4,096 adds just 536.
constexpr size_t kOutputLimit = 64 * 1024;

// The wait has no limit because SIGKILL can't be caught or ignored; without it the child would
// stay a zombie.
void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> commandOutput(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  if (argv.empty()) return std::nullopt;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  platform::UniqueFd readEnd(ends[0]);
  platform::UniqueFd writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  for (std::string& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or the pipe would never report end of file and
  // reading would last until the deadline.
  writeEnd.reset();
  if (spawned != 0) return std::nullopt;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto millisecondsLeft = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  std::string output;
  for (;;) {
    const auto left = millisecondsLeft();
    if (left <= 0) break;
    struct pollfd ready {readEnd.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the program closed its output, usually by ending
    // Past the limit the rest is read and dropped, so the program never
    // blocks on a full pipe.
    output.append(buffer, std::min(static_cast<size_t>(got), kOutputLimit - output.size()));
  }
  // A program that closed its output but lingers is waited for only up to
  // the same deadline.
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
      return std::nullopt;
    }
    // Zero means still running; an error such as ECHILD means there is no status left to collect.
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (millisecondsLeft() <= 0) break;
    ::usleep(2000);
  }
  killAndReap(pid);
  return std::nullopt;
}

}  // namespace tw
