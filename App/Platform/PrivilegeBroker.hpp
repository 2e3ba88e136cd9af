// PrivilegeBroker: the one place the app asks for administrator rights.
//
// A caller that needs root (removing protected items during a cleanup)
// calls authorize() with a sentence saying why. The broker publishes a
// pending request, which PrivilegeBrokerDialogHost shows as the scope
// dialog ("This Once", "All This Session", "Not Now"); the dialog calls
// resolve() with the choice, and the caller's completion runs on the main
// thread with an authorization or nullptr:
//   cancel  -> nullptr;
//   once    -> a fresh authorization the broker does not keep;
//   session -> a fresh authorization the broker keeps (grant()); every
//              later authorize() answers it at once, with no dialog.
// nullptr also when the system has no way to run anything as root.
//
// On Linux the system's authorization is polkit, reached through pkexec,
// which shows the desktop's password prompt when the tool starts: an
// authorization here is the promise to run with one of our two polkit
// actions, chosen by the scope argument that runElevated() puts first on
// the tool's command line ("--once": auth_admin, asked every time;
// "--session": auth_admin_keep, which polkit remembers for a while). A
// refused or dismissed prompt shows in the tool's exit status and in what
// pkexec writes on its standard error (ElevationRefusal reads both); the
// caller then calls forget() so that a kept grant the system refused is
// not offered again. When the app itself runs as root, the direct backend runs
// the tool without pkexec.
//
// At most one request is pending. A second authorize() while one is shown
// waits its turn and is shown after the first is resolved (answered at
// once when the first one ended in a kept grant); nobody is left waiting:
// the broker's destruction completes every waiting caller with nullptr.
//
// Main thread: authorize(), resolve(), pendingRequest(), grant(),
// forget(). authorize() may be called from another thread; it then moves
// to the main thread first. runElevated() and backend() may be called from
// any thread.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QString>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/FileDescriptor.hpp"

namespace tw {

// How far a permission reaches, in the order the dialog offers it.
enum class PrivilegeScope { cancel, once, session };

// An administrator authorization. Callers hold it as an `Authorization`
// and compare it by identity with the broker's grant().
class ElevatedAuthorization final {
 public:
  explicit ElevatedAuthorization(PrivilegeScope scope) : scope_(scope) {}
  PrivilegeScope scope() const { return scope_; }

 private:
  PrivilegeScope scope_;
};
using Authorization = std::shared_ptr<const ElevatedAuthorization>;

// A tool started as root. `input` is the write end of its standard input,
// `output` the read end of its standard output, `errors` the read end of
// its standard error (pkexec's refusals come there; non-blocking), `exited`
// a pidfd that becomes readable when the process ends (-1 where the kernel
// has none).
struct ElevatedProcess {
  pid_t pid = -1;
  platform::UniqueFd input;
  platform::UniqueFd output;
  platform::UniqueFd errors;
  platform::UniqueFd exited;
};

// What a tool started as root writes on its standard error: the first
// kLimit bytes are kept, the rest read and dropped, so the tool never
// blocks on a full pipe. take() reads what is there without waiting.
class ElevatedErrorText final {
 public:
  static constexpr size_t kLimit = 4096;
  // Reads `process.errors` until it would wait; at its end (or on an
  // error) closes it.
  void take(ElevatedProcess& process);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Reaps a tool left running (one started as root cannot be killed from
// here), so that it does not stay a zombie once it ends.
void reapElevatedLater(pid_t pid);

// The system side of the broker; tests give a fake one.
class AuthorizationBackend {
 public:
  virtual ~AuthorizationBackend() = default;
  // A fresh authorization for `scope` (once or session), or nullptr when
  // the system cannot grant one.
  virtual Authorization createAuthorization(PrivilegeScope scope) = 0;
  // Starts `tool` as root with the scope argument of `auth` and then
  // `args`, never through a shell; nothing when it could not be started.
  // Does not wait for the tool. Any thread.
  virtual std::optional<ElevatedProcess> runElevated(const std::string& tool, const std::vector<std::string>& args,
                                                     const ElevatedAuthorization& auth) = 0;
};

// The first argument a tool run through the broker gets: "--once" or
// "--session" (the polkit action's argv1); empty for cancel.
std::string scopeArgument(PrivilegeScope scope);

// Starts `argv` (argv[0] a path, no PATH search) with pipes on its standard
// input, output and error; what both backends share. Nothing when it
// fails.
std::optional<ElevatedProcess> spawnWithPipes(const std::vector<std::string>& argv);

// polkit through pkexec.
class PolkitBackend final : public AuthorizationBackend {
 public:
  explicit PolkitBackend(std::string pkexecPath = "/usr/bin/pkexec") : pkexec_(std::move(pkexecPath)) {}
  // nullptr when pkexec is not an executable file.
  Authorization createAuthorization(PrivilegeScope scope) override;
  std::optional<ElevatedProcess> runElevated(const std::string& tool, const std::vector<std::string>& args,
                                             const ElevatedAuthorization& auth) override;
  // The argument vector handed to the kernel: pkexec, its option that
  // keeps it from asking on a terminal, the tool, the scope argument,
  // `args`.
  static std::vector<std::string> commandLine(const std::string& pkexec, const std::string& tool,
                                              const std::vector<std::string>& args, PrivilegeScope scope);

 private:
  std::string pkexec_;
};

// The app already runs as root: the tool is started directly.
class DirectBackend final : public AuthorizationBackend {
 public:
  Authorization createAuthorization(PrivilegeScope scope) override;
  std::optional<ElevatedProcess> runElevated(const std::string& tool, const std::vector<std::string>& args,
                                             const ElevatedAuthorization& auth) override;
  // The tool, the scope argument, `args`.
  static std::vector<std::string> commandLine(const std::string& tool, const std::vector<std::string>& args,
                                              PrivilegeScope scope);
};

// DirectBackend when the effective user is root, else PolkitBackend.
std::shared_ptr<AuthorizationBackend> systemAuthorizationBackend();

class PrivilegeBroker final : public QObject {
  Q_OBJECT

 public:
  // One request the dialog shows: a new id each time, and the reason, which
  // is the dialog's title unchanged.
  struct Request {
    QUuid id;
    QString reason;
  };
  using Completion = std::function<void(Authorization)>;

  explicit PrivilegeBroker(std::shared_ptr<AuthorizationBackend> backend = systemAuthorizationBackend(),
                           QObject* parent = nullptr);
  // Completes the pending and every waiting request with nullptr.
  ~PrivilegeBroker() override;

  // Asks for administrator rights; `done` runs once, on the main thread
  // (at once, inside this call, when a session grant is kept).
  void authorize(const QString& reason, Completion done);
  // Ends the pending request with the user's choice; nothing when none is
  // pending. Called by the dialog host.
  void resolve(PrivilegeScope scope);

  const std::optional<Request>& pendingRequest() const { return pending_; }
  // The authorization kept for the session, or nullptr.
  const Authorization& grant() const { return grant_; }
  // Drops the kept grant when it is `auth` (the system refused it).
  void forget(const Authorization& auth);

  // A fresh authorization straight from the backend, without the dialog.
  Authorization createAuthorization(PrivilegeScope scope) { return backend_->createAuthorization(scope); }
  // Starts `tool` as root (see AuthorizationBackend); nothing without an
  // authorization. Any thread.
  std::optional<ElevatedProcess> runElevated(const std::string& tool, const std::vector<std::string>& args,
                                             const Authorization& auth) const;
  const std::shared_ptr<AuthorizationBackend>& backend() const { return backend_; }

 signals:
  // pendingRequest() changed: a request appeared or went.
  void pendingRequestChanged();

 private:
  struct Waiting {
    QString reason;
    Completion done;
  };
  void authorizeOnMainThread(const QString& reason, Completion done);
  void showNext();

  std::shared_ptr<AuthorizationBackend> backend_;
  Authorization grant_;
  std::optional<Request> pending_;
  Completion pendingDone_;
  std::deque<Waiting> waiting_;
};

}  // namespace tw
