/*
 * Starts the daemon as a child process, follows it through its log file and wait status, and talks
 * to it over a Unix socket. The constructor returns once the exec has succeeded or failed, not
 * once the daemon listens, so callers wait for the start line in the log. The exit status is
 * collected once and kept in status_, which the waits, resume and the destructor consult before
 * they touch the pid. Connections keep bytes received beyond a line for the next read.
 */
#include "helperd/DaemonHarness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "Support/FileText.hpp"
#include "Support/OtherUser.hpp"
#include "Support/Scratch.hpp"

extern char** environ;

namespace tw::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An argv- or envp-style array over `texts`, which must outlive it.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  // execve finds the end of each array by this null pointer.
  out.push_back(nullptr);
  return out;
}

}  // namespace

DaemonProcess::DaemonProcess(const DaemonLaunch& launch, const std::string& logPath) : logPath_(logPath) {
  std::vector<std::string> arguments{launch.program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Inherited helper settings are dropped, so only those of this launch reach the daemon; 16 is
    // the prefix's length.
    if (std::strncmp(*entry, "TARNWICK_HELPER_", 16) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("TARNWICK_HELPER_SOCKET=" + launch.socketPath);
  if (launch.snapshotPath) environment.push_back("TARNWICK_HELPER_SNAPSHOT=" + *launch.snapshotPath);
  if (launch.holdAt) environment.push_back("TARNWICK_HELPER_HOLD=" + *launch.holdAt);
  // Built before the fork, so the child need not allocate them. The strings must stay unchanged
  // until the exec.
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(environment);

  // Close-on-exec throughout: the copies dup2 makes lose the flag, so the daemon inherits just its
  // three standard streams from these.
  const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int execStatus[2] = {-1, -1};
  if (logFd < 0 || devNull < 0 || ::pipe2(execStatus, O_CLOEXEC) != 0) {
    ADD_FAILURE_AT(__FILE__, __LINE__);
    // pid_ stays -1, which the other methods take as no process.
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    // An ignored signal stays ignored across exec, so a write beyond the limit fails with EFBIG
    // instead of killing the daemon.
    if (launch.fileSizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit {*launch.fileSizeLimit, *launch.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // When the change of user fails, the program is not run at all, rather than run with the
    // test's own rights.
    if (!launch.runAs || dropTo(launch.runAs->uid, launch.runAs->gid)) ::execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    (void)!::write(execStatus[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(execStatus[1]);
  int error = 0;
  // A successful exec closes the child's write end and the read returns 0; a failure delivers
  // errno. The parent's own write end must be closed first, or the read would never end.
  if (pid_ > 0 && ::read(execStatus[0], &error, sizeof error) == sizeof error) {
    // Said in the log, where the test's failure message shows it.
    const std::string note = "exec of " + arguments[0] + " failed: " + std::strerror(error) + "\n";
    (void)!::write(logFd, note.data(), note.size());
  }
  ::close(execStatus[0]);
  ::close(logFd);
  ::close(devNull);
}

DaemonProcess::~DaemonProcess() {
  // Once status_ is set the pid has been reaped and may belong to another process, so it must not
  // be signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string DaemonProcess::log() const { return readText(logPath_); }

std::vector<std::string> DaemonProcess::logLinesAfterStart() const {
  std::vector<std::string> lines;
  std::istringstream in(log());
  bool started = false;
  for (std::string line; std::getline(in, line);) {
    // Tested before the flag is updated, which keeps the start line itself out.
    if (started) lines.push_back(line);
    started = started || line.starts_with("helperd: listening on ");
  }
  return lines;
}

bool DaemonProcess::waitForLog(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (log().find(text) != std::string::npos) return true;
    if (pid_ <= 0 || Clock::now() >= deadline) return false;
    // The log is read again after the exit, since the text may have been written between the first
    // look and the end. The optional is tested, not its value, so exit status 0 counts as ended.
    if (status_ || waitForExit(0ms)) return log().find(text) != std::string::npos;
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<int> DaemonProcess::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!status_ && pid_ > 0) {
    int raw = 0;
    // WNOHANG keeps this from blocking, so a limit of 0 still looks once.
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

bool DaemonProcess::waitUntilHeld(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!status_ && pid_ > 0) {
    int raw = 0;
    // WUNTRACED makes waitpid report a stopped child too. An exit seen here is reaped, so its
    // status must be stored for waitForExit.
    if (::waitpid(pid_, &raw, WNOHANG | WUNTRACED) == pid_) {
      if (WIFSTOPPED(raw)) return true;
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return false;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

void DaemonProcess::resume() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGCONT);
}

DaemonConnection::DaemonConnection(const std::string& socketPath) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // A path that leaves no room for the terminating NUL is not tried, and connected() stays false.
  if (socketPath.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const auto deadline = Clock::now() + kWaitLimit;
  for (;;) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd_, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0) return;
    ::close(fd_);
    // Keeps connected() false after the last attempt and the destructor from closing the number
    // again.
    fd_ = -1;
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(20ms);
  }
}

DaemonConnection::~DaemonConnection() { close(); }

void DaemonConnection::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void DaemonConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool DaemonConnection::sendRaw(const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would end the tests.
    const ssize_t put = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return false;
    sent += static_cast<size_t>(put);
  }
  return true;
}

std::optional<std::string> DaemonConnection::readLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Looks in the buffer first: after receiving "a\nb", this returns "a" and keeps "b" until its
    // line feed arrives.
    if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    struct pollfd entry {fd_, POLLIN, 0};
    // The time left is checked before poll, which would take a negative timeout as no limit.
    if (fd_ < 0 || left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

std::vector<nlohmann::json> DaemonConnection::readUntilClosed(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::vector<nlohmann::json> lines;
  // The limit covers all lines together. Running out of time ends the loop just as a close does.
  while (auto line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
    nlohmann::json parsed = nlohmann::json::parse(*line, nullptr, false);
    lines.push_back(parsed.is_discarded() ? nlohmann::json(*line) : std::move(parsed));
  }
  return lines;
}

bool DaemonConnection::closedWithoutReply(std::chrono::milliseconds limit) {
  if (!buffer_.empty() || fd_ < 0) return false;
  struct pollfd entry {fd_, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte = 0;
  // Peeking leaves a reply's first byte in place, so readLine can still return the whole line
  // afterwards.
  const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

std::vector<nlohmann::json> scanAs(uid_t uid, gid_t gid, const std::string& socketPath, const std::string& root) {
  const std::string text = runAs(uid, gid, [&] {
    DaemonConnection connection(socketPath);
    if (!connection.connected()) return std::string("\"not connected\"\n");
    connection.send({{"cmd", "scan"}, {"root", root}});
    std::string out;
    // The lines leave the child process as one text. dump() escapes line feeds inside strings, so
    // splitting at them below is exact.
    for (const auto& line : connection.readUntilClosed()) out += line.dump() + "\n";
    return out;
  });
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    lines.push_back(parsed.is_discarded() ? nlohmann::json(line) : std::move(parsed));
  }
  return lines;
}

}  // namespace tw::testing
