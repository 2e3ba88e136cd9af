// twremove: removes, as root, the protected items the app could not move
// to the Trash, after the user agreed in the app and authenticated as an
// administrator.
//
//   twremove --once|--session --scan-root ROOT [--root-identity ID]
//            [--log-dir DIR]
//
// Standard input: the paths, each followed by a NUL byte (PathList.hpp),
// read to the end before anything is removed. Run through pkexec
// (PKEXEC_UID set), as the app runs it, the tool acts only given ID:
// without it every path is refused alike ("<index> refused the identity of
// the mapped folder was not given") and nothing is walked to, since a
// folder put at the scan root's path after the map was made would be taken
// for the mapped one. The scan root is walked to from "/" without
// following a link another user could have placed, and must be the
// mapped folder ID when given (TreeRemoval.hpp); each path is
// checked again here, as root, and removed without following a link or
// crossing a mount. Standard output: one line per path, in input order,
// as soon as the path is done:
//   "<index> removed" | "<index> absent" | "<index> refused <why>" |
//   "<index> failed <why>"
// where <index> counts the paths from 0. Given ID, a removal says what it
// removed, as the tool reached it, in lineSafePath's form (PathText.hpp):
//   "<index> removed <path>"
// no other line holds a path. When the output cannot be written (the app
// closed it: cancelled), the tool stops before the next path.
//
// The deletion log gets one line per path done ("removed", "absent",
// "blocked", "refused: <why>", "error: <why>") in DIR, by default the data
// folder of the user who asked (PKEXEC_UID, else the real user), written
// with that user's rights (LogAsUser.hpp). Each line names the path as
// the tool walked to it, or as given when it was refused before the walk.
// When any of it could not be written, the removals still go on, and the
// last line of the answer is
//   "log unwritten <folder>: <why>"
// naming the first failure.
//
// Exit status (sysexits): 0 when every path was answered; 64 on a usage
// error; 67 when PKEXEC_UID names no valid user; 66 when the scan root
// cannot be walked to or is not the mapped folder; 74 when the input
// cannot be read (too long, too slow) or the output breaks. Nothing is
// removed before the input is read and the scan root is open, and nothing
// at all on 64, 66 or 67.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DataFolder.hpp"
#include "Platform/PathText.hpp"
#include "twremove/Invocation.hpp"
#include "twremove/LogAsUser.hpp"
#include "twremove/PathList.hpp"
#include "twremove/TreeRemoval.hpp"

namespace {

using namespace tw::twremove;
using Clock = std::chrono::system_clock;

constexpr size_t kMaxInputBytes = size_t{256} << 20;
// Long enough for any app that is alive; the wait for a dead one ends.
constexpr std::chrono::milliseconds kIdleTimeout{60'000};
constexpr std::chrono::milliseconds kLogTimeout{10'000};
constexpr size_t kLogBatch = 512;
constexpr const char* kIdentityMissing = "the identity of the mapped folder was not given";

int fail(int status, const std::string& why) {
  std::cerr << "twremove: " << why << "\n";
  return status;
}

// One line of text: controls become spaces, so a reason never breaks the
// line format.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text.empty() ? std::string("unknown") : text;
}

std::string outcomeLine(size_t index, const RemovalOutcome& outcome, bool namesRemoved) {
  std::string line = std::to_string(index);
  switch (outcome.kind) {
    case RemovalOutcome::Kind::removed:
      line += " removed";
      if (namesRemoved) line += " " + tw::platform::lineSafePath(outcome.walked);
      break;
    case RemovalOutcome::Kind::absent: line += " absent"; break;
    case RemovalOutcome::Kind::refused: line += " refused " + oneLine(outcome.reason); break;
    case RemovalOutcome::Kind::failed: line += " failed " + oneLine(outcome.reason); break;
  }
  return line + "\n";
}

std::string logResult(const RemovalOutcome& outcome) {
  switch (outcome.kind) {
    case RemovalOutcome::Kind::removed: return "removed";
    case RemovalOutcome::Kind::absent: return "absent";
    case RemovalOutcome::Kind::refused: return outcome.blockedByGuard ? "blocked" : "refused: " + oneLine(outcome.reason);
    case RemovalOutcome::Kind::failed: break;
  }
  return "error: " + oneLine(outcome.reason);
}

// Writes all of `bytes` to the non-blocking `fd`, waiting at most
// kIdleTimeout for room each time; false when the reader is gone or
// stopped reading.
bool writeBounded(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + sent, bytes.size() - sent);
    if (put > 0) {
      sent += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return false;
    struct pollfd room {fd, POLLOUT, 0};
    const int polled = ::poll(&room, 1, static_cast<int>(kIdleTimeout.count()));
    if (polled == 0 || (polled < 0 && errno != EINTR)) return false;
  }
  return true;
}

void raiseDescriptorLimit() {
  // A deep folder holds one descriptor per level while it is emptied.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  ::umask(022);
  raiseDescriptorLimit();

  std::string why;
  const auto arguments = parseToolArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), why);
  if (!arguments) return fail(EX_USAGE, why);
  const auto invoker = invokerFrom(std::getenv("PKEXEC_UID"), ::getuid(), why);
  if (!invoker) return fail(EX_NOUSER, why);
  std::string logDirectory;
  if (arguments->logDirectory) {
    logDirectory = *arguments->logDirectory;
  } else if (!invoker->home.empty() && invoker->home.front() == '/') {
    logDirectory = tw::platform::dataFolder(invoker->home);
  }

  const auto input = readAllInput(STDIN_FILENO, kMaxInputBytes, kIdleTimeout, why);
  if (!input) return fail(EX_IOERR, why);
  const std::vector<std::string> paths = splitPathList(*input);
  const bool identityMissing = std::getenv("PKEXEC_UID") != nullptr && !arguments->rootIdentity;
  std::optional<ScanRoot> root;
  if (!identityMissing) {
    root = ScanRoot::open(arguments->scanRoot, arguments->rootIdentity, why);
    if (!root) return fail(EX_NOINPUT, why);
  }

  // Answers wait a bounded time for room; only a pipe or socket of our
  // own is made non-blocking (a terminal is shared with others).
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode))) {
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
  }

  std::vector<tw::DeletionLogEntry> entries;
  Clock::time_point batchStarted = Clock::now();
  std::optional<std::string> logUnwritten;
  const auto flushLog = [&] {
    std::optional<std::string> why =
        appendLogAsUser(invoker->uid, invoker->gid, logDirectory, entries, batchStarted, Clock::now(), kLogTimeout);
    if (why && !logUnwritten) logUnwritten = (logDirectory.empty() ? std::string() : logDirectory + ": ") + *why;
    entries.clear();
    batchStarted = Clock::now();
  };
  for (size_t index = 0; index < paths.size(); ++index) {
    const RemovalOutcome outcome = root ? removeBelow(*root, paths[index])
                                        : RemovalOutcome{RemovalOutcome::Kind::refused, kIdentityMissing, false, {}};
    entries.push_back({outcome.walked.empty() ? paths[index] : outcome.walked, logResult(outcome)});
    if (!writeBounded(STDOUT_FILENO, outcomeLine(index, outcome, arguments->rootIdentity.has_value()))) {
      flushLog();
      return fail(EX_IOERR, "the output was closed; stopped");
    }
    if (entries.size() >= kLogBatch) flushLog();
  }
  flushLog();
  if (logUnwritten && !writeBounded(STDOUT_FILENO, "log unwritten " + oneLine(*logUnwritten) + "\n")) {
    return fail(EX_IOERR, "the output was closed; stopped");
  }
  return EX_OK;
}
