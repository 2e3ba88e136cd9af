#include "helperd/TerminationCleanup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/FileDescriptor.hpp"
#include "Platform/FileSystemIdentity.hpp"
#include "Platform/PathText.hpp"
#include "TarnwickCore/Snapshot/HeldSnapshotFolder.hpp"

namespace tw::helperd {
namespace {

// A file under its name in a folder held open, as it was when registered.
struct HeldName {
  platform::UniqueFd folder;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<FileSystemUser> user;
};

// Made once and never destroyed: the waiting thread holds the lock while
// the process ends.
std::mutex& registryLock() {
  static std::mutex* const shared = new std::mutex;
  return *shared;
}
struct Registry {
  std::map<uint64_t, HeldName> temporaryFiles;
  std::optional<HeldName> socket;
  uint64_t lastId = 0;
};
Registry& registry() {  // guarded by registryLock()
  static Registry* const shared = new Registry;
  return *shared;
}

sigset_t terminationSignals() {
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGTERM);
  ::sigaddset(&signals, SIGINT);
  ::sigaddset(&signals, SIGHUP);
  return signals;
}

// `path`'s folder, held open (the one this thread holds for it, when it
// does), and what its last component names now (never followed when it is
// a link); nothing when either is missing.
std::optional<HeldName> holdName(const std::string& path) {
  auto [folder, name] = platform::folderAndName(path);
  HeldName held;
  held.name = std::move(name);
  held.folder.reset(openSnapshotFolder(folder));
  struct stat st {};
  if (!held.folder || held.name.empty() ||
      ::fstatat(held.folder.get(), held.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  held.device = st.st_dev;
  held.inode = st.st_ino;
  return held;
}

// Unlinks the name while it still holds the file registered: whoever owns
// the folder may have put something else there meanwhile.
void removeIfStill(const HeldName& held) {
  struct stat st {};
  if (::fstatat(held.folder.get(), held.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == held.device &&
      st.st_ino == held.inode) {
    ::unlinkat(held.folder.get(), held.name.c_str(), 0);
  }
}

void removeAsItsUser(const HeldName& held) {
  std::optional<platform::FileSystemIdentity> identity;
  if (held.user) {
    identity.emplace(held.user->uid, held.user->gid, held.user->groups);
    if (!identity->taken()) return;
  }
  removeIfStill(held);
}

[[noreturn]] void endBy(int received) {
  ::signal(received, SIG_DFL);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, received);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(received);
  ::_exit(128 + received);
}

void waitForTermination(sigset_t signals) {
  int received = 0;
  while (::sigwait(&signals, &received) != 0) {
  }
  registryLock().lock();  // kept: the process ends with it held
  for (const auto& [id, held] : registry().temporaryFiles) removeAsItsUser(held);
  if (registry().socket) removeIfStill(*registry().socket);
  endBy(received);
}

}  // namespace

bool TerminationCleanup::start() noexcept {
  const sigset_t signals = terminationSignals();
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
  try {
    std::thread(waitForTermination, signals).detach();
    return true;
  } catch (...) {
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return false;
  }
}

void TerminationCleanup::holdSocket(const std::string& path) noexcept {
  try {
    std::optional<HeldName> held = holdName(path);
    const std::lock_guard<std::mutex> guard(registryLock());
    registry().socket = std::move(held);
  } catch (...) {
  }
}

void TerminationCleanup::removeSocket() noexcept {
  const std::lock_guard<std::mutex> guard(registryLock());
  if (registry().socket) removeIfStill(*registry().socket);
  registry().socket.reset();
}

TerminationCleanup::TemporaryFile::TemporaryFile(const std::string& path, int fd,
                                                 std::optional<FileSystemUser> user) noexcept {
  try {
    std::optional<HeldName> held = holdName(path);
    struct stat open {};
    if (!held || ::fstat(fd, &open) != 0 || open.st_dev != held->device || open.st_ino != held->inode) return;
    held->user = std::move(user);
    const std::lock_guard<std::mutex> guard(registryLock());
    id_ = ++registry().lastId;
    registry().temporaryFiles.emplace(id_, std::move(*held));
  } catch (...) {
    id_ = 0;
  }
}

TerminationCleanup::TemporaryFile::~TemporaryFile() {
  if (id_ == 0) return;
  const std::lock_guard<std::mutex> guard(registryLock());
  registry().temporaryFiles.erase(id_);
}

}  // namespace tw::helperd
