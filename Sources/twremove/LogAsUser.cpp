#include "twremove/LogAsUser.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tw::twremove {
namespace {

// Reaps `pid`, killing it once `timeout` has passed.
void reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void appendLogAsUser(uid_t uid, gid_t gid, const std::string& directory, const std::vector<DeletionLogEntry>& entries,
                     std::chrono::system_clock::time_point startedAt, std::chrono::system_clock::time_point finishedAt,
                     std::chrono::milliseconds timeout) {
  if (entries.empty() || directory.empty()) return;
  if (::geteuid() != 0) {
    if (::geteuid() == uid) DeletionLog(directory).append(entries, startedAt, finishedAt);
    return;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) {
    // The tool is single-threaded, so the child may allocate. Each step is
    // checked: a child still holding root must not touch the folder.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    if (::getuid() != uid || ::geteuid() != uid || ::getegid() != gid) ::_exit(2);
    if (uid != 0 && ::setuid(0) == 0) ::_exit(2);
    DeletionLog(directory).append(entries, startedAt, finishedAt);
    ::_exit(0);
  }
  reapWithin(pid, timeout);
}

}  // namespace tw::twremove
