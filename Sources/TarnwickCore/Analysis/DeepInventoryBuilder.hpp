// The deep inventory: the sectioned report over a whole snapshot that a
// language model reads first. It says where the space is, how much the
// rules tier already claims, what the user excluded, and what remains for
// the model to explain. Seven sections, each led by its heading line:
//
//   A  "== SECTION: A Coverage ==": scan_root, total_bytes (the root's
//      subtree bytes, 0 without a row), rules_groups, rules_claimed_bytes
//      (sum of the groups' estBytes), residue_denominator_bytes (total -
//      claimed, never below 0), excluded_by_user_rules_items,
//      exclusion_name_words (", "-joined), exclusion_pinned_paths (a
//      count), a "trash_bytes (<home>): " line per home (<home>/.Trash, 0
//      when absent) and a "  rule-claimed: <label> | <estBytes>" line per
//      rule group.
//   B  the 500 largest unclaimed, unexcluded files of the 2000 largest:
//      "<path> | <bytes> | age=<bucket>".
//   C  the 200 largest unclaimed subtrees (unclaimedSubtrees()):
//      "<path> | <bytes>".
//   D  the residue inventory (InventoryBuilder) of roll-ups of at least
//      residueFloorBytes, claimed folders left out, 14000 rows, examples
//      from 4 MiB.
//   E  unclaimed files of at least 50 MiB untouched for 1095 days (of the
//      400 largest): "<path> | <bytes>".
//   F  duplicate candidates of at least 10 MiB (100 by wasted size), the
//      copies the user excluded dropped, claimed ones kept:
//      "<name> | <size> each | n=<k> | wasted=<(k-1) x size>" and the
//      first six paths, each after four blanks; fewer than two copies left
//      and the candidate is not shown.
//   G  the apps report (AppsInventory::text, no usage epoch) with every
//      related folder that the rules tier claims removed.
//
// Section A begins the text; every other section begins with an empty
// line and its heading, and a section without rows is just those two
// (D and G then add one empty line). Lines are joined by line feeds with
// none at the end.
//
// buildCapped() is the same report under a budget of maxChars characters
// (grapheme clusters): A whole, then B to G trimmed at their tails to
// 0.20, 0.15, 0.25, 0.10, 0.10 and 0.20 of what A leaves (D built from
// at most 2000 rows), each section's unused budget passed on to those
// after it. A trimmed section keeps its empty line and heading and ends
// with the notice "…[<n> more rows omitted — drill down with
// dirs/residue/top under specific paths]". When every section's budget
// covers its head lines and the 120 characters held back for the notice,
// the report stays below maxChars; when A alone exceeds it, each other
// section shrinks to its head lines and notice.
//
// The sections over-fetch (B 2000 for 500, C four times its limit) and
// filter in memory; a section whose fetched rows are mostly claimed or
// excluded comes out short. Every operation reads only through the store
// it is given and throws what the store, the inventory builder or the apps
// inventory throw, with no partial report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Cleanup/AppsInventory.hpp"

namespace tw {

class SnapshotStore;
struct CleanupPlan;
struct DirRow;
struct ExclusionIndex;
struct ExclusionList;

class DeepInventoryBuilder final {
 public:
  DeepInventoryBuilder() = delete;

  // The byte floor of the residue roll-ups of section D.
  static constexpr int64_t residueFloorBytes = 16384;

  static std::string build(SnapshotStore& store, std::string_view scanRoot, const std::vector<std::string>& homes,
                           const CleanupPlan& plan, const ExclusionIndex& exclusions, const ExclusionList& list,
                           int64_t now, const AppMetadataLookup& appsMetadata);
  static std::string buildCapped(SnapshotStore& store, std::string_view scanRoot,
                                 const std::vector<std::string>& homes, const CleanupPlan& plan,
                                 const ExclusionIndex& exclusions, const ExclusionList& list, int64_t now,
                                 const AppMetadataLookup& appsMetadata, int64_t maxChars);

  static std::vector<std::string> sectionA(SnapshotStore& store, std::string_view scanRoot,
                                           const std::vector<std::string>& homes, const CleanupPlan& plan,
                                           const ExclusionList& list);
  static std::vector<std::string> sectionC(SnapshotStore& store, std::string_view scanRoot,
                                           const std::vector<std::string>& claimed, const ExclusionIndex& exclusions,
                                           int64_t limit);
  static std::vector<std::string> sectionF(SnapshotStore& store, const ExclusionIndex& exclusions, int64_t limit);

  // The directories strictly below the scan root, largest first, that lie
  // neither at or below a claimed folder nor under the user's exclusions:
  // at most `limit` of the 4 x limit largest. Nested ones are not merged.
  static std::vector<DirRow> unclaimedSubtrees(SnapshotStore& store, std::string_view scanRoot,
                                               const std::vector<std::string>& claimed,
                                               const ExclusionIndex& exclusions, int64_t limit);

  // The characters of the lines, one more for each line's line feed.
  static int64_t charCost(const std::vector<std::string>& lines);

  struct Trimmed {
    std::vector<std::string> lines;
    int64_t used = 0;  // their character cost, notice included
  };
  // The lines unchanged when they fit the budget; otherwise the first two
  // and as many after them, in order, as fit with 120 characters held back,
  // followed by the omission notice.
  static Trimmed trimTail(std::vector<std::string> lines, int64_t budget);
};

}  // namespace tw
