/*
 * Finds the user behind a pkexec run and forks a child that takes that user's ids for one step.
 * The lookup comes first and leaves the ids in an InvokingUser, which runAsUser() only reads. The
 * parent keeps its own identity and waits for the child's end or a stop.
 */
#include "twcleanup/InvokingUser.hpp"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "twcleanup/ArgumentList.hpp"
#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"

namespace tw::cli {

std::optional<InvokingUser> invokingUser() {
  if (::geteuid() != 0) return std::nullopt;
  const char* named = std::getenv("PKEXEC_UID");
  if (named == nullptr) return std::nullopt;
  const std::string_view text(named);
  const std::optional<int64_t> number =
      !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos ? parseDecimal(text)
                                                                                         : std::nullopt;
  // The bound is 4294967294 with 32-bit ids: the next value, (uid_t)-1, means "leave unchanged" to
  // some id calls and is no user.
  if (!number || *number < 0 || *number > static_cast<int64_t>(static_cast<uid_t>(-2))) {
    refuse("error: PKEXEC_UID names no user\n", kExitNoPermission);
  }
  const auto uid = static_cast<uid_t>(*number);
  if (uid == 0) return std::nullopt;

  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // An unknown uid is not an error to getpwuid_r: it returns 0 and leaves `found` null, hence both
  // tests.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    refuse("error: PKEXEC_UID names no user\n", kExitNoPermission);
  }
  InvokingUser user;
  user.uid = uid;
  user.gid = entry.pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    // A failed call may have stored the needed size in `count`; where it did not, the room
    // doubles, 64 to 128. On success `count` is the real number, to which the list is cut below.
    if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
    groups.resize(static_cast<size_t>(count));
  }
  groups.resize(static_cast<size_t>(count));
  user.groups = std::move(groups);
  return user;
}

std::optional<int> runAsUser(const InvokingUser& user, const std::function<int()>& step,
                             const std::function<bool()>& stop) {
  // What the parent has buffered would otherwise be written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "cannot start the writer");
  if (child == 0) {
    int status = kExitNoPermission;
    // Groups and gid go first because setuid() gives up the right to change them. The last call
    // must fail: if root could be regained, the step does not run.
    const bool taken = ::setgroups(user.groups.size(), user.groups.data()) == 0 && ::setgid(user.gid) == 0 &&
                       ::setuid(user.uid) == 0 && ::getuid() == user.uid && ::geteuid() == user.uid &&
                       ::getegid() == user.gid && ::setuid(0) != 0;
    if (taken) {
      status = step();
    } else {
      writeStandardError("error: cannot take the invoking user's identity\n");
    }
    // _exit() flushes no stdio buffers, so what the step printed would be lost without this.
    std::fflush(nullptr);
    ::_exit(status);
  }

  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    // A child ended by SIGKILL, signal 9, gives 137.
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) return kExitFailure;
    if (stop && stop()) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    ::poll(nullptr, 0, 100);
  }
}

}  // namespace tw::cli
