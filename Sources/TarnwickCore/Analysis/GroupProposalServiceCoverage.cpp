#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Analysis/CoverageGap.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionMatcher.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

constexpr int64_t kSubtreesExamined = 200;
constexpr int64_t kFloorDivisor = 200;  // never ask about less than 0.5 % of the scan
constexpr double kNestingRatio = 0.7;
constexpr size_t kMostGaps = 8;

// A Trash holds what the user already threw away: no proposal has to
// explain it.
bool isTrash(std::string_view path) { return path.ends_with("/.Trash") || path.find("/.Trash/") != path.npos; }

bool isStrictlyBelow(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// a - b without overflow: claims counted twice can exceed the subtree.
int64_t saturatingSubtract(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

std::vector<CoverageGap> GroupProposalService::coverageGaps(const CleanupPlan& plan,
                                                            const ExclusionIndex& exclusions) const {
  const std::vector<DirRow> subtrees = unclaimedSubtrees(kSubtreesExamined, plan, exclusions);
  const std::optional<DirRow> root = store.dir(scanRoot);
  const int64_t floor = std::max(root ? root->subtreeBytes / kFloorDivisor : 0, coverageNudgeFloorBytes);

  std::vector<const ResolvedItem*> claimed;
  for (const auto& [id, resolution] : plan.resolutions) {
    for (const ResolvedItem& item : resolution.items) claimed.push_back(&item);
  }

  std::vector<CoverageGap> candidates;
  for (const DirRow& subtree : subtrees) {
    if (isTrash(subtree.path)) continue;
    const std::vector<std::string> under{subtree.path};
    int64_t claimedBytes = 0;
    for (const ResolvedItem* item : claimed) {
      if (ExclusionMatcher::isUnder(item->path, under)) saturatingAccumulate(claimedBytes, item->bytes);
    }
    const int64_t unclaimed = saturatingSubtract(subtree.subtreeBytes, claimedBytes);
    if (unclaimed >= floor) candidates.push_back({subtree.path, unclaimed});
  }

  // A deeper candidate that holds most of its parent's unclaimed bytes is
  // the more useful pointer; otherwise the parent says more.
  std::vector<CoverageGap> gaps;
  for (const CoverageGap& candidate : candidates) {
    const bool narrowed = std::any_of(candidates.begin(), candidates.end(), [&](const CoverageGap& other) {
      return isStrictlyBelow(other.path, candidate.path) &&
             static_cast<double>(other.bytes) >= kNestingRatio * static_cast<double>(candidate.bytes);
    });
    if (!narrowed) gaps.push_back(candidate);
    if (gaps.size() == kMostGaps) break;
  }
  return gaps;
}

}  // namespace tw
