// A small btrfs file system on a loop device, for tests that need
// copy-on-write clones. mounted() is false where it cannot be made (not
// root, no loop device, no mkfs.btrfs); tests then skip.
#pragma once

#include <string>

#include "Support/TempDir.hpp"

namespace tw::testing {

class LoopBtrfs {
 public:
  LoopBtrfs();
  ~LoopBtrfs();
  LoopBtrfs(const LoopBtrfs&) = delete;
  LoopBtrfs& operator=(const LoopBtrfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return mountPoint_; }

 private:
  TempDir dir_;
  std::string image_;
  std::string mountPoint_;
  bool mounted_ = false;
};

}  // namespace tw::testing
