/*
 * Collects claimed folders by looping over pointers to both group lists, which copies neither and
 * puts the prefixes of `groups` ahead of those of `suppressed`.
 */
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"

namespace tw {

std::vector<std::string> CleanupPlan::claimedWholeDirPrefixes() const {
  std::vector<std::string> prefixes;
  for (const std::vector<CleanupGroup>* list : {&groups, &suppressed}) {
    for (const CleanupGroup& group : *list) {
      for (const GroupSelector& selector : group.selectors) {
        if (selector.wholeDir) prefixes.push_back(selector.pathPrefix);
      }
    }
  }
  return prefixes;
}

}  // namespace tw
