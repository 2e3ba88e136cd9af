/*
 * Checks that CacheSparingReader returns the right bytes and leaves the page cache as it found it.
 * The file's resident pages are counted before and after a full read, first with an empty cache
 * and then with part of the file already cached. A second test covers short reads at the end of
 * the file and a bad descriptor.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/CacheSparingRead.hpp"
#include "Support/OpenFd.hpp"
#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

using tw::testing::OpenFd;
using tw::testing::ScratchDir;

// The odd 1234 bytes make the last piece a short read and the last page a partial one.
constexpr size_t kFileBytes = 4 * 1048576 + 1234;

// How many pages of the file's first `bytes` the page cache holds.
size_t residentPages(int fd, size_t bytes) {
  // Mapping the file does not read it in, so the count does not disturb what it measures.
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 0;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // One flag per page, rounded up so that the partial last page has one too.
  std::vector<unsigned char> flags((bytes + page - 1) / page);
  size_t resident = 0;
  if (::mincore(map, bytes, flags.data()) == 0) {
    // Only the lowest bit of a flag tells whether the page is resident.
    for (unsigned char f : flags) resident += f & 1;
  }
  ::munmap(map, bytes);
  return resident;
}

std::string pattern(size_t bytes) {
  std::string out(bytes, '\0');
  // The bytes vary with the position, so pieces that are swapped or read from a wrong offset would
  // not compare equal.
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>((i * 7919) >> 5);
  return out;
}

// Reads the whole file in 1 MiB pieces the way a content hash does.
std::string readAll(int fd) {
  std::string out;
  std::vector<char> chunk(1048576);
  CacheSparingReader reader(fd, static_cast<int64_t>(kFileBytes));
  for (int64_t at = 0;;) {
    const ssize_t n = reader.read(chunk.data(), chunk.size(), at);
    EXPECT_GE(n, 0);
    if (n <= 0) break;
    out.append(chunk.data(), static_cast<size_t>(n));
    at += n;
    // A piece shorter than asked means the end: four reads of 1 MiB, then one of 1234 bytes.
    if (static_cast<size_t>(n) < chunk.size()) break;
  }
  return out;
}

TEST(CacheSparingRead, ReadsEverythingAndLeavesTheCacheAsItWas) {
  ScratchDir scratch;
  const std::string path = scratch / "data";
  const std::string data = pattern(kFileBytes);
  {
    OpenFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_EQ(::write(out.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // Dirty pages cannot be dropped from the cache, so the data must reach the disk before the
    // DONTNEED advice below.
    ASSERT_EQ(::fsync(out.get()), 0);
  }
  OpenFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  if (residentPages(fd.get(), kFileBytes) != 0) GTEST_SKIP() << "this file system keeps its pages regardless";

  EXPECT_EQ(readAll(fd.get()), data);
  EXPECT_EQ(residentPages(fd.get(), kFileBytes), 0u) << "what the read fetched is dropped again";

  // Pages someone else brought in stay where they are, the others go.
  std::vector<char> warm(kFileBytes / 2);
  ASSERT_EQ(::pread(fd.get(), warm.data(), warm.size(), 1048576), static_cast<ssize_t>(warm.size()));
  // Counted rather than worked out from the bytes read, because the kernel's read-ahead may have
  // fetched more.
  const size_t cached = residentPages(fd.get(), kFileBytes);
  ASSERT_GT(cached, 0u);
  EXPECT_EQ(readAll(fd.get()), data);
  EXPECT_EQ(residentPages(fd.get(), kFileBytes), cached);
}

TEST(CacheSparingRead, ShortOnlyAtTheEndAndFailsOnABadDescriptor) {
  ScratchDir scratch;
  const std::string path = scratch / "small";
  {
    OpenFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_EQ(::write(out.get(), "hello", 5), 5);
  }
  OpenFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char buffer[16] = {};
  {
    CacheSparingReader reader(fd.get(), 5);
    EXPECT_EQ(reader.read(buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // Offset 5 is the end of the file, which gives 0 and no error.
    EXPECT_EQ(reader.read(buffer, sizeof buffer, 5), 0);
    EXPECT_EQ(reader.read(buffer, 3, 1), 3);
    EXPECT_EQ(std::string(buffer, 3), "ell");
  }
  CacheSparingReader closed(-1, 5);
  errno = 0;
  EXPECT_EQ(closed.read(buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace tw::platform
