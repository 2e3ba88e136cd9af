/*
 * Swaps the mmap call of SQLite's unix layer for one that truncates "-shm" files right after
 * mapping them. The real call and the count live in globals, because the replacement is a plain
 * function pointer that can carry no state. The child process that runs the reader hands its
 * answer back through a temporary file.
 */
#include "Support/SharedMemoryCut.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Support/FileText.hpp"

namespace tw::testing {
namespace {

using MapCall = void* (*)(void*, size_t, int, int, int, off_t);

MapCall gSystemMap = nullptr;
std::atomic<int> gMapped{0};

// Resolves a descriptor to its path through /proc; a failed lookup, as for the -1 of an anonymous
// mapping, gives an empty name that matches no suffix.
std::string nameOf(int fd) {
  char name[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), name, sizeof name);
  return length > 0 ? std::string(name, static_cast<size_t>(length)) : std::string();
}

void* mapThenCut(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  void* mapped = gSystemMap(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED && std::string_view(nameOf(fd)).ends_with("-shm")) {
    ++gMapped;
    (void)::ftruncate(fd, 0);
  }
  return mapped;
}

sqlite3_vfs* unixLayer() {
  sqlite3_vfs* unix = sqlite3_vfs_find("unix");
  // The system call members came with version 3 of the VFS structure, so the version must be
  // checked before they are read.
  if (unix == nullptr || unix->iVersion < 3 || unix->xSetSystemCall == nullptr) {
    throw std::runtime_error("this SQLite lets no system call be replaced");
  }
  return unix;
}

}  // namespace

SharedMemoryCut::SharedMemoryCut() {
  sqlite3_vfs* unix = unixLayer();
  // Saved before the swap, because mapThenCut() calls through it from the first mapping on.
  gSystemMap = reinterpret_cast<MapCall>(unix->xGetSystemCall(unix, "mmap"));
  gMapped = 0;
  if (gSystemMap == nullptr ||
      unix->xSetSystemCall(unix, "mmap", reinterpret_cast<sqlite3_syscall_ptr>(&mapThenCut)) != SQLITE_OK) {
    throw std::runtime_error("this SQLite does not map through its unix layer");
  }
}

SharedMemoryCut::~SharedMemoryCut() {
  sqlite3_vfs* unix = sqlite3_vfs_find("unix");
  if (unix != nullptr) unix->xSetSystemCall(unix, "mmap", reinterpret_cast<sqlite3_syscall_ptr>(gSystemMap));
}

int SharedMemoryCut::mapped() const { return gMapped; }

std::string answerWithSharedMemoryCut(const std::function<std::string()>& read) {
  char name[] = "/tmp/tw-shm-answer-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return "no answer file";
  ::close(fd);
  const auto run = [&]() -> int {
    SharedMemoryCut cut;
    std::string answer = read();
    if (cut.mapped() > 0) answer += " (shared memory mapped)";
    writeText(name, answer);
    return 0;
  };
  // _Exit ends the child without running exit handlers or static destructors that belong to the
  // parent test. By then run() has written the answer and put the real mmap back.
  EXPECT_EXIT(std::_Exit(run()), ::testing::ExitedWithCode(0), "") << "the reader died";
  const std::string answer = readText(name);
  ::unlink(name);
  return answer;
}

}  // namespace tw::testing
