/*
 * Sorts a node's children by size and remembers each result by node id in one function-local
 * static, which is emptied when a call brings a different version.
 */
#include "App/Map/Ledger/VizLedgerSort.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tw {

namespace {

struct SortCache {
  // The lowest int64_t stands for "no version yet", so the first ordinary version differs from it.
  int64_t version = std::numeric_limits<int64_t>::min();
  std::unordered_map<int64_t, VizNodes> byNode;
};

SortCache& sortCache() {
  static SortCache shared;
  return shared;
}

}  // namespace

VizNodes VizLedgerSort::children(const VizNode& node, int64_t version) {
  SortCache& c = sortCache();
  if (version != c.version) {
    c.byNode.clear();  // keeps the buckets
    c.version = version;
  }
  if (const auto hit = c.byNode.find(node.id); hit != c.byNode.end()) return hit->second;
  VizNodes ordered = node.children();
  // Sizes 3, 9, 3 become 9, 3, 3, with the two 3s in their tree order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const VizNodePtr& a, const VizNodePtr& b) { return a->bytes > b->bytes; });
  c.byNode.emplace(node.id, ordered);
  return ordered;
}

size_t VizLedgerSort::cachedCount() { return sortCache().byNode.size(); }

}  // namespace tw
