// The user's standing exclusions for one snapshot, kept beside the snapshot
// file as "exclusions.json": name words (anything whose name holds the word
// as whole tokens) and pinned paths (one item and everything below it).
//
// The file is one JSON object with the required keys "nameWords" and
// "pinnedPaths", arrays of strings; other keys are ignored. It is written
// pretty-printed with sorted keys in one atomic step. A missing file reads
// as ExclusionList::seeded() (the word "lite") and reading never creates
// it. The core keeps no copy: every load reads the file again.
#pragma once

#include <string>
#include <vector>

#include "TarnwickCore/Cleanup/DocumentLoadError.hpp"

namespace tw {

struct ExclusionList {
  std::vector<std::string> nameWords;    // as the user typed them
  std::vector<std::string> pinnedPaths;  // absolute paths

  static ExclusionList seeded();

  friend bool operator==(const ExclusionList&, const ExclusionList&) = default;
};

// A load that failed: unreadable (the file exists but cannot be read) or
// corrupt (read, but no exclusions document). The text is the file's path,
// ": " and the cause.
using ExclusionStoreError = DocumentLoadError<struct ExclusionStoreFamily>;

class ExclusionStore final {
 public:
  ExclusionStore() = delete;

  // "exclusions.json" in the folder of the snapshot file.
  static std::string url(const std::string& forSnapshotPath);
  // Throws ExclusionStoreError.
  static ExclusionList load(const std::string& forSnapshotPath);
  // Writes the file for its owner's eyes only (0600). Throws
  // std::system_error with the file system's error; the folder must exist,
  // and on failure the old file stays as it was.
  static void save(const ExclusionList& list, const std::string& forSnapshotPath);
};

}  // namespace tw
