// com.fenmarrow.tarnwick.helperd: the root daemon that scans whole volumes
// for the app and hands each snapshot to the user who asked.
//
// systemd runs it as root (com.fenmarrow.tarnwick.helperd.service) and
// starts it again whenever it ends. It listens on one UNIX stream socket
// (mode 0666: anyone may knock, the peer check decides) and serves one
// connection at a time on the main thread; the others wait in the backlog.
// Run without root rights it is a development daemon: no peer check, no
// home rules.
//
// Exit status: 0 after an "exit" request; 1 when the socket cannot be set
// up or accept fails. SIGTERM, SIGINT and SIGHUP end it by that signal once
// the snapshot it was writing and its socket file are removed
// (TerminationCleanup); an "exit" request removes the socket file too. A
// daemon that was killed leaves its socket file, and the next one started
// replaces it. It never ends otherwise.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "helperd/Connection.hpp"
#include "helperd/DaemonLog.hpp"
#include "helperd/DaemonSettings.hpp"
#include "helperd/TerminationCleanup.hpp"

namespace {

using tw::helperd::log;

// The longest socket path, in bytes, of every system the app supports (the
// smallest address field keeps its terminating zero).
constexpr size_t kMaxSocketPathBytes = 103;
constexpr int kBacklog = 4;

[[noreturn]] void fail(const std::string& text) {
  log(text);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread exists, so that every thread has the
  // termination signals blocked and only the cleanup's thread takes them.
  tw::helperd::TerminationCleanup::start();
  // A write to a client that has gone must fail, not end the daemon.
  ::signal(SIGPIPE, SIG_IGN);
  const tw::helperd::DaemonSettings settings =
      tw::helperd::DaemonSettings::fromCommandLine(std::vector<std::string>(argv, argv + argc));
  const std::string& path = settings.socketPath;
  ::unlink(path.c_str());

  const int listenFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFD < 0) fail("socket() failed");
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() > kMaxSocketPathBytes) fail("socket path too long");
  // An empty path would bind in Linux's abstract namespace, out of reach of
  // the file mode.
  if (path.empty()) fail("socket path empty");
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::bind(listenFD, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
    fail("bind failed errno=" + std::to_string(errno));
  }
  ::chmod(path.c_str(), 0666);
  tw::helperd::TerminationCleanup::holdSocket(path);
  if (::listen(listenFD, kBacklog) != 0) fail("listen failed");
  log("listening on " + path + " devMode=" + (settings.devMode ? "true" : "false") +
      " allowedUID=" + (settings.allowedUID ? std::to_string(*settings.allowedUID) : "none"));

  for (;;) {
    const int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      fail("accept failed errno=" + std::to_string(errno));
    }
    tw::helperd::serveConnection(fd, settings);
  }
}
