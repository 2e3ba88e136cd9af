/*
 * Finds which process holds an flock, first from prepared texts in the format of the kernel's lock
 * list and then from a real lock. The real case forks a child that takes the lock as another user,
 * with two pipes keeping the steps in order: the child reports that it holds the lock, the parent
 * looks, then the parent lets it end.
 */
#include "Platform/FileLockHolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Support/OpenFd.hpp"
#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

TEST(FileLockHolder, ReadsTheHolderOutOfTheKernelsList) {
  // The list prints device numbers in hex, so this one appears as fe:01.
  const dev_t device = makedev(0xfe, 0x01);
  struct Case {
    const char* name;
    const char* locks;
    std::optional<pid_t> holder;
  };
  const Case cases[] = {
      {"the holder, not its waiters",
       "1: FLOCK  ADVISORY  WRITE 1980 fe:01:4242 0 EOF\n"
       "1: -> FLOCK  ADVISORY  WRITE 4441 fe:01:4242 0 EOF\n"
       "1:  -> FLOCK  ADVISORY  WRITE 4752 fe:01:4242 0 EOF\n",
       1980},
      {"another file's lock", "1: FLOCK  ADVISORY  WRITE 77 fe:01:4243 0 EOF\n", std::nullopt},
      {"record locks do not stop an flock", "1: POSIX  ADVISORY  WRITE 77 fe:01:4242 0 EOF\n", std::nullopt},
      {"the device decides between two inodes",
       "1: FLOCK  ADVISORY  WRITE 10 00:2d:4242 0 EOF\n2: FLOCK  ADVISORY  WRITE 11 fe:01:4242 0 EOF", 11},
      {"btrfs: the one flock on the inode", "1: FLOCK  ADVISORY  WRITE 12 00:2d:4242 0 EOF\n", 12},
      {"two on other devices name nobody",
       "1: FLOCK  ADVISORY  WRITE 10 00:2d:4242 0 EOF\n2: FLOCK  ADVISORY  WRITE 11 00:2e:4242 0 EOF\n",
       std::nullopt},
      {"nothing", "", std::nullopt},
      {"garbage", "1: FLOCK ADVISORY WRITE x fe:01:4242\nFLOCK\n::\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // An exact match of device and inode wins. Without one, a single flock on the inode is
    // accepted whatever its device, as btrfs can list another number than stat gives; two such
    // locks leave it undecided.
    EXPECT_EQ(flockHolderIn(c.locks, device, 4242), c.holder) << c.name;
  }
}

TEST(FileLockHolder, NamesAProcessThatHoldsTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  testing::ScratchDir tmp;
  const std::string path = tmp / "held";
  testing::OpenFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  ASSERT_GE(fd.get(), 0);
  EXPECT_EQ(flockHolder(fd.get()), std::nullopt);

  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const uid_t nobody = 65534;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);  // the parent's close is the signal to end
    // The child opens the file anew, because an flock belongs to the open file and the inherited
    // descriptor would share the parent's. It does so before changing user, while it can still
    // enter the folder.
    const int own = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // On failure the child's exit closes its end of the pipe, so the parent reads 0 bytes and
    // fails instead of hanging.
    if (own < 0 || ::setresuid(nobody, nobody, nobody) != 0 || ::flock(own, LOCK_EX) != 0) ::_exit(1);
    char byte = 1;
    (void)::write(ready[1], &byte, 1);
    (void)::read(done[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // Asked while the child still waits on the second pipe, so the lock is surely held.
  const std::optional<FileLockHolder> holder = flockHolder(fd.get());
  ::close(done[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked after the child has been collected, so a failure here leaves no process behind.
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, child);
  EXPECT_FALSE(holder->name.empty());
  EXPECT_EQ(holder->uid, nobody);
  EXPECT_EQ(describe(*holder), "pid " + std::to_string(child) + " (" + holder->name + ", uid 65534)");
  // With neither a name nor a uid the brackets go as well.
  EXPECT_EQ(describe(FileLockHolder{7, "", std::nullopt}), "pid 7");
}

}  // namespace
}  // namespace tw::platform
