// Scratch folders, file trees and mounts for tests that touch real files.
//
// ScratchDir: a fresh directory under the system temp folder, removed with
// everything in it (permissions restored first) at destruction.
// ScratchMount: a small file system mounted on a directory for one test and
// unmounted at destruction; mount() answers nullptr when that is impossible
// here (not root, no loop device, no mkfs), and the test should skip.
// cutPowerAndRemount (XFS only) stops the file system the way a power cut
// would, losing everything not yet flushed, its journal included, and
// mounts it again, which replays the journal.
// runWithoutDacOverride: runs a function on a thread (and the threads it
// starts) that permission bits apply to even when the process is root.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tw::testing {

class ScratchDir final {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Creates `path` (and missing parents' files are not created: the parent must
// exist) holding `bytes` bytes of non-zero data.
void writeFile(const std::string& path, size_t bytes);
void makeDirs(const std::string& path);

class ScratchMount final {
 public:
  enum class Kind { btrfs, tmpfs, xfs };

  // Mounts a new file system of `kind` on `mountPoint` (created if missing).
  static std::unique_ptr<ScratchMount> mount(Kind kind, const std::string& mountPoint);
  // Mounts the folder `source` a second time on `mountPoint` (created if
  // missing): the same file system and device, another mount.
  static std::unique_ptr<ScratchMount> bind(const std::string& source, const std::string& mountPoint);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  const std::string& mountPoint() const { return mountPoint_; }
  // False when the shutdown or the mount fails; nothing may hold a file of
  // the mount open.
  bool cutPowerAndRemount();

 private:
  ScratchMount(std::string mountPoint, std::string image) : mountPoint_(std::move(mountPoint)), image_(std::move(image)) {}
  std::string mountPoint_;
  std::string image_;  // backing file of a loop mount, or empty
};

// Drops the capabilities that bypass file permission checks from the
// calling thread (and the threads it starts from then on); true when the
// thread now holds neither.
bool dropDacOverride();
// Takes them back (they stay permitted when dropped); true when it did.
bool raiseDacOverride();
// Runs `body` on a new thread without those capabilities, and waits for it.
void runWithoutDacOverride(const std::function<void()>& body);

// Runs a shell command; true when it exits with status 0.
bool runQuietly(const std::string& command);

// Fills the file system that holds `folder` with a file there until no
// byte more fits; true when it is full.
bool fillUp(const std::string& folder);

}  // namespace tw::testing
