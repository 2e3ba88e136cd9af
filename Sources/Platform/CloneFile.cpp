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

int copyBytes(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

int cloneWith(const std::string& source, const std::string& target, std::optional<mode_t> mode,
              int (*transfer)(int from, int to)) {
  Descriptor from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) return errno;
  struct stat st {};
  if (::fstat(from.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  Descriptor to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (to.get() < 0) return errno;
  int err = transfer(from.get(), to.get());
  if (err == 0 && ::fchmod(to.get(), mode.value_or(st.st_mode & 07777)) != 0) err = errno;
  if (err != 0) ::unlink(target.c_str());
  return err;
}

}  // namespace

int cloneFile(const std::string& source, const std::string& target, std::optional<mode_t> mode) {
  return cloneWith(source, target, mode, [](int from, int to) {
    return ::ioctl(to, FICLONE, from) == 0 ? 0 : errno;
  });
}

int copyFile(const std::string& source, const std::string& target, std::optional<mode_t> mode) {
  return cloneWith(source, target, mode, copyBytes);
}

}  // namespace tw::platform
