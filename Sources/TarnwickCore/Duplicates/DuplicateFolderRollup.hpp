// DuplicateFolderRollup: whole folders whose complete contents are
// identical, lifted from the file-level result of a duplicate search, so
// that a plan can propose one folder instead of every file in it.
//
// Nothing is taken on trust. The clusters only suggest pairs: two folders
// that hold files of one cluster under one name (names held by more than
// kMaxMembersPerName members of a cluster suggest nothing). Each pair is
// proven by walking both trees side by side: at every level the two folders
// must hold the same names (".DS_Store" entries aside), each name the same
// type; subfolders are compared recursively, symbolic links by their
// target text (never followed), regular files by size and then byte for
// byte, unless the search already put both files in one cluster. Any other
// type of entry (pipe, device, socket), an entry the caller's
// shouldConsider rejects, anything that cannot be listed, examined or read,
// or a first side listing kEntryBudget entries or more in all, leaves the
// pair unproven. Owners, permissions and times are not compared.
//
// Once a pair is proven, the pair of their parent folders is tried next
// (when both lie strictly below the scan root, differ, and neither holds the
// other), so a set climbs as high as the identity holds, and only the
// highest proven level is reported. At most kMaxVerifications pairs are
// walked per call. The walk stays relative to open directories and follows
// no link, so a folder that is swapped while it is walked cannot lead it
// elsewhere; every file read is first checked to be the entry just
// examined.
//
// priceCopy tells what removing one copy of a duplicate folder would really
// free: the allocated bytes of its regular files, less those whose blocks
// the kept folder's counterpart shares (clones), each block family counted
// once across all copies priced with one CopyPricing. A file with several
// names counts only once every name of it has been met in those copies,
// charged to the copy where the last one lies; a name anywhere else keeps
// its data.
//
// filesByteEqual compares two files byte for byte in 1 MiB chunks that
// leave the page cache as they found it; the descriptor form reads from
// offset 0 through descriptors the caller has opened and checked.
//
// Everything runs on the caller's thread; shouldConsider, isCancelled and
// progress are called on it. Nothing is changed on disk. Never throws
// except std::bad_alloc.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TarnwickCore/Duplicates/DuplicateModel.hpp"

namespace tw::DuplicateFolderRollup {

inline constexpr size_t kMaxMembersPerName = 16;
inline constexpr int64_t kMaxVerifications = 512;
inline constexpr int64_t kEntryBudget = 200000;

// One set of identical folders: two or more paths in ascending text order;
// the regular files (".DS_Store" not counted) of one copy through all its
// subfolders, and the sum of their sizes.
struct Group {
  std::vector<std::string> folders;
  int64_t fileCount = 0;
  int64_t logicalBytesEach = 0;

  friend bool operator==(const Group&, const Group&) = default;
};

// The stored data a file's content lives in: its clone identifier where one
// can be read, else its inode, on device `dev` (32-bit, as the scan records
// it). Files with one key share their blocks.
struct FamilyKey {
  uint32_t dev = 0;
  uint64_t id = 0;
  bool isCloneID = false;

  friend auto operator<=>(const FamilyKey&, const FamilyKey&) = default;
};

using PathFilter = std::function<bool(const std::string& path)>;
using CancellationTest = std::function<bool()>;
// (pairs taken from the queue so far, pairs queued at the start); done never
// exceeds total.
using ProgressCallback = std::function<void(int64_t done, int64_t total)>;

// The sets of identical folders suggested by `clusters` and proven on disk,
// sorted by their first folder. `scanRoot` itself is never part of a set.
// Cancellation ends the search early; what was proven until then is still
// returned.
std::vector<Group> detect(const std::vector<DuplicateCluster>& clusters, const std::string& scanRoot,
                          const PathFilter& shouldConsider = nullptr, const CancellationTest& isCancelled = nullptr,
                          const ProgressCallback& progress = nullptr);

// True when both files (final links not followed) hold the same bytes and
// exactly `expectedSize` of them.
bool filesByteEqual(const std::string& a, const std::string& b, int64_t expectedSize) noexcept;
bool filesByteEqual(int fdA, int fdB, int64_t expectedSize) noexcept;

// What the copies of one folder set priced so far have charged and seen;
// share one across the doomed copies of a set, starting empty.
struct CopyPricing {
  std::set<FamilyKey> paid;
  // The names met of each file with several, by (st_dev, st_ino).
  std::map<std::pair<uint64_t, uint64_t>, std::set<std::string>> namesMet;
};

// The bytes removing the folder `doomed` would free while `keeper` stays;
// adds the families it charges to `pricing` and charges none already
// there. 0 for a folder that cannot be opened.
int64_t priceCopy(const std::string& doomed, const std::string& keeper, CopyPricing& pricing);

}  // namespace tw::DuplicateFolderRollup
