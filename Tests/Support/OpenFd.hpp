// A file descriptor a test opened, closed when the test is done with it.
#pragma once

#include <unistd.h>

namespace tw::testing {

class OpenFd {
 public:
  explicit OpenFd(int fd) : fd_(fd) {}
  ~OpenFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFd(const OpenFd&) = delete;
  OpenFd& operator=(const OpenFd&) = delete;

  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace tw::testing
