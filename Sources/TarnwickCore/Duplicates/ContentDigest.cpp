#include "TarnwickCore/Duplicates/ContentDigest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "Platform/CacheSparingRead.hpp"
#include "Platform/Sha256Digest.hpp"

namespace tw::ContentDigest {
namespace {

// The thread's read buffer, one chunk long, kept for the thread's life.
unsigned char* chunkBuffer() {
  thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunkBytes]);
  return buffer.get();
}

// The file at `path`, open, when it is the expected version of a regular
// file; -1 otherwise.
int openExpected(const std::string& path, const FileVersion& expected) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || FileVersion::of(st) != expected) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closes `fd`; true when the file was still the expected version when its
// read ended.
bool closeUnchanged(int fd, const FileVersion& expected) noexcept {
  struct stat st {};
  const bool unchanged = ::fstat(fd, &st) == 0 && FileVersion::of(st) == expected;
  ::close(fd);
  return unchanged;
}

// The digest of everything `fd` holds, when that is exactly `size` bytes.
std::optional<DuplicateDigest> digestOfContent(int fd, int64_t size) noexcept {
  unsigned char* buffer = chunkBuffer();
  platform::Sha256Digest sha;  // libcrypto is loaded by the first file hashed
  int64_t total = 0;
  platform::CacheSparingReader reader(fd, size);
  for (;;) {
    const ssize_t n = reader.read(buffer, kChunkBytes, total);
    if (n < 0) return std::nullopt;
    sha.update(buffer, static_cast<size_t>(n));
    total += n;
    if (total > size) return std::nullopt;
    if (static_cast<size_t>(n) < kChunkBytes) break;
  }
  if (total != size) return std::nullopt;
  return sha.finish();
}

}  // namespace

HeadOutcome hashHead(const std::string& path, const FileVersion& expected, int64_t prefixBytes) noexcept {
  const int fd = openExpected(path, expected);
  if (fd < 0) return {};
  // The rest of the file is not wanted now; do not let readahead fetch it.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  const int64_t wanted = std::max<int64_t>(0, std::min(expected.size, prefixBytes));
  unsigned char* buffer = chunkBuffer();
  platform::Sha256Digest sha;  // libcrypto is loaded by the first file hashed
  int64_t have = 0;
  while (have < wanted) {
    const size_t ask = static_cast<size_t>(std::min<int64_t>(wanted - have, static_cast<int64_t>(kChunkBytes)));
    const ssize_t n = ::pread(fd, buffer, ask, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sha.update(buffer, static_cast<size_t>(n));
    have += n;
  }
  if (!closeUnchanged(fd, expected) || have < wanted) return {};
  std::optional<DuplicateDigest> digest = sha.finish();
  if (!digest) return {};
  return {prefixBytes >= expected.size ? HeadOutcome::Kind::whole : HeadOutcome::Kind::partial, *digest};
}

std::optional<DuplicateDigest> hashWhole(const std::string& path, const FileVersion& expected) noexcept {
  const int fd = openExpected(path, expected);
  if (fd < 0) return std::nullopt;
  std::optional<DuplicateDigest> digest = digestOfContent(fd, expected.size);
  if (!closeUnchanged(fd, expected)) return std::nullopt;
  return digest;
}

}  // namespace tw::ContentDigest
