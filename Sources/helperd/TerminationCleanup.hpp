// What the daemon takes away when it is told to end: the snapshot it was
// writing and the socket it listens on.
//
// systemd stops the daemon with SIGTERM; a terminal sends SIGINT or SIGHUP.
// Ended by any of them mid-write, the daemon would leave its temporary
// snapshot (tens of megabytes that list other users' files) in the user's
// folder until a later write swept it, and its socket file behind.
//
// start() blocks the three signals in the calling thread, and so in every
// thread started from it afterwards, and starts the one thread that waits
// for them (sigwait): nothing runs in a signal handler. When one comes,
// that thread removes every file registered below that still holds the
// same file (device and inode) under its name, then ends the process by the
// same signal, with its default action. Call start() once, first thing in
// main, before any other thread exists.
//
// A file is removed by its name relative to the folder descriptor held
// since it was registered, never by a path looked up anew: a temporary
// snapshot with the identity of the user it was written for
// (FileSystemIdentity, on the waiting thread; when that cannot be taken the
// file stays for a later write to sweep), the socket with the daemon's own.
// A socket another daemon has bound since under the same name is not the
// one held, and stays.
//
// Registrations and the removal are serialised by one lock, which the
// waiting thread keeps until the process has ended: a writer that finishes
// meanwhile waits instead of racing the removal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::helperd {

// Whose rights a removal is done with.
struct FileSystemUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

class TerminationCleanup final {
 public:
  TerminationCleanup() = delete;

  // False when the signals could not be blocked or the thread not started
  // (the daemon then ends by those signals as it did before).
  static bool start() noexcept;

  // The socket just bound at `path`; removed at a termination signal while
  // it is still the one under that name. removeSocket() removes it on the
  // same terms now (an "exit" request).
  static void holdSocket(const std::string& path) noexcept;
  static void removeSocket() noexcept;

  // While alive, the file open as `fd` under `path` is removed at a
  // termination signal, as `user` when given. Nothing is registered when
  // the name in the folder no longer holds that file.
  class TemporaryFile final {
   public:
    TemporaryFile(const std::string& path, int fd, std::optional<FileSystemUser> user) noexcept;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool registered() const noexcept { return id_ != 0; }

   private:
    uint64_t id_ = 0;
  };
};

}  // namespace tw::helperd
