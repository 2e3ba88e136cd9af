/*
 * Copies a regular file's content by FICLONE or by reading and writing, into a new file or a
 * descriptor the caller holds. withSource opens and checks the source, cloneWith adds creation,
 * permissions and cleanup of the target, and cloneBytes or copyBytes does the transfer. Errors
 * travel as errno values in the return value, 0 meaning success.
 */
#include "Platform/CloneFile.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tw::platform {
namespace {

// Closes its descriptor on every return path; a negative value from a failed open is held but not
// closed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The ioctl is made on the target and takes the source as its argument.
int cloneBytes(int from, int to) { return ::ioctl(to, FICLONE, from) == 0 ? 0 : errno; }

// Writes at explicit offsets from 0 after truncating, so a target that a
// failed clone or an earlier attempt left bytes in ends up an exact copy.
int copyBytes(int from, int to) {
  if (::ftruncate(to, 0) != 0) return errno;
  std::vector<char> buffer(1 << 20);
  // Reading starts at the source descriptor's own position, which is 0 because withSource has just
  // opened it. `at` carries on across short writes and buffers.
  for (off_t at = 0;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::pwrite(to, buffer.data() + done, static_cast<size_t>(got - done), at);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
      at += put;
    }
  }
}

// Opens the source as the contract demands and hands it, with its status,
// to `use`; the errno of the open or of the check otherwise.
template <typename Use>
int withSource(const std::string& source, Use&& use) {
  Descriptor from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) return errno;
  struct stat st {};
  // Checks the open descriptor rather than the name, so the file checked is the one `use` reads.
  if (::fstat(from.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return use(from.get(), st);
}

int cloneWith(const std::string& source, const std::string& target, std::optional<mode_t> mode,
              int (*transfer)(int from, int to)) {
  return withSource(source, [&](int from, const struct stat& st) {
    // Mode 0600 keeps other users out until the content is complete and fchmod sets the final
    // bits. If the name exists, the return below comes before the unlink, so that file survives.
    Descriptor to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.get() < 0) return errno;
    int err = transfer(from, to.get());
    // Unlike the mode given to open, fchmod is not cut down by the umask.
    if (err == 0 && ::fchmod(to.get(), mode.value_or(st.st_mode & 07777)) != 0) err = errno;
    if (err != 0) ::unlink(target.c_str());
    return err;
  });
}

}  // namespace

int cloneFile(const std::string& source, const std::string& target, std::optional<mode_t> mode) {
  return cloneWith(source, target, mode, cloneBytes);
}

int copyFile(const std::string& source, const std::string& target, std::optional<mode_t> mode) {
  return cloneWith(source, target, mode, copyBytes);
}

int cloneInto(const std::string& source, int to) {
  return withSource(source, [&](int from, const struct stat&) { return cloneBytes(from, to); });
}

int copyInto(const std::string& source, int to) {
  return withSource(source, [&](int from, const struct stat&) { return copyBytes(from, to); });
}

int cloneDescriptor(int from, int to) noexcept {
  struct stat st {};
  if (::fstat(from, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return cloneBytes(from, to);
}

// EINVAL can also mean a source that is not a regular file; copyFile and copyInto make the same
// check and return it again.
bool meansClonesUnsupported(int error) noexcept { return error == EOPNOTSUPP || error == EXDEV || error == EINVAL; }

}  // namespace tw::platform
