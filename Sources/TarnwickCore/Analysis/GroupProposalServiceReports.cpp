// The service's investigation reports: what the model's dirs, residue, top
// and inventory_deep tools answer, and the coverage line after a plan.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "TarnwickCore/Analysis/DeepInventoryBuilder.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Analysis/ReportLines.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/JunkRules.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

// What a deep inventory is built from, gathered afresh for every call.
struct DeepInputs {
  // Kept beside the index built from it, because the deep inventory takes both.
  ExclusionList list;
  ExclusionIndex exclusions;
  CleanupPlan plan;
  std::vector<std::string> homes;
};

// The steps depend on each other: the index needs the list, and the rules plan needs the index.
// The index is built from the list before the list is moved into the result.
DeepInputs deepInputs(const GroupProposalService& service) {
  ExclusionList list = service.exclusionsLoader();
  ExclusionIndex exclusions(list, service.store);
  CleanupPlan plan = service.rulesPlan(exclusions);
  std::vector<std::string> homes =
      service.homesOverride ? *service.homesOverride : JunkRules::deriveHomes(service.scanRoot, service.store);
  return {std::move(list), std::move(exclusions), std::move(plan), std::move(homes)};
}

}  // namespace

// With `children` set, lists the direct child directories and ignores `top`; otherwise lists up to
// the clamped number of top directories. Excluded paths are left out in both modes.
std::string GroupProposalService::dirsText(const std::string& under, int64_t top, bool children) const {
  const ExclusionIndex exclusions(exclusionsLoader(), store);
  std::vector<std::string> lines;
  if (children) {
    for (const DirRow& row : store.childDirs(under)) {
      if (!exclusions.excludes(row.path)) lines.push_back(ReportLines::dirLine(row));
    }
    return ReportLines::joined(lines);
  }
  const int64_t wanted = ReportLines::clampedRowCount(top);
  // Asks for four times the rows wanted, since exclusions are applied only afterwards. With 10
  // wanted, 40 are read; if 35 of those are excluded, the report has 5 lines and no second query
  // follows.
  for (const DirRow& row : store.topDirs(under, wanted * 4)) {
    if (static_cast<int64_t>(lines.size()) == wanted) break;
    if (!exclusions.excludes(row.path)) lines.push_back(ReportLines::dirLine(row));
  }
  return ReportLines::joined(lines);
}

// Lists the roll-ups that the built-in rules leave unclaimed. The rules plan is computed afresh
// here, so groups proposed by a model don't count as claims.
std::string GroupProposalService::residueText(const std::string& under, int64_t minBytes) const {
  const ExclusionIndex exclusions(exclusionsLoader(), store);
  const std::vector<std::string> claimed = rulesPlan(exclusions).claimedWholeDirPrefixes();
  std::vector<std::string> lines;
  for (const AggregateRow& row : store.aggregates(under, minBytes, std::nullopt)) {
    if (!ReportLines::claimedOrExcluded(row.dirPath, claimed, exclusions)) {
      lines.push_back(ReportLines::aggregateLine(row));
    }
  }
  return ReportLines::joined(lines);
}

// Without `under` the search covers the whole scan root; `ext` and `minAgeDays` go into the
// selector as given. As in dirsText(), four times the wanted rows are read to make up for excluded
// ones, and fewer lines may come back.
std::string GroupProposalService::topFilesText(int64_t count, const std::optional<std::string>& under,
                                               const std::optional<std::string>& ext,
                                               std::optional<int64_t> minAgeDays) const {
  const ExclusionIndex exclusions(exclusionsLoader(), store);
  const GroupSelector selector(under.value_or(scanRoot), false, ext, minAgeDays);
  const int64_t wanted = ReportLines::clampedRowCount(count);
  std::vector<std::string> lines;
  for (const MatchedFile& file : store.files(selector, now, wanted * 4)) {
    if (static_cast<int64_t>(lines.size()) == wanted) break;
    if (!exclusions.excludes(file.path)) lines.push_back(ReportLines::fileLine(file, now));
  }
  return ReportLines::joined(lines);
}

// Gathers its inputs again on each call, so a change in the exclusions shows up in the next
// report.
std::string GroupProposalService::deepInventoryText() const {
  const DeepInputs in = deepInputs(*this);
  return DeepInventoryBuilder::build(store, scanRoot, in.homes, in.plan, in.exclusions, in.list, now,
                                     AppsInventory::liveMetadata);
}

// Works from the same inputs as deepInventoryText() and differs only in handing the builder a
// character limit.
std::string GroupProposalService::deepInventoryTextCapped(int64_t maxChars) const {
  const DeepInputs in = deepInputs(*this);
  return DeepInventoryBuilder::buildCapped(store, scanRoot, in.homes, in.plan, in.exclusions, in.list, now,
                                           AppsInventory::liveMetadata, maxChars);
}

std::string GroupProposalService::coverageLine(const CleanupPlan& plan) const {
  // Two groups may resolve the same item; it is freed only once.
  int64_t claimed = 0;
  // The views point into the plan's own items, so the plan must stay unchanged while the set is in
  // use. Only identical paths are caught: a file counted both by itself and within its claimed
  // directory adds up twice, hence the "upper bound" in the text.
  std::set<std::string_view> seen;
  for (const auto& [id, resolution] : plan.resolutions) {
    for (const ResolvedItem& item : resolution.items) {
      if (seen.insert(item.path).second) saturatingAccumulate(claimed, item.bytes);
    }
  }
  const std::optional<DirRow> root = store.dir(scanRoot);
  const int64_t total = root ? root->subtreeBytes : 0;
  // A missing or empty root gives 0.0 instead of a division by zero. 250 of 1,000 bytes prints as
  // 25.0; overlapping claims can push the figure above 100.
  const double percent = total > 0 ? static_cast<double>(claimed) / static_cast<double>(total) * 100 : 0;
  // Large enough for the extreme case: the largest int64_t claimed of a 1-byte total needs 21
  // digits before the point.
  char formatted[64];
  std::snprintf(formatted, sizeof formatted, "%.1f", percent);
  return "groups claim " + std::to_string(claimed) + " of " + std::to_string(total) + " bytes (" + formatted +
         "%; upper bound, wholeDir overlaps possible); excluded by your rules: " +
         std::to_string(plan.excludedByUserRules);
}

}  // namespace tw
