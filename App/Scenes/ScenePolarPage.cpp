/*
 * Splits a node's children into regular ones and a reserved tail, asks the planner how many get a
 * slice, then builds the shown list in the planner's order: explicit children, bucket, tail.
 * Angles are matched to children by position alone, so that order must not change.
 */
#include "App/Scenes/ScenePolarPage.hpp"

#include <algorithm>

#include "TarnwickCore/Present/SliceDisplayPlanner.hpp"

namespace tw {

bool sceneIsCollection(const VizNode& node) {
  if (!node.syntheticKind) return false;
  const auto k = *node.syntheticKind;
  return k == VizSyntheticKind::looseFiles || k == VizSyntheticKind::remainingFiles ||
         k == VizSyntheticKind::smallerFolders;
}

ScenePolarPage scenePolarPage(const VizNodePtr& node, float span, VizVirtualBucketCache* buckets,
                              const VizNode* exclude) {
  const auto isReservedTail = [](const VizNode& n) {
    return n.syntheticKind &&
           (*n.syntheticKind == VizSyntheticKind::looseFiles || *n.syntheticKind == VizSyntheticKind::hiddenSpace);
  };
  const bool collection = sceneIsCollection(*node);
  VizNodes regular, tail;
  for (const auto& child : node->children()) {
    if (exclude && child.get() == exclude) continue;
    (!collection && isReservedTail(*child) ? tail : regular).push_back(child);
  }
  std::vector<int64_t> regularBytes, tailBytes;
  regularBytes.reserve(regular.size());
  for (const auto& c : regular) regularBytes.push_back(c->bytes);
  for (const auto& c : tail) tailBytes.push_back(c->bytes);
  const SliceDisplayPlan plan = SliceDisplayPlanner::page(regularBytes, tailBytes, double(span), 5.0, 72);
  if (plan.visibleCount() < 1) return {};

  // The count is clamped to the list before it is used as an iterator offset: -1 becomes 0, and 80
  // with 50 regular children becomes 50.
  const size_t explicitCount = std::min(size_t(std::max(plan.explicitCount, 0)), regular.size());
  ScenePolarPage page;
  page.shown.assign(regular.begin(), regular.begin() + std::ptrdiff_t(explicitCount));
  if (plan.hasRemainder && buckets) {
    const bool files = node->syntheticKind && (*node->syntheticKind == VizSyntheticKind::looseFiles ||
                                               *node->syntheticKind == VizSyntheticKind::remainingFiles);
    // Everything past the explicit children goes into the bucket; with 100 regular children and 70
    // explicit, it holds the last 30.
    VizNodes members(regular.begin() + std::ptrdiff_t(explicitCount), regular.end());
    page.shown.push_back(buckets->bucket(
        node, files ? VizSyntheticKind::remainingFiles : VizSyntheticKind::smallerFolders, std::move(members)));
  }
  page.shown.insert(page.shown.end(), tail.begin(), tail.end());
  // A differing count yields an empty page, so callers can rely on angles[i] belonging to
  // shown[i].
  if (plan.anglesRadians.size() != page.shown.size()) return {};
  for (double a : plan.anglesRadians) page.angles.push_back(float(a));
  return page;
}

}  // namespace tw
