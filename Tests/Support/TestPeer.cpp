/*
 * Finds or creates the test user and lends out its home directory to one process at a time. A file
 * lock orders the processes: ensureTestPeer() holds it just for the lookup, while a lease keeps it
 * until its destructor has emptied the home.
 */
#include "Support/TestPeer.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "Support/Scratch.hpp"

namespace tw::testing {
namespace {

constexpr const char* kPeerName = "twtestpeer";
constexpr const char* kLeaseLock = "/run/tw-helperd-tests.lock";

std::optional<TestUser> userNamed(const std::string& name) {
  // getpwnam returns storage that the next lookup may overwrite, so the fields are copied out at
  // once.
  const struct passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  return TestUser{entry->pw_name, entry->pw_uid, entry->pw_gid, entry->pw_dir != nullptr ? entry->pw_dir : ""};
}

// Holds the lock that orders the test processes' use of the test user.
int lockTestPeer() {
  const int fd = ::open(kLeaseLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A signal can interrupt the wait for the lock; that is no refusal, so the wait starts again.
  while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

std::optional<TestUser> ensureTestPeerLocked() {
  auto user = userNamed(kPeerName);
  if (!user) {
    // The command's result is not looked at: the second lookup decides whether the user exists.
    runQuietly(std::string("useradd --create-home --user-group --shell /usr/sbin/nologin ") + kPeerName);
    user = userNamed(kPeerName);
  }
  // The lease deletes everything in the home, so a user whose home is empty or the root directory
  // is refused.
  if (!user || user->home.empty() || user->home == "/") return std::nullopt;
  return user;
}

}  // namespace

std::optional<TestUser> ensureTestPeer() {
  if (::geteuid() != 0) return std::nullopt;
  const int lockFd = lockTestPeer();
  if (lockFd < 0) return std::nullopt;
  auto user = ensureTestPeerLocked();
  ::close(lockFd);
  return user;
}

std::unique_ptr<TestPeerLease> TestPeerLease::create() {
  if (::geteuid() != 0) return nullptr;
  const int lockFd = lockTestPeer();
  if (lockFd < 0) return nullptr;
  const auto user = ensureTestPeerLocked();
  if (!user) {
    ::close(lockFd);
    return nullptr;
  }
  // Whatever an earlier test planted goes; the home itself stays, private
  // and the user's.
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(user->home, ec);
  for (const auto& entry : fs::directory_iterator(user->home, ec)) fs::remove_all(entry.path(), ec);
  // lchown changes a link itself and not its target.
  if (::lchown(user->home.c_str(), user->uid, user->gid) != 0 || ::chmod(user->home.c_str(), 0700) != 0) {
    ::close(lockFd);
    return nullptr;
  }
  // The lease takes over the descriptor, and the lock with it.
  return std::unique_ptr<TestPeerLease>(new TestPeerLease(lockFd, *user));
}

TestPeerLease::~TestPeerLease() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The home is emptied before the lock is released, or the next process could find its own new
  // files deleted.
  for (const auto& entry : fs::directory_iterator(user_.home, ec)) fs::remove_all(entry.path(), ec);
  ::close(lockFd_);
}

}  // namespace tw::testing
