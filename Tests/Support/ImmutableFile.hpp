// A file marked immutable (chattr +i) for as long as a test holds it: not
// even root may remove it, so a removal of it fails for a reason of the
// file system's own ("Operation not permitted"). Root only, on file
// systems that keep the flag (ext4, btrfs, XFS); marked() says whether it
// took. The flag is cleared again when the object goes, so the scratch
// folder can be removed.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace tw::testing {

class ImmutableFile final {
 public:
  explicit ImmutableFile(std::string path) : path_(std::move(path)) { marked_ = setImmutable(true); }
  ~ImmutableFile() {
    if (marked_) setImmutable(false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;

  bool marked() const { return marked_; }

 private:
  bool setImmutable(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::string path_;
  bool marked_ = false;
};

}  // namespace tw::testing
