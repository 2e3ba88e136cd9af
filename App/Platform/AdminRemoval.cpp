/*
 * Has a separate elevated program remove a list of paths and turns what it prints into one verdict
 * per path. run() starts the program through the backend, feeds it the paths on its input and
 * polls its output, error text and exit together, so that no side blocks the other. The line
 * parsers turn output into outcomes keyed by a path's position in the list. Once the program has
 * ended or been given up on, those outcomes, the exit status and the disk itself settle which
 * paths count as removed.
 */
#include "App/Platform/AdminRemoval.hpp"
#include "Platform/PathText.hpp"
#include "TarnwickCore/Text/CountText.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <map>
#include <utility>

namespace tw {
namespace {

using Kind = AdminRemovalOutcome::Kind;

// How long one poll sleeps before the cancel test and the clock are asked
// again.
constexpr int kSliceMs = 100;
// An outcome line is short; a longer run without newline is not one.
constexpr size_t kMaxLineBytes = 64 * 1024;
// A reason is shown in a row and an alert: a longer one is cut.
constexpr size_t kMaxReasonBytes = 240;

// Reads a plain decimal index. Eighteen digits at most keep the sum below the limit of a 64-bit
// size_t, and a leading zero is refused, so each index has one spelling: "0" and "17" pass, "07"
// and "+7" do not.
std::optional<size_t> parseIndex(std::string_view text) {
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

// Uses lstat, so a symbolic link counts as itself even when its target is missing. Only ENOENT
// proves absence; after another error, such as a denied directory, the path is taken as still
// there, so it is not reported removed by mistake.
bool existsOnDisk(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

// Splits at the first two spaces into index, word and detail, and the detail may hold further
// spaces: "3 failed Device is busy" gives index 3, failed, "Device is busy". A line that breaks
// the form in any way yields nothing rather than a partial outcome.
std::optional<AdminRemovalOutcome> parseAdminRemovalLine(std::string_view line) {
  const size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos) return std::nullopt;
  const auto index = parseIndex(line.substr(0, firstSpace));
  if (!index) return std::nullopt;
  const std::string_view rest = line.substr(firstSpace + 1);
  const size_t secondSpace = rest.find(' ');
  const std::string_view word = rest.substr(0, secondSpace);
  const std::string_view detail =
      secondSpace == std::string_view::npos ? std::string_view() : rest.substr(secondSpace + 1);
  AdminRemovalOutcome outcome;
  outcome.index = *index;
  // With a detail, the removal names the path it reached, encoded to fit on one line. It must
  // decode to an absolute path, or the whole line is dropped.
  if (word == "removed" && secondSpace != std::string_view::npos) {
    std::optional<std::string> reached = platform::pathFromLineSafe(detail);
    if (!reached || reached->empty() || reached->front() != '/') return std::nullopt;
    outcome.kind = Kind::removed;
    outcome.reached = std::move(*reached);
    return outcome;
  }
  if (word == "removed" || word == "absent") {
    // Only "absent" can fail here, since "removed" with a detail was handled above.
    if (secondSpace != std::string_view::npos) return std::nullopt;
    outcome.kind = word == "removed" ? Kind::removed : Kind::absent;
    return outcome;
  }
  if (word == "refused" || word == "failed") {
    // A path that stayed needs a reason, because run() passes this text on as the failure.
    if (detail.empty()) return std::nullopt;
    outcome.kind = word == "refused" ? Kind::refused : Kind::failed;
    // Shown on a line and logged on one: a control in it must not break it.
    outcome.detail = platform::lineSafeText(detail);
    return outcome;
  }
  return std::nullopt;
}

std::optional<std::string> parseLogUnwrittenLine(std::string_view line) {
  constexpr std::string_view prefix = "log unwritten ";
  if (!line.starts_with(prefix) || line.size() == prefix.size()) return std::nullopt;
  return platform::lineSafeText(line.substr(prefix.size()));
}

QString AdminRemoval::requestText(size_t count) {
  return QStringLiteral("Quillmoor needs administrator access to permanently remove %1.")
      .arg(QString::fromStdString(countText(static_cast<int64_t>(count), "protected item", "protected items")));
}

// Prefers the installed program to the one in the build tree. When neither is executable it still
// returns the installed location, and run() then stops at its access check. Without an application
// object there is no directory to start from, hence the empty result.
std::string AdminRemoval::defaultToolPath() {
  if (QCoreApplication::instance() == nullptr) return {};
  const QString programs = QCoreApplication::applicationDirPath();
  const QString installed = programs + QStringLiteral("/../libexec/tarnwick/twremove");
  for (const QString& candidate : {installed, programs + QStringLiteral("/../Sources/twremove/twremove")}) {
    const QFileInfo info(candidate);
    if (info.isFile() && info.isExecutable()) return info.canonicalFilePath().toStdString();
  }
  return QFileInfo(installed).absoluteFilePath().toStdString();
}

AdminRemoval::AdminRemoval(std::shared_ptr<AuthorizationBackend> backend, std::string toolPath,
                           std::string logDirectory, std::chrono::milliseconds timeout, Clock clock)
    : backend_(std::move(backend)),
      toolPath_(std::move(toolPath)),
      logDirectory_(std::move(logDirectory)),
      timeout_(timeout),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

// The paths to remove are not among the arguments; run() sends them through the program's input.
std::vector<std::string> AdminRemoval::toolArguments(const std::string& scanRoot,
                                                     const ScanRootIdentity& rootIdentity) const {
  std::vector<std::string> args{"--scan-root", scanRoot, "--root-identity", scanRootIdentityText(rootIdentity)};
  if (!logDirectory_.empty()) {
    args.push_back("--log-dir");
    args.push_back(logDirectory_);
  }
  return args;
}

// The last matching line wins, so "twremove: a", then other text, then "twremove: b" gives "b". A
// final line without a newline is read too.
std::optional<std::string> AdminRemoval::toolReason(std::string_view errors) {
  constexpr std::string_view prefix = "twremove: ";
  std::optional<std::string> reason;
  while (!errors.empty()) {
    const size_t end = errors.find('\n');
    const std::string_view line = errors.substr(0, end);
    errors = end == std::string_view::npos ? std::string_view() : errors.substr(end + 1);
    if (!line.starts_with(prefix) || line.size() == prefix.size()) continue;
    reason = platform::lineSafeText(line.substr(prefix.size(), kMaxReasonBytes));
  }
  return reason;
}

// Blocks until the program ends, the caller cancels, the time runs out or polling fails. An empty
// list completes without starting anything.
AdminRemovalResult AdminRemoval::run(const std::string& scanRoot, const ScanRootIdentity& rootIdentity,
                                     const std::vector<std::string>& paths, const Authorization& auth,
                                     const std::function<bool()>& cancelled) const {
  AdminRemovalResult result;
  if (paths.empty()) {
    result.status = AdminRemovalStatus::completed;
    return result;
  }
  if (!auth || !backend_ || ::access(toolPath_.c_str(), X_OK) != 0) return result;
  auto process = backend_->runElevated(toolPath_, toolArguments(scanRoot, rootIdentity), *auth);
  if (!process) return result;

  std::string input;
  // A NUL ends each path, as file names may contain newlines but not NUL.
  for (const std::string& path : paths) {
    input += path;
    input += '\0';
  }
  size_t sent = 0;
  std::string pending;  // output not yet ended by a newline
  std::map<size_t, AdminRemovalOutcome> outcomes;
  bool answered = false;  // some line of the tool's came: it ran
  ElevatedErrorText errors;
  // A read can end in the middle of a line: "0 removed\n1 fai" records outcome 0 and keeps "1 fai"
  // for the next chunk.
  const auto takeOutput = [&](const char* bytes, size_t count) {
    pending.append(bytes, count);
    size_t start = 0;
    for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
      const std::string_view line = std::string_view(pending).substr(start, newline - start);
      if (auto outcome = parseAdminRemovalLine(line)) {
        answered = true;
        // The first answer for an index stands, and an index beyond the list is ignored, though it
        // still shows that the program ran.
        if (outcome->index < paths.size()) outcomes.try_emplace(outcome->index, std::move(*outcome));
      } else if (auto why = parseLogUnwrittenLine(line)) {
        answered = true;
        if (!result.logUnwritten) result.logUnwritten = std::move(why);
      }
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLineBytes) pending.clear();
  };

  // One deadline covers the whole exchange; output arriving does not extend it.
  const auto deadline = clock_() + timeout_;
  std::optional<int> exitStatus;
  std::optional<AdminRemovalStatus> stopped;
  while (!exitStatus) {
    if (cancelled && cancelled()) {
      stopped = AdminRemovalStatus::cancelled;
      break;
    }
    if (clock_() >= deadline) {
      stopped = AdminRemovalStatus::timedOut;
      break;
    }
    if (process->input && sent == input.size()) process->input.reset();  // end of the list
    struct pollfd ready[4];
    nfds_t count = 0;
    // A slot of -1 means the descriptor is not polled in this round.
    int inputSlot = -1, outputSlot = -1, errorsSlot = -1;
    if (process->input) {
      inputSlot = static_cast<int>(count);
      ready[count++] = {process->input.get(), POLLOUT, 0};
    }
    if (process->output) {
      outputSlot = static_cast<int>(count);
      ready[count++] = {process->output.get(), POLLIN, 0};
    }
    if (process->errors) {
      errorsSlot = static_cast<int>(count);
      ready[count++] = {process->errors.get(), POLLIN, 0};
    }
    // The end of the process counts only once its output is closed.
    if (process->exited && !process->output) ready[count++] = {process->exited.get(), POLLIN, 0};
    const int polled = ::poll(ready, count, kSliceMs);
    // After an interrupted poll the revents are still zero, so the round does no input or output.
    // Another error leaves both exitStatus and stopped unset, which ends as toolFailed.
    if (polled < 0 && errno != EINTR) break;
    if (inputSlot >= 0 && ready[inputSlot].revents != 0) {
      // The send must not wait: with a full buffer, this side would stop reading while the program
      // might be blocked on its own output. MSG_NOSIGNAL turns a closed peer into an error instead
      // of a SIGPIPE.
      const ssize_t put =
          ::send(process->input.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) {
        sent += static_cast<size_t>(put);
      } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        process->input.reset();  // the tool stopped reading
      }
    }
    if (outputSlot >= 0 && ready[outputSlot].revents != 0) {
      char chunk[16384];
      const ssize_t got = ::read(process->output.get(), chunk, sizeof chunk);
      if (got > 0) {
        takeOutput(chunk, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of output, or a real read error, is what lets the steps below start collecting the
        // exit status.
        process->output.reset();
      }
    }
    if (errorsSlot >= 0 && ready[errorsSlot].revents != 0) errors.take(*process);
    // Output first: the tool's last lines are read before its end counts.
    if (!process->output) {
      int status = 0;
      const pid_t done = ::waitpid(process->pid, &status, WNOHANG);
      if (done == process->pid) {
        // Death by a signal is mapped as shells do it: signal 9 becomes 137.
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (done < 0 && errno != EINTR) {
        // The status can't be had, for instance because the child was already collected; -1 ends
        // the loop without passing for success.
        exitStatus = -1;
      }
    }
  }
  // What is still in the pipe was written before the end.
  errors.take(*process);
  result.errors = errors.text();
  if (!exitStatus) {
    // Closing both ends is the only stop a root tool accepts from us: it
    // ends at its next outcome line.
    process->input.reset();
    process->output.reset();
    // The child has not been waited for yet, so its pid is handed on to be collected later.
    reapElevatedLater(process->pid);
  }

  if (stopped) {
    result.status = *stopped;
  } else if (exitStatus == 0) {
    result.status = AdminRemovalStatus::completed;
  } else if (auto refusal = exitStatus ? ElevationRefusal::fromExit(*exitStatus, answered, errors.text())
                                       : std::nullopt) {
    result.status = AdminRemovalStatus::notAuthorized;
    result.refusal = std::move(refusal);
    // A refusal returns before the paths are sorted, so both removed and failures stay empty.
    return result;
  } else {
    result.status = AdminRemovalStatus::toolFailed;
  }
  // After these exit codes, a path without an answer is not credited to this run even if it is
  // missing from disk.
  const bool removedNothing = exitStatus && (*exitStatus == EX_USAGE || *exitStatus == EX_NOINPUT ||
                                             *exitStatus == EX_NOUSER);
  // Why a path without its own answer stayed: what the tool said when it
  // stopped, when it said something.
  const std::string stoppedReason = result.status == AdminRemovalStatus::toolFailed
                                        ? toolReason(result.errors).value_or(std::string(incompleteReason))
                                        : std::string(incompleteReason);
  // Puts each path in either removed or failures, in list order. Say three paths got "0 removed"
  // and "1 failed busy" before a timeout: the first is removed, the second fails with "busy", and
  // the third is looked up on disk, counting as removed only if it is gone.
  for (size_t index = 0; index < paths.size(); ++index) {
    const auto found = outcomes.find(index);
    const bool gone = found != outcomes.end()
                          ? found->second.kind == Kind::removed || found->second.kind == Kind::absent
                          : !removedNothing && !existsOnDisk(paths[index]);
    if (gone) {
      result.removed.push_back(paths[index]);
      if (found != outcomes.end() && !found->second.reached.empty()) {
        result.reached.emplace(paths[index], found->second.reached);
      }
    } else if (found != outcomes.end()) {
      result.failures.push_back({paths[index], found->second.detail.substr(0, kMaxReasonBytes)});
    } else {
      result.failures.push_back({paths[index], stoppedReason});
    }
  }
  return result;
}

}  // namespace tw
