/*
 * Gives tests throwaway directories, filled files, private mounts and control over the
 * capabilities that let root ignore permission bits. A mount comes from one of two factories,
 * which answer nullptr when it cannot be made, and the object then owns the unmounting. Its image
 * path tells a loop mount from a tmpfs or bind mount: it decides whether a power cut can be played
 * and whether a file is deleted at the end. Capabilities are changed per thread, so a test can
 * shed them on a worker and keep its own.
 */
#include "Support/Scratch.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tw::testing {
namespace fs = std::filesystem;

namespace {

// Gives the owner full rights again on the directories of the tree, because remove_all cannot list
// or empty one that a test locked. Plain files are skipped: deleting one needs rights on its
// directory, not on the file.
void restorePermissions(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory() follows links, so the symlink test keeps the chmod from reaching a directory
    // outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      // The iterator enters a directory at the next increment, so a locked one must be opened
      // here, before that.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "tw-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  restorePermissions(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void writeFile(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path);
  std::string chunk(65536, 'q');
  while (bytes > 0) {
    // For 70000 bytes this writes 65536, then 4464; for 0 the loop is skipped and the file stays
    // empty.
    size_t n = bytes < chunk.size() ? bytes : chunk.size();
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
  // Closing flushes the stream's buffer, so a write that fails this late still shows in the check
  // below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

void makeDirs(const std::string& path) { fs::create_directories(path); }

bool runQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::unique_ptr<ScratchMount> ScratchMount::mount(Kind kind, const std::string& mountPoint) {
  if (::geteuid() != 0) return nullptr;
  makeDirs(mountPoint);
  if (kind == Kind::tmpfs) {
    if (::mount("tw-test", mountPoint.c_str(), "tmpfs", 0, "size=16m") != 0) return nullptr;
    return std::unique_ptr<ScratchMount>(new ScratchMount(mountPoint, {}));
  }
  std::string image = mountPoint + ".img";
  const std::string mkfs = kind == Kind::xfs ? "mkfs.xfs -q -f" : "mkfs.btrfs -q -f";
  if (!runQuietly("truncate -s 300M '" + image + "' && " + mkfs + " '" + image + "'") ||
      !runQuietly("mount -o loop '" + image + "' '" + mountPoint + "'")) {
    // No ScratchMount will exist to own the image, so it is deleted here.
    std::error_code ec;
    fs::remove(image, ec);
    return nullptr;
  }
  return std::unique_ptr<ScratchMount>(new ScratchMount(mountPoint, image));
}

std::unique_ptr<ScratchMount> ScratchMount::bind(const std::string& source, const std::string& mountPoint) {
  if (::geteuid() != 0) return nullptr;
  makeDirs(mountPoint);
  if (::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
  return std::unique_ptr<ScratchMount>(new ScratchMount(mountPoint, {}));
}

// The chain stops at the first step that fails. A tmpfs or bind mount has no image and answers
// false before anything is touched.
bool ScratchMount::cutPowerAndRemount() {
  // Without -f the shutdown leaves the in-memory journal unwritten.
  return !image_.empty() && runQuietly("xfs_io -x -c shutdown '" + mountPoint_ + "'") &&
         ::umount2(mountPoint_.c_str(), 0) == 0 && runQuietly("mount -o loop '" + image_ + "' '" + mountPoint_ + "'");
}

ScratchMount::~ScratchMount() {
  // A busy mount refuses the plain unmount; the lazy one takes it out of the tree at once and lets
  // the kernel finish when its last user is gone.
  if (::umount2(mountPoint_.c_str(), 0) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  if (!image_.empty()) {
    std::error_code ec;
    fs::remove(image_, ec);
  }
}

namespace {

// Sets the effective bits of both capabilities on the calling thread.
bool setDacOverride(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // Capabilities 1 and 2 give the mask 2 | 4 = 6, which lies in the first of the two 32-bit words.
  const uint32_t bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  if (on) {
    data[0].effective |= bits & data[0].permitted;
  } else {
    // The permitted set is left as it is, which is what allows raising them again later.
    data[0].effective &= ~bits;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool dropDacOverride() { return setDacOverride(false); }

bool raiseDacOverride() { return setDacOverride(true); }

// Capabilities belong to a thread, so the caller keeps its own and nothing has to be raised
// afterwards. An exception that leaves `body` would end the process, as in any std::thread.
void runWithoutDacOverride(const std::function<void()>& body) {
  std::thread worker([&] {
    dropDacOverride();
    body();
  });
  worker.join();
}

bool fillUp(const std::string& folder) {
  const std::string path = folder + "/filler";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> chunk(size_t{1} << 16, 'x');
  int error = 0;
  // Ever smaller chunks, down to one byte, until none fits.
  for (size_t size = chunk.size(); size > 0;) {
    // A write that succeeds, even in part, is repeated at the same size. On a full disk the size
    // halves from 65536 down to 1 and then to 0, which ends the loop with ENOSPC; another error
    // ends it at once and gives false.
    if (::write(fd, chunk.data(), size) < 0) {
      error = errno;
      if (error != ENOSPC) break;
      size /= 2;
    }
  }
  ::close(fd);
  return error == ENOSPC;
}

}  // namespace tw::testing
