/*
 * Replaces a file through a temporary sibling and reads regular files back whole. Both directions
 * report errno values, with 0 for success. The write depends on its order: content and mode reach
 * the temporary before the rename exposes it, and the folder is flushed last.
 */
#include "Platform/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Platform/WriteAll.hpp"

namespace tw::platform {
namespace {

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Staying in the same folder keeps the rename within one file system. "/x/a.txt" becomes
// "/x/.a.txt." plus 16 hex digits.
std::string hiddenSiblingOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  unsigned long long nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) nonce = static_cast<unsigned long long>(::getpid());
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx", nonce);
  return folder + "." + name + suffix;
}

}  // namespace

int writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) noexcept {
  try {
    const std::string temporary = hiddenSiblingOf(path);
    // O_EXCL makes a name that is already taken fail with EEXIST instead of overwriting that file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = writeAll(fd, bytes);
    // Unlike the mode given to open, fchmod is not reduced by the umask.
    if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // Closes even after a failure, but keeps the earlier error.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
      ::unlink(temporary.c_str());
      return err;
    }
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    // The rename is an entry in the folder, so the folder needs its own flush to survive a power
    // cut.
    err = ::fsync(folder) == 0 ? 0 : errno;
    ::close(folder);
    return err;
  } catch (...) {
    return ENOMEM;
  }
}

int readWholeFile(const std::string& path, std::string& out) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the type
  // check then refuses.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  }
  // A failed open leaves `out` as it was; a failed read leaves the bytes read so far.
  out.clear();
  char buffer[65536];
  while (err == 0) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return err;
}

}  // namespace tw::platform
