// The values of a content-duplicate search: the settings a caller hands to
// DuplicateFinder::find, the progress reports it sends back, the result with
// its sets of byte-identical files and its counters, and the two choices
// that turn a result into a cleanup plan (which copy stays, how the others
// are reclaimed).
//
// Plain values: copied between threads freely, no input or output. The two
// choices travel as their raw strings, read back by exact, case-sensitive
// match.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A SHA-256 digest.
using DuplicateDigest = std::array<uint8_t, 32>;

struct DuplicateScanConfig {
  // The defaults below, with the cache in the current user's data folder
  // as it is at the moment of the call (see DuplicateHashCache).
  DuplicateScanConfig();

  // Smallest logical size that takes part, inclusive.
  int64_t minBytes = 1048576;
  // How many leading bytes the first-block digest covers. The hash cache
  // does not record it, so every caller sharing a cache keeps the default.
  int64_t prefixBytes = 16384;
  // The hash cache; absent: the search neither reads nor writes one.
  std::optional<std::string> cachePath;
  // When set, a full path it answers false for is left out and counted in
  // excludedByFilter. Called only on the thread that runs the search.
  std::function<bool(const std::string& path)> shouldConsider;
};

enum class DuplicateScanPhase { collecting, prefixHash, fullHash };

// In prefixHash and fullHash, `completed` counts the files finished so far
// in the stage, failed ones included, and `total` the files the stage has
// to read (those the hash cache did not answer). The byte fields are used by
// fullHash only: the sizes of the files hashed successfully so far, and of
// all the stage has to read.
struct DuplicateScanProgress {
  DuplicateScanPhase phase = DuplicateScanPhase::collecting;
  int64_t completed = 0;
  int64_t total = 0;
  int64_t bytesDone = 0;
  int64_t bytesTotal = 0;

  friend bool operator==(const DuplicateScanProgress&, const DuplicateScanProgress&) = default;
};

// One file of a duplicate set as the search saw it. `dev` and `linkCount`
// come from the live status check; `path`, `billedBytes`, `mtimeSec` and
// `ino` are the snapshot's. Two members with equal `cloneID` on one `dev`
// share their data blocks; absent where the file system shares no blocks
// between files or would not say.
struct DuplicateMember {
  std::string path;
  int64_t billedBytes = 0;
  int64_t mtimeSec = 0;
  uint32_t dev = 0;
  uint64_t ino = 0;
  uint32_t linkCount = 0;
  std::optional<uint64_t> cloneID;

  friend bool operator==(const DuplicateMember&, const DuplicateMember&) = default;
};

// Files with identical content: the members of two or more files (distinct
// `dev` and `ino`), every name of each, in ascending path order (text
// order), each `bytesEach` long with whole-content `digest`.
struct DuplicateCluster {
  int64_t bytesEach = 0;
  DuplicateDigest digest{};
  std::vector<DuplicateMember> members;

  // bytesEach x (files - 1), saturating, a file counted once per `dev` and
  // `ino` whatever its names: what keeping one copy frees at most. Throws
  // only std::bad_alloc.
  int64_t reclaimableBytes() const;

  friend bool operator==(const DuplicateCluster&, const DuplicateCluster&) = default;
};

// The outcome of one search. Files skipped as ineligible (version-control,
// package, trash or bundle folders) count nowhere.
struct DuplicateScanResult {
  // Largest reclaimable size first, then by first member's path.
  std::vector<DuplicateCluster> clusters;
  // Files that entered the live checks: eligible, considered, sharing their
  // size with another file of another inode, one path per inode.
  int64_t candidateFiles = 0;
  // Dropped because a first-block or whole-content read failed, or because
  // the file changed after its status check.
  int64_t unreadableFiles = 0;
  // Dropped by the status check: gone, not a regular file, another size, or
  // not the file (device and inode) the snapshot recorded.
  int64_t changedFiles = 0;
  int64_t excludedByFilter = 0;
  // Bytes read and hashed in this search: min(size, prefixBytes) per
  // first-block digest computed, plus the size of every file still in the
  // search whose whole-content digest was computed (a small file whose one
  // read gave both counts in both).
  int64_t hashedBytes = 0;
  // What became of a digest cache that could not be used as it was found
  // (DuplicateHashCache::open); empty when nothing is worth saying.
  std::string cacheNote;
};

enum class DuplicateKeeperRule { original, oldest, newest };

inline constexpr std::array<DuplicateKeeperRule, 3> allDuplicateKeeperRules = {
    DuplicateKeeperRule::original, DuplicateKeeperRule::oldest, DuplicateKeeperRule::newest};

// "original", "oldest", "newest"; back by exact match, nothing otherwise.
std::string_view rawValue(DuplicateKeeperRule rule) noexcept;
std::optional<DuplicateKeeperRule> duplicateKeeperRule(std::string_view rawValue) noexcept;

// deleteCopies is the raw "delete" (a keyword in C++).
enum class DuplicateReclaimMode { deleteCopies, reclone };

// "delete", "reclone"; back by exact match, nothing otherwise.
std::string_view rawValue(DuplicateReclaimMode mode) noexcept;
std::optional<DuplicateReclaimMode> duplicateReclaimMode(std::string_view rawValue) noexcept;

}  // namespace tw
