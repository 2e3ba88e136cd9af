/*
 * Lists folders through getattrlistbulk and takes the packed records apart by hand, so the byte
 * layout is tested along with the names. A small buffer forces many calls on one descriptor, which
 * shows that each call goes on where the last one ended. Failures are checked by return value and
 * errno, and device numbers by comparing two ways of building the same 32-bit id.
 */
#include "Platform/BulkAttributes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

using tw::testing::ScratchDir;

// Copies the bytes because the buffer is a plain byte array with no promised alignment for a
// 32-bit load.
uint32_t load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Names of the records in buffer, checking each record's frame on the way.
std::vector<std::string> namesIn(const unsigned char* buffer, int count, uint32_t wantCommon) {
  std::vector<std::string> names;
  const unsigned char* at = buffer;
  for (int i = 0; i < count; ++i) {
    // A record starts with its own length, then five 32-bit masks from byte 4 to 23; the common
    // mask is at 4 and the file mask at 16.
    const uint32_t length = load32(at);
    EXPECT_EQ(length % 8, 0u);
    EXPECT_EQ(load32(at + 4), wantCommon);
    EXPECT_EQ(load32(at + 16), 0u) << "no file attributes were asked";
    // The name reference comes first after the masks when no error is asked.
    int32_t offset;
    // The offset counts from the reference itself at byte 24, not from the start of the record.
    std::memcpy(&offset, at + 24, sizeof offset);
    const uint32_t nameLength = load32(at + 28);
    // The stored length includes the closing NUL, which the string must not keep.
    names.emplace_back(reinterpret_cast<const char*>(at + 24 + offset), nameLength - 1);
    at += length;
  }
  return names;
}

TEST(BulkAttributes, ReturnsOnlyWhatWasAskedAndResumesAcrossCalls) {
  ScratchDir dir;
  std::set<std::string> want;
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::string("n").append(std::to_string(i));
    want.insert(name);
    tw::testing::writeFile(dir / name, 1);
  }
  AttrList request;
  request.commonattr = kCmnReturnedAttrs | kCmnName | kCmnObjType;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A record takes 4 bytes of length, 20 of masks, 8 of name reference, 4 of type and up to 4 of
  // name, padded to 40. Two fill 80 bytes and a third would need 120, so 40 files take at least 20
  // calls.
  unsigned char buffer[100];  // room for two records of this request
  // A multiset keeps repeats, so a name returned twice across calls fails the comparison with the
  // set of names.
  std::multiset<std::string> got;
  int calls = 0, count;
  while ((count = getattrlistbulk(fd, request, buffer, sizeof buffer, 0)) > 0) {
    ++calls;
    EXPECT_LE(count, 2);
    for (const auto& n : namesIn(buffer, count, kCmnReturnedAttrs | kCmnName | kCmnObjType)) got.insert(n);
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(getattrlistbulk(fd, request, buffer, sizeof buffer, 0), 0) << "the end stays the end";
  ::close(fd);
  EXPECT_EQ(got, std::multiset<std::string>(want.begin(), want.end()));
  EXPECT_GE(calls, 20);
}

TEST(BulkAttributes, TooSmallBuffersAndBadRequestsFail) {
  ScratchDir dir;
  tw::testing::writeFile(dir / "only", 1);
  AttrList request;
  request.commonattr = kCmnReturnedAttrs | kCmnName;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unsigned char buffer[64];
  errno = 0;
  // Eight bytes cannot hold even the length and the masks.
  EXPECT_EQ(getattrlistbulk(fd, request, buffer, 8, 0), -1);
  EXPECT_EQ(errno, ERANGE);
  // Rewinds so that the next call starts at the first entry, wherever the failed one left the
  // descriptor.
  EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(getattrlistbulk(fd, request, buffer, sizeof buffer, 0), 1);

  AttrList wrongCount;
  wrongCount.bitmapcount = 3;
  EXPECT_EQ(getattrlistbulk(fd, wrongCount, buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  ::close(fd);

  EXPECT_EQ(getattrlistbulk(-1, request, buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(BulkAttributes, DeviceIdsAgreeBetweenStatAndMajorMinor) {
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  EXPECT_EQ(deviceId32(major(st.st_dev), minor(st.st_dev)), deviceId32(static_cast<uint64_t>(st.st_dev)));
  // Both sides give 0x801, which is 2049: major 8 sits above the low eight bits of the minor.
  EXPECT_EQ(deviceId32(8, 1), static_cast<uint32_t>(makedev(8, 1)));
}

}  // namespace
}  // namespace tw::platform
