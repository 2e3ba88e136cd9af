#include "twremove/LogAsUser.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tw::twremove {
namespace {

// The writer child's statuses besides an error number.
constexpr int kWritten = 0;
constexpr int kNoIdentity = 255;

// Reaps `pid`, killing it once `timeout` has passed; its exit status, or
// nothing when it had to be killed or could not be waited for.
std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::string> reasonFor(int error) {
  if (error == kWritten) return std::nullopt;
  return DeletionLog::failureText(error);
}

}  // namespace

std::optional<std::string> appendLogAsUser(uid_t uid, gid_t gid, const std::string& directory,
                                           const std::vector<DeletionLogEntry>& entries,
                                           std::chrono::system_clock::time_point startedAt,
                                           std::chrono::system_clock::time_point finishedAt,
                                           std::chrono::milliseconds timeout) {
  if (entries.empty()) return std::nullopt;
  if (directory.empty()) return "no log folder";
  if (::geteuid() != 0) {
    if (::geteuid() != uid) return "could not act as the user";
    return reasonFor(DeletionLog(directory).append(entries, startedAt, finishedAt));
  }
  const pid_t pid = ::fork();
  if (pid < 0) return reasonFor(errno);
  if (pid == 0) {
    // The tool is single-threaded, so the child may allocate. Each step is
    // checked: a child still holding root must not touch the folder.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(kNoIdentity);
    if (::getuid() != uid || ::geteuid() != uid || ::getegid() != gid) ::_exit(kNoIdentity);
    if (uid != 0 && ::setuid(0) == 0) ::_exit(kNoIdentity);
    const int error = DeletionLog(directory).append(entries, startedAt, finishedAt);
    // An error number past what a status carries still says "not written".
    ::_exit(error == kWritten ? kWritten : (error > 0 && error < kNoIdentity ? error : EIO));
  }
  const std::optional<int> status = reapWithin(pid, timeout);
  if (!status) return "timed out";
  if (*status == kNoIdentity) return "could not act as the user";
  return reasonFor(*status);
}

}  // namespace tw::twremove
