/*
 * Writes a snapshot up as seven text sections, A to G, for a model to read. sections() gathers
 * them all as separate lists of lines; build() joins them whole, while buildCapped() asks for
 * fewer residue rows and trims B to G to a character budget. Rows pass a filter on the way: B, C
 * and E drop what the rules claim or the user excludes, F only what is excluded. Sums and
 * differences of byte counts saturate or are taken in 128 bits, so extreme sizes cannot overflow.
 */
#include "TarnwickCore/Analysis/DeepInventoryBuilder.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "TarnwickCore/Analysis/InventoryBuilder.hpp"
#include "TarnwickCore/Analysis/ReportLines.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/ExclusionMatcher.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/Graphemes.hpp"

namespace tw {
namespace {

constexpr int64_t kTopFilesShown = 500;
// More rows are fetched than shown because claimed and excluded files are dropped only after the
// query; up to 1500 of the 2000 can go before the section falls short of 500.
constexpr int64_t kTopFilesFetched = 2000;
constexpr int64_t kSubtreesShown = 200;
// The row limit of section D is the one input that differs between the two builds: 14000 for
// build(), 2000 for buildCapped().
constexpr int64_t kResidueRows = 14000;
constexpr int64_t kCappedResidueRows = 2000;
constexpr int64_t kResidueExemplars = 20;
constexpr int64_t kResidueExemplarBytes = 4'194'304;
// 1095 is 3 times 365. The heading of section E spells the age out as ">3yr", so the two must be
// changed together; its byte figure follows kOldMinBytes by itself.
constexpr int64_t kOldAgeDays = 1095;
constexpr int64_t kOldMinBytes = 52'428'800;
constexpr int64_t kOldFetched = 400;
constexpr int64_t kDuplicateMinBytes = 10'485'760;
constexpr int64_t kDuplicateCandidates = 100;
constexpr size_t kDuplicatePathsShown = 6;
// Held back while trimming, so that the omission notice still fits.
constexpr int64_t kNoticeReserve = 120;

// The marker keeps pedantic builds from complaining about a type outside the C++ standard.
__extension__ using WideInt = __int128;

// Brings a 128-bit result back into 64 bits by pinning it to the nearest limit, where a plain cast
// would wrap around.
int64_t clamped(WideInt value) noexcept {
  return static_cast<int64_t>(std::clamp<WideInt>(value, std::numeric_limits<int64_t>::min(),
                                                  std::numeric_limits<int64_t>::max()));
}

// Every section after A opens with an empty line and its heading.
std::vector<std::string> opened(std::string heading) { return {std::string(), std::move(heading)}; }

// Takes the second list by value and moves its strings out, so callers that pass a temporary or
// std::move() copy no text.
void appendAll(std::vector<std::string>& lines, std::vector<std::string> more) {
  lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::vector<std::string> sectionB(SnapshotStore& store, std::string_view scanRoot,
                                  const std::vector<std::string>& claimed, const ExclusionIndex& exclusions,
                                  int64_t now) {
  std::vector<std::string> lines =
      opened("== SECTION: B Top " + std::to_string(kTopFilesShown) + " files (unclaimed, exclusion-filtered) ==");
  int64_t shown = 0;
  for (const MatchedFile& file : store.files(GroupSelector(std::string(scanRoot), false), now, kTopFilesFetched)) {
    // The limit counts rows that passed the filter, so shown goes up only after a line is added.
    if (shown == kTopFilesShown) break;
    if (ReportLines::claimedOrExcluded(file.path, claimed, exclusions)) continue;
    lines.push_back(ReportLines::fileLine(file, now));
    ++shown;
  }
  return lines;
}

std::vector<std::string> sectionD(SnapshotStore& store, const std::vector<std::string>& claimed,
                                  const ExclusionIndex& exclusions, int64_t maxRows) {
  std::vector<std::string> lines = opened("== SECTION: D Residue aggregates (floor " +
                                          std::to_string(DeepInventoryBuilder::residueFloorBytes) + " bytes) ==");
  // Claimed prefixes and exclusions go into the builder itself, unlike in sections B and E, which
  // filter rows after the query. The finished text is split back into lines because trimTail()
  // works line by line.
  const Inventory inventory = InventoryBuilder::build(store, claimed, DeepInventoryBuilder::residueFloorBytes, maxRows,
                                                      kResidueExemplars, kResidueExemplarBytes, exclusions);
  appendAll(lines, ReportLines::split(inventory.text));
  return lines;
}

std::vector<std::string> sectionE(SnapshotStore& store, std::string_view scanRoot,
                                  const std::vector<std::string>& claimed, const ExclusionIndex& exclusions,
                                  int64_t now) {
  std::vector<std::string> lines =
      opened("== SECTION: E Old & big (>3yr, >=" + std::to_string(kOldMinBytes) + " bytes) ==");
  const GroupSelector oldAndBig(std::string(scanRoot), false, std::nullopt, kOldAgeDays, kOldMinBytes);
  // The fetch limit applies before the filter, so the section can list fewer than 400 files even
  // when more would qualify.
  for (const MatchedFile& file : store.files(oldAndBig, now, kOldFetched)) {
    if (ReportLines::claimedOrExcluded(file.path, claimed, exclusions)) continue;
    lines.push_back(file.path + " | " + std::to_string(file.bytes));
  }
  return lines;
}

std::vector<std::string> sectionG(SnapshotStore& store, std::string_view scanRoot,
                                  const std::vector<std::string>& homes, const std::vector<std::string>& claimed,
                                  const ExclusionIndex& exclusions, int64_t now, const AppMetadataLookup& metadata) {
  std::vector<std::string> lines = opened("== SECTION: G Applications (bundle + related data dirs) ==");
  std::vector<AppEntry> apps = AppsInventory::collect(store, scanRoot, homes, exclusions, metadata);
  // A data folder the rules already claim is accounted for; the app itself
  // stays, since what it is and whether it is used is still news.
  for (AppEntry& app : apps) {
    std::erase_if(app.related,
                  [&](const AppEntry::RelatedDir& dir) { return ExclusionMatcher::isUnder(dir.path, claimed); });
  }
  appendAll(lines, ReportLines::split(AppsInventory::text(apps, now, std::nullopt)));
  return lines;
}

// All seven sections, A first, each as its own list of lines.
std::vector<std::vector<std::string>> sections(SnapshotStore& store, std::string_view scanRoot,
                                               const std::vector<std::string>& homes, const CleanupPlan& plan,
                                               const ExclusionIndex& exclusions, const ExclusionList& list,
                                               int64_t now, const AppMetadataLookup& appsMetadata,
                                               int64_t residueRows) {
  // Computed once for all the sections that take it. Section F does not, so copies inside claimed
  // folders still count as duplicates.
  const std::vector<std::string> claimed = plan.claimedWholeDirPrefixes();
  std::vector<std::vector<std::string>> all;
  // The order is part of the contract with buildCapped(), which takes entry 0 as section A and
  // pairs entry i + 1 with share i.
  all.push_back(DeepInventoryBuilder::sectionA(store, scanRoot, homes, plan, list));
  all.push_back(sectionB(store, scanRoot, claimed, exclusions, now));
  all.push_back(DeepInventoryBuilder::sectionC(store, scanRoot, claimed, exclusions, kSubtreesShown));
  all.push_back(sectionD(store, claimed, exclusions, residueRows));
  all.push_back(sectionE(store, scanRoot, claimed, exclusions, now));
  all.push_back(DeepInventoryBuilder::sectionF(store, exclusions, kDuplicateCandidates));
  all.push_back(sectionG(store, scanRoot, homes, claimed, exclusions, now, appsMetadata));
  return all;
}

std::string omissionNotice(size_t omitted) {
  return "\u2026[" + std::to_string(omitted) +
         " more rows omitted \u2014 drill down with dirs/residue/top under specific paths]";
}

}  // namespace

std::vector<std::string> DeepInventoryBuilder::sectionA(SnapshotStore& store, std::string_view scanRoot,
                                                        const std::vector<std::string>& homes,
                                                        const CleanupPlan& plan, const ExclusionList& list) {
  const std::optional<DirRow> root = store.dir(scanRoot);
  // A scan root without a row in the snapshot counts as 0 bytes, and the section is still written.
  const int64_t total = root ? root->subtreeBytes : 0;
  int64_t claimed = 0;
  for (const CleanupGroup& group : plan.groups) saturatingAccumulate(claimed, group.estBytes);
  std::string words;
  for (const std::string& word : list.nameWords) {
    if (!words.empty()) words += ", ";
    words += word;
  }

  // The residue is the total less the claimed bytes, never below zero: a total of 100 with 130
  // claimed gives 0, not -30. The subtraction is done in 128 bits and clamped before the maximum
  // is taken.
  std::vector<std::string> lines = {
      "== SECTION: A Coverage ==",
      "scan_root: " + std::string(scanRoot),
      "total_bytes: " + std::to_string(total),
      "rules_groups: " + std::to_string(plan.groups.size()),
      "rules_claimed_bytes: " + std::to_string(claimed),
      "residue_denominator_bytes: " + std::to_string(std::max<int64_t>(0, clamped(WideInt(total) - claimed))),
      "excluded_by_user_rules_items: " + std::to_string(plan.excludedByUserRules),
      "exclusion_name_words: " + words,
      "exclusion_pinned_paths: " + std::to_string(list.pinnedPaths.size()),
  };
  for (const std::string& home : homes) {
    // Each home gets its line even when the snapshot has no row for its trash folder; the figure
    // is then 0.
    const std::optional<DirRow> trash = store.dir(home + "/.Trash");
    lines.push_back("trash_bytes (" + home + "): " + std::to_string(trash ? trash->subtreeBytes : 0));
  }
  for (const CleanupGroup& group : plan.groups) {
    lines.push_back("  rule-claimed: " + group.label + " | " + std::to_string(group.estBytes));
  }
  return lines;
}

std::vector<std::string> DeepInventoryBuilder::sectionC(SnapshotStore& store, std::string_view scanRoot,
                                                        const std::vector<std::string>& claimed,
                                                        const ExclusionIndex& exclusions, int64_t limit) {
  // The heading names the limit asked for, not the number of rows found.
  std::vector<std::string> lines = opened("== SECTION: C Top " + std::to_string(limit) + " unclaimed subtrees ==");
  for (const DirRow& row : unclaimedSubtrees(store, scanRoot, claimed, exclusions, limit)) {
    lines.push_back(ReportLines::dirLine(row));
  }
  return lines;
}

std::vector<std::string> DeepInventoryBuilder::sectionF(SnapshotStore& store, const ExclusionIndex& exclusions,
                                                        int64_t limit) {
  std::vector<std::string> lines = opened("== SECTION: F Duplicate candidates (name+size, >=" +
                                          std::to_string(kDuplicateMinBytes) + " bytes) ==");
  // The limit counts candidates before exclusions, so fewer entries may come out.
  for (const DuplicateCandidate& candidate : store.duplicateCandidates(kDuplicateMinBytes, limit)) {
    std::vector<std::string> paths = store.pathsOf(candidate.name, candidate.bytes);
    std::erase_if(paths, [&](const std::string& path) { return exclusions.excludes(path); });
    // Excluded paths may leave a single copy or none, which is no longer a duplicate.
    if (paths.size() < 2) continue;
    const auto copies = static_cast<int64_t>(paths.size());
    // One copy is worth keeping, so only the others count as wasted: 3 copies of 10485760 bytes
    // waste 20971520. n counts all remaining copies, although at most six paths are listed below.
    lines.push_back(candidate.name + " | " + std::to_string(candidate.bytes) + " each | n=" + std::to_string(copies) +
                    " | wasted=" + std::to_string(clamped(WideInt(copies - 1) * candidate.bytes)));
    for (size_t i = 0; i < std::min(paths.size(), kDuplicatePathsShown); ++i) lines.push_back("    " + paths[i]);
  }
  return lines;
}

std::vector<DirRow> DeepInventoryBuilder::unclaimedSubtrees(SnapshotStore& store, std::string_view scanRoot,
                                                            const std::vector<std::string>& claimed,
                                                            const ExclusionIndex& exclusions, int64_t limit) {
  std::vector<DirRow> kept;
  if (limit <= 0) return kept;
  // Asks for four times the limit, as claimed and excluded rows are dropped afterwards: a limit of
  // 200 that the clamp leaves alone fetches 800. If too few survive, the result is simply shorter.
  for (DirRow& row : store.topDirs(scanRoot, ReportLines::clampedRowCount(limit) * 4)) {
    if (ReportLines::claimedOrExcluded(row.path, claimed, exclusions)) continue;
    kept.push_back(std::move(row));
    if (static_cast<int64_t>(kept.size()) == limit) break;
  }
  return kept;
}

std::string DeepInventoryBuilder::build(SnapshotStore& store, std::string_view scanRoot,
                                        const std::vector<std::string>& homes, const CleanupPlan& plan,
                                        const ExclusionIndex& exclusions, const ExclusionList& list, int64_t now,
                                        const AppMetadataLookup& appsMetadata) {
  std::vector<std::string> lines;
  for (std::vector<std::string>& section :
       sections(store, scanRoot, homes, plan, exclusions, list, now, appsMetadata, kResidueRows)) {
    appendAll(lines, std::move(section));
  }
  return ReportLines::joined(lines);
}

// Section A is kept whole and paid for first; the others share what is left. When A alone uses up
// maxChars, each later section shrinks to its two opening lines and, if rows were cut, the notice,
// so the text can then be longer than maxChars.
std::string DeepInventoryBuilder::buildCapped(SnapshotStore& store, std::string_view scanRoot,
                                              const std::vector<std::string>& homes, const CleanupPlan& plan,
                                              const ExclusionIndex& exclusions, const ExclusionList& list,
                                              int64_t now, const AppMetadataLookup& appsMetadata, int64_t maxChars) {
  // The shares of sections B to G in the budget that section A leaves.
  static constexpr double kShares[] = {0.20, 0.15, 0.25, 0.10, 0.10, 0.20};
  std::vector<std::vector<std::string>> all =
      sections(store, scanRoot, homes, plan, exclusions, list, now, appsMetadata, kCappedResidueRows);
  std::vector<std::string> lines = std::move(all[0]);
  const auto remaining = static_cast<double>(std::max<int64_t>(0, clamped(WideInt(maxChars) - charCost(lines))));
  // Budget a section leaves unused goes to the sections after it, never
  // back: the first sections cannot crowd out the last.
  int64_t carry = 0;
  for (size_t i = 0; i < std::size(kShares); ++i) {
    // With maxChars 120000 and a section A costing 20000, 100000 remain. B may use 20000; if it
    // takes 12000, the 8000 left over raise C's budget from 15000 to 23000. The shares add up to
    // 1.
    const int64_t budget = saturatingAdd(static_cast<int64_t>(kShares[i] * remaining), carry);
    Trimmed trimmed = trimTail(std::move(all[i + 1]), budget);
    // used can exceed the budget when the opening lines and the notice alone are too long; the
    // floor of 0 keeps that excess from being charged to the next section.
    carry = std::max<int64_t>(0, budget - trimmed.used);
    appendAll(lines, std::move(trimmed.lines));
  }
  return ReportLines::joined(lines);
}

// Counts user-perceived characters rather than bytes, plus one per line for the break: an empty
// line and "abc" cost 1 + 4 = 5.
int64_t DeepInventoryBuilder::charCost(const std::vector<std::string>& lines) {
  int64_t cost = 0;
  for (const std::string& line : lines) saturatingAccumulate(cost, static_cast<int64_t>(graphemeCount(line)) + 1);
  return cost;
}

// Keeps whole lines from the front and replaces the rest by one notice; used reports the true cost
// of what is returned, notice included, and buildCapped() derives the carry from it.
DeepInventoryBuilder::Trimmed DeepInventoryBuilder::trimTail(std::vector<std::string> lines, int64_t budget) {
  const int64_t cost = charCost(lines);
  // A section that fits is returned as it is, without holding back the notice reserve.
  if (budget >= cost) return {std::move(lines), cost};
  // The empty line and the heading say which section this is; they stay
  // whatever the budget.
  const size_t head = std::min<size_t>(2, lines.size());
  int64_t used = charCost(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(head)));
  size_t kept = head;
  while (kept < lines.size()) {
    const int64_t lineCost = static_cast<int64_t>(graphemeCount(lines[kept])) + 1;
    // With a budget of 1000 and 870 used, a line costing 10 still fits, since 870 + 10 + 120 is
    // exactly 1000; the next one would make 1010 and ends the loop. Later, shorter lines are not
    // tried, so the order of rows decides what survives.
    if (clamped(WideInt(used) + lineCost + kNoticeReserve) > budget) break;
    used += lineCost;
    ++kept;
  }
  // Reached only by a section without rows below its opening lines: had every row fitted with the
  // reserve to spare, the check at the top would have returned already. Nothing was cut, so no
  // notice is due.
  if (kept == lines.size()) return {std::move(lines), used};
  const size_t omitted = lines.size() - kept;
  lines.resize(kept);
  lines.push_back(omissionNotice(omitted));
  // The real length of the notice is charged, not the reserve: with a three-digit count it costs
  // 81 of the 120 held back, and the difference can carry over.
  used += static_cast<int64_t>(graphemeCount(lines.back())) + 1;
  return {std::move(lines), used};
}

}  // namespace tw
