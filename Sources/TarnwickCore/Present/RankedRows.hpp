// Ranked listings of one directory of an in-memory scan, and the short byte
// text every screen shows sizes with.
//
// All functions are pure and may run on any thread; the scan they read must
// be complete (subtree sums final).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw {

// One row of a ranked listing. Its identity is `path`.
struct RankedRow {
  std::string path;                 // full path
  std::string name;                 // last component
  int64_t bytes = 0;
  int64_t itemCount = 0;            // subtree file count for a directory, 0 for a file
  std::optional<int64_t> mtimeSec;  // files only
  bool isDir = false;
  double fraction = 0;              // bytes / the largest row's bytes (at least 1)

  const std::string& id() const { return path; }
  friend bool operator==(const RankedRow&, const RankedRow&) = default;
};

class RankedRows {
 public:
  // Decimal units: below 1000 "N B" (also 0 and negatives), else one digit
  // after a point with KB, MB, GB or TB. The unit is chosen before rounding,
  // so 999,960 bytes read "1000.0 KB"; TB is the last unit however large.
  // The text never depends on the user's locale.
  static std::string formatBytes(int64_t bytes);

  // The node's subdirectories (in the node's order), then the files whose
  // directory is this very node object, in list order; stably sorted by
  // bytes, largest first.
  static std::vector<RankedRow> children(const DirNode& of, const std::vector<FileRecord>& files);

  // At most `limit` file rows of every record whose directory path is the
  // node's path or lies below it (compared as paths, not node identity),
  // stably sorted by bytes, largest first.
  static std::vector<RankedRow> topFiles(const DirNode& under, const std::vector<FileRecord>& files,
                                         std::size_t limit);
};

}  // namespace tw
