#include "TarnwickCore/Scan/FileCharge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw {
namespace {

// The charge of a file that may belong to a clone family.
int64_t cloneAwareCharge(const BulkEntry& entry, const std::string& path, const ChargeLedger& ledger) {
  const int64_t allocated = entry.allocSize;
  if (!ledger.volumes.sharesExtents(entry.devID, path.c_str())) return allocated;
  // One descriptor serves both the private-size query and the middle-block
  // lookup; a file that cannot be opened is charged in full either way.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return allocated;
  int64_t charge = allocated;
  std::optional<int64_t> privateBytes = platform::privateSize(fd);
  struct stat st {};
  if (privateBytes && *privateBytes < allocated && ::fstat(fd, &st) == 0 && st.st_size > 0) {
    std::optional<int64_t> midPhys = platform::physicalOffset(fd, st.st_size / 2);
    if (midPhys && !ledger.cloneFamilies.insert({entry.devID, *midPhys})) {
      charge = std::max<int64_t>(*privateBytes, 0);
    }
  }
  ::close(fd);
  return charge;
}

}  // namespace

int64_t chargedBytes(const BulkEntry& entry, std::string_view dirPath, const ChargeLedger& ledger) {
  if (entry.linkCount >= 2 && !ledger.inodes.insert(entry.devID, entry.fileID)) return 0;
  if (entry.allocSize < kCloneCheckMinBytes) return entry.allocSize;
  return cloneAwareCharge(entry, childPath(dirPath, entry.name), ledger);
}

}  // namespace tw
