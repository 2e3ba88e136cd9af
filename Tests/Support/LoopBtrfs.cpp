/*
 * Makes a btrfs image in a scratch folder and mounts it through the shell. The destructor body
 * unmounts it before the members go, so the mount is no longer in place when dir_ is destroyed.
 */
#include "Support/LoopBtrfs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tw::testing {

LoopBtrfs::LoopBtrfs() : image_(dir_ / "btrfs.img"), mountPoint_(dir_ / "mnt") {
  if (geteuid() != 0) return;
  if (mkdir(mountPoint_.c_str(), 0755) != 0) return;
  // Chained with &&, so one failed step leaves mounted_ false.
  const std::string make = "truncate -s 300M '" + image_ + "' && mkfs.btrfs -q '" + image_ +
                           "' >/dev/null 2>&1 && mount -o loop '" + image_ + "' '" + mountPoint_ + "' 2>/dev/null";
  mounted_ = std::system(make.c_str()) == 0;
}

LoopBtrfs::~LoopBtrfs() {
  if (mounted_) {
    const std::string unmount = "umount '" + mountPoint_ + "' 2>/dev/null || umount -l '" + mountPoint_ + "'";
    [[maybe_unused]] int rc = std::system(unmount.c_str());
  }
}

}  // namespace tw::testing
