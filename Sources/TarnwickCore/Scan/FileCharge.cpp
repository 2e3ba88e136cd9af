#include "TarnwickCore/Scan/FileCharge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/BulkAttributes.hpp"

namespace tw {
namespace {

// The listed regular file, opened for the extent queries; -1 when it cannot
// be opened or is no longer the object that was listed.
int openListedFile(const BulkEntry& entry, int dirFd, struct stat& st) {
  int fd = ::openat(dirFd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != entry.fileID ||
      platform::deviceId32(static_cast<uint64_t>(st.st_dev)) != entry.devID) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The charge of a file that may belong to a clone family.
int64_t cloneAwareCharge(const BulkEntry& entry, int dirFd, uint32_t dirDev, const ChargeLedger& ledger) {
  const int64_t allocated = entry.allocSize;
  if (entry.lossyName || entry.devID != dirDev || !ledger.volumes.sharesExtents(entry.devID, dirFd)) {
    return allocated;
  }
  // One descriptor serves both the private-size query and the middle-block
  // lookup; a file that cannot be opened is charged in full either way.
  struct stat st {};
  int fd = openListedFile(entry, dirFd, st);
  if (fd < 0) return allocated;
  int64_t charge = allocated;
  std::optional<int64_t> privateBytes = platform::privateSize(fd);
  if (privateBytes && *privateBytes < allocated && st.st_size > 0) {
    std::optional<int64_t> midPhys = platform::physicalOffset(fd, st.st_size / 2);
    if (midPhys && !ledger.cloneFamilies.insert({entry.devID, *midPhys})) {
      charge = std::max<int64_t>(*privateBytes, 0);
    }
  }
  ::close(fd);
  return charge;
}

}  // namespace

int64_t chargedBytes(const BulkEntry& entry, int dirFd, uint32_t dirDev, const ChargeLedger& ledger) {
  if (entry.linkCount >= 2 && !ledger.inodes.insert(entry.devID, entry.fileID)) return 0;
  if (entry.allocSize < kCloneCheckMinBytes) return entry.allocSize;
  return cloneAwareCharge(entry, dirFd, dirDev, ledger);
}

}  // namespace tw
