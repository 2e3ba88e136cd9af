/*
 * Reports the size and free space of the file system holding a path, and where it is mounted. The
 * figures come from statvfs; the mount point comes from resolving the path and matching it against
 * the kernel's mount table. A failed statvfs yields nothing, while a failed resolve or table read
 * costs only the mount point.
 */
#include "Platform/VolumeStatistics.hpp"

#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "Platform/AtomicFile.hpp"

namespace tw::platform {
namespace {

int64_t bytesOf(uint64_t blocks, uint64_t blockSize) {
  // Dividing first catches an overflow before the product can wrap; the result is then capped at
  // INT64_MAX.
  if (blockSize != 0 && blocks > static_cast<uint64_t>(INT64_MAX) / blockSize) return INT64_MAX;
  return static_cast<int64_t>(blocks * blockSize);
}

}  // namespace

std::string unescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Decodes a backslash and three octal digits: \040 gives 0*64 + 4*8 + 0 = 32, a space. A first
    // digit above 3 would not fit a byte, so such text is copied unchanged.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

namespace {

bool holds(std::string_view mountPoint, std::string_view path) {
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  if (path.size() < mountPoint.size() || path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  // The prefix must end at a path boundary: /mnt/a holds /mnt/a/b but not /mnt/ab.
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::optional<std::string> mountPointIn(std::string_view mountinfo, std::string_view canonicalPath) {
  std::optional<std::string> best;
  while (!mountinfo.empty()) {
    const size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo = end == std::string_view::npos ? std::string_view{} : mountinfo.substr(end + 1);
    // Fields: id, parent id, major:minor, root, mount point, ...
    std::string_view field;
    for (int index = 0; index <= 4; ++index) {
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      const size_t space = line.find(' ');
      field = line.substr(0, space);
      line = space == std::string_view::npos ? std::string_view{} : line.substr(space);
    }
    if (field.empty()) continue;
    std::string mountPoint = unescapeMountField(field);
    if (!holds(mountPoint, canonicalPath)) continue;
    // The longest match is the innermost mount; on a tie the later line wins, as a later mount on
    // the same point covers the earlier.
    if (!best || mountPoint.size() >= best->size()) best = std::move(mountPoint);
  }
  return best;
}

std::optional<FileSystemStatistics> fileSystemStatistics(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  FileSystemStatistics out;
  // statvfs counts blocks in f_frsize units; f_bsize stands in only when that is zero.
  const uint64_t blockSize = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  out.totalBytes = bytesOf(st.f_blocks, blockSize);
  out.freeBytes = bytesOf(st.f_bfree, blockSize);
  out.availableBytes = bytesOf(st.f_bavail, blockSize);
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
  std::string table;
  if (canonical && readWholeFile("/proc/self/mountinfo", table) == 0) {
    out.mountPoint = mountPointIn(table, canonical.get()).value_or("");
  }
  return out;
}

}  // namespace tw::platform
