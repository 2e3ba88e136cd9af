/*
 * Runs a function in a forked child and brings its string back through a pipe, if asked after the
 * child has given up root. The text counts only when the child exits with 0; otherwise the caller
 * gets the failure marker.
 */
#include "Support/OtherUser.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace tw::testing {

bool dropTo(uid_t uid, gid_t gid) {
  // The user goes last: after setuid the process would no longer have the right to change its
  // groups.
  return ::setgroups(1, &gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

std::string runAs(uid_t uid, gid_t gid, const std::function<std::string()>& body,
                  const std::function<bool()>& beforeDrop) {
  return runInChild(body, [&] { return (!beforeDrop || beforeDrop()) && dropTo(uid, gid); });
}

std::string runInChild(const std::function<std::string()>& body, const std::function<bool()>& prepare) {
  int channel[2] = {-1, -1};
  if (::pipe2(channel, O_CLOEXEC) != 0) return "<child failed>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    // _exit leaves out the exit handlers and stream buffers the child inherited, which belong to
    // the parent.
    if (prepare && !prepare()) ::_exit(2);
    const std::string out = body();
    for (size_t sent = 0; sent < out.size();) {
      const ssize_t put = ::write(channel[1], out.data() + sent, out.size() - sent);
      if (put <= 0) ::_exit(3);
      sent += static_cast<size_t>(put);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string out;
  char chunk[4096];
  // Read to the end before waitpid: a child with more output than the pipe holds would block in
  // write while the parent waited for it.
  for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    out.append(chunk, static_cast<size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "<child failed>";
  }
  return out;
}

std::string reachableCopy(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path copy = fs::path(folder) / fs::path(path).filename();
  std::error_code error;
  // A second name costs nothing where the folder shares the build's file
  // system; the test programs run to hundreds of megabytes.
  if (!fs::exists(copy, error) && ::link(path.c_str(), copy.c_str()) != 0) fs::copy_file(path, copy, error);
  if (!error) {
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, error);
  }
  if (error) throw std::runtime_error("cannot copy " + path + " to " + copy.string() + ": " + error.message());
  return copy;
}

}  // namespace tw::testing
