/*
 * Queues requests for administrator access, puts them to the user one at a time, and starts tools
 * with their input, output and errors connected to the app. A request goes from authorize() into
 * waiting_, and showNext() moves it to pending_ and signals it; resolve() then has the backend
 * make an authorization, hands it to the request's completion and moves on. That authorization is
 * what runElevated() needs. A session authorization stays in grant_ and answers later requests
 * without a dialog until forget() drops it.
 */
#include "App/Platform/PrivilegeBroker.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace tw {
namespace {

// A pidfd, so waiting for the tool can be polled with its output; -1
// where the kernel has none.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Called by number, so no C library wrapper is needed. A kernel that lacks the call returns an
  // error, which ends in the -1 below.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

}  // namespace

// Drains what is ready and returns without waiting, so it can be called each time the pipe becomes
// readable. Once the pipe is closed, further calls do nothing.
void ElevatedErrorText::take(ElevatedProcess& process) {
  while (process.errors) {
    char chunk[4096];
    const ssize_t got = ::read(process.errors.get(), chunk, sizeof chunk);
    if (got > 0) {
      // Text past kLimit is still read but thrown away, so a talkative tool does not block on a
      // full pipe. With room for 100 bytes and 4096 read, 100 are kept; the inner min keeps the
      // unsigned subtraction from wrapping.
      text_.append(chunk, std::min(static_cast<size_t>(got), kLimit - std::min(kLimit, text_.size())));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      // Zero is the end of the stream. EAGAIN just means nothing is there yet, so the pipe stays
      // open for the next call.
      if (got == 0 || errno != EAGAIN) process.errors.reset();
      return;
    }
  }
}

// Blocks in a thread of its own so the caller need not wait, and the ended child does not linger
// as a zombie. The status is discarded. After handing over a pid the caller must neither wait for
// it nor signal it, since the number may be reused once it is reaped.
void reapElevatedLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string scopeArgument(PrivilegeScope scope) {
  switch (scope) {
    case PrivilegeScope::once: return "--once";
    case PrivilegeScope::session: return "--session";
    // Yields an empty string; both backends' runElevated() turn cancel away before building a
    // command line.
    case PrivilegeScope::cancel: break;
  }
  return {};
}

std::optional<ElevatedProcess> spawnWithPipes(const std::vector<std::string>& argv) {
  // posix_spawn does not search PATH, and a relative name would depend on the current folder.
  if (argv.empty() || argv[0].empty() || argv[0].front() != '/') return std::nullopt;
  // The tool's input is a socket, so the app's writes can ask not to
  // raise SIGPIPE when the tool has gone (send with MSG_NOSIGNAL).
  int inputEnds[2];
  // Close-on-exec keeps both ends out of other programs the app starts. The copies that dup2 makes
  // at 0, 1 and 2 do not carry the flag, so the tool keeps those.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputEnds) != 0) return std::nullopt;
  platform::UniqueFd inputOurs(inputEnds[0]);
  platform::UniqueFd inputTheirs(inputEnds[1]);
  ::shutdown(inputOurs.get(), SHUT_RD);
  int outputEnds[2];
  if (::pipe2(outputEnds, O_CLOEXEC) != 0) return std::nullopt;
  platform::UniqueFd outputOurs(outputEnds[0]);
  // The app's copy of the tool's end closes when this function returns. Left open, it would keep
  // the app from ever seeing the end of the output.
  platform::UniqueFd outputTheirs(outputEnds[1]);
  // Read without waiting: the tool's end may be held by a child of its own
  // after the tool itself has ended.
  int errorEnds[2];
  if (::pipe2(errorEnds, O_CLOEXEC) != 0) return std::nullopt;
  platform::UniqueFd errorsOurs(errorEnds[0]);
  platform::UniqueFd errorsTheirs(errorEnds[1]);
  ::fcntl(errorsOurs.get(), F_SETFL, ::fcntl(errorsOurs.get(), F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_adddup2(&actions, inputTheirs.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outputTheirs.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errorsTheirs.get(), 2);
  // posix_spawn wants writable char pointers. args points into these strings, so copies must stay
  // alive and unchanged until the spawn is done.
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  for (std::string& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);
  // The tool starts with no blocked signals and SIGPIPE at its default,
  // whatever the calling thread had.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // Returns an error number instead of setting errno. The tool inherits the app's environment.
  const int spawned = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;

  // From here the caller owns the child and has to reap it, for example with reapElevatedLater().
  ElevatedProcess process;
  process.pid = pid;
  process.input = std::move(inputOurs);
  process.output = std::move(outputOurs);
  process.errors = std::move(errorsOurs);
  process.exited.reset(openPidFd(pid));
  return process;
}

// pkexec's own option must come before the tool, and the scope comes first among the tool's
// arguments: pkexec, --disable-internal-agent, tool, --once, then args.
std::vector<std::string> PolkitBackend::commandLine(const std::string& pkexec, const std::string& tool,
                                                    const std::vector<std::string>& args, PrivilegeScope scope) {
  // Without a desktop agent pkexec would ask on the terminal the app was
  // started from, which nobody watches.
  std::vector<std::string> argv{pkexec, "--disable-internal-agent", tool, scopeArgument(scope)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Authorization PolkitBackend::createAuthorization(PrivilegeScope scope) {
  if (scope == PrivilegeScope::cancel) return nullptr;
  // Checks just that pkexec can be run. No password is asked for here; that happens when
  // runElevated() starts pkexec, so an authorization from this backend does not mean that access
  // was granted.
  if (::access(pkexec_.c_str(), X_OK) != 0) return nullptr;
  return std::make_shared<const ElevatedAuthorization>(scope);
}

std::optional<ElevatedProcess> PolkitBackend::runElevated(const std::string& tool,
                                                          const std::vector<std::string>& args,
                                                          const ElevatedAuthorization& auth) {
  if (auth.scope() == PrivilegeScope::cancel) return std::nullopt;
  return spawnWithPipes(commandLine(pkexec_, tool, args, auth.scope()));
}

std::vector<std::string> DirectBackend::commandLine(const std::string& tool, const std::vector<std::string>& args,
                                                    PrivilegeScope scope) {
  std::vector<std::string> argv{tool, scopeArgument(scope)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Authorization DirectBackend::createAuthorization(PrivilegeScope scope) {
  // Nothing would raise the tool's rights here, so the app must itself be running as root.
  if (scope == PrivilegeScope::cancel || ::geteuid() != 0) return nullptr;
  return std::make_shared<const ElevatedAuthorization>(scope);
}

std::optional<ElevatedProcess> DirectBackend::runElevated(const std::string& tool,
                                                          const std::vector<std::string>& args,
                                                          const ElevatedAuthorization& auth) {
  if (auth.scope() == PrivilegeScope::cancel) return std::nullopt;
  return spawnWithPipes(commandLine(tool, args, auth.scope()));
}

// Chosen by the effective user at the time of the call; a root process needs no pkexec.
std::shared_ptr<AuthorizationBackend> systemAuthorizationBackend() {
  if (::geteuid() == 0) return std::make_shared<DirectBackend>();
  return std::make_shared<PolkitBackend>();
}

PrivilegeBroker::PrivilegeBroker(std::shared_ptr<AuthorizationBackend> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)) {}

// Answers the pending request and each waiting one with nullptr, so their callers learn that no
// access is coming. The completions are moved out of the members first, so one that calls back
// into the broker cannot disturb the loop.
PrivilegeBroker::~PrivilegeBroker() {
  Completion pending = std::exchange(pendingDone_, {});
  std::deque<Waiting> waiting = std::exchange(waiting_, {});
  pending_.reset();
  if (pending) pending(nullptr);
  for (Waiting& request : waiting) {
    if (request.done) request.done(nullptr);
  }
}

// On the broker's own thread `done` may run before this returns, when a grant is already kept.
// From another thread the request is queued, and `done` runs on the broker's thread, not the
// caller's.
void PrivilegeBroker::authorize(const QString& reason, Completion done) {
  if (QThread::currentThread() == thread()) {
    authorizeOnMainThread(reason, std::move(done));
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, reason, done = std::move(done)]() mutable { authorizeOnMainThread(reason, std::move(done)); },
      Qt::QueuedConnection);
}

void PrivilegeBroker::authorizeOnMainThread(const QString& reason, Completion done) {
  if (grant_) {
    if (done) done(grant_);
    return;
  }
  waiting_.push_back(Waiting{reason, std::move(done)});
  // With a request already pending, this one waits until resolve() calls showNext().
  if (!pending_) showNext();
}

void PrivilegeBroker::showNext() {
  // A request that waited behind one that ended in a kept grant needs no
  // dialog of its own.
  while (!waiting_.empty() && grant_) {
    Waiting request = std::move(waiting_.front());
    waiting_.pop_front();
    if (request.done) request.done(grant_);
  }
  if (waiting_.empty() || pending_) return;
  Waiting request = std::move(waiting_.front());
  waiting_.pop_front();
  // The fresh id tells two requests apart even when their reasons are the same.
  pending_ = Request{QUuid::createUuid(), request.reason};
  pendingDone_ = std::move(request.done);
  // Emitted last, with request and completion both in place, so a slot may read the request or
  // even call resolve() straight away.
  emit pendingRequestChanged();
}

// Ends the pending request with the user's choice; a second call for the same dialog finds nothing
// pending and is ignored. With A pending and B and C waiting, a session grant answers A, and then
// B and C without a dialog; after a cancel A gets nullptr and B becomes pending.
void PrivilegeBroker::resolve(PrivilegeScope scope) {
  if (!pending_) return;
  // Cleared and signalled before the backend is asked, so listeners see the request gone before
  // its completion runs.
  pending_.reset();
  Completion done = std::exchange(pendingDone_, {});
  emit pendingRequestChanged();

  Authorization auth;
  if (scope != PrivilegeScope::cancel) auth = backend_->createAuthorization(scope);
  // Kept before `done` runs, so a completion that calls authorize() again is served from the
  // grant. A "once" authorization goes to its own request and is not kept.
  if (scope == PrivilegeScope::session && auth) grant_ = auth;
  if (done) done(auth);
  // Comes after `done`, which may itself have queued a request and made it pending; showNext()
  // then leaves that one in place.
  showNext();
}

void PrivilegeBroker::forget(const Authorization& auth) {
  // Compares the object, not its scope, so giving back an old authorization does not drop a newer
  // grant. Holders of other copies keep theirs.
  if (auth && grant_ == auth) grant_.reset();
}

std::optional<ElevatedProcess> PrivilegeBroker::runElevated(const std::string& tool,
                                                            const std::vector<std::string>& args,
                                                            const Authorization& auth) const {
  // A refused request's nullptr can be passed straight in; it starts nothing.
  if (!auth) return std::nullopt;
  return backend_->runElevated(tool, args, *auth);
}

}  // namespace tw
