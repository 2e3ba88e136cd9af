/*
 * Looks each name up in a map and runs the shortener only on a miss, storing the result under the
 * full name.
 */
#include "App/Stage/Services/VizCondenseCache.hpp"

#include "TarnwickCore/Present/MediaName.hpp"

#include <utility>

namespace tw {

VizCondenseCache::VizCondenseCache() : VizCondenseCache(&MediaName::condenseForDisplay) {}

VizCondenseCache::VizCondenseCache(Shortener shorten) : shorten_(std::move(shorten)) {}

const std::string& VizCondenseCache::condensed(std::string_view name) {
  std::string key(name);
  if (auto found = entries_.find(key); found != entries_.end()) return found->second;
  std::string shortened = shorten_(name);
  // Rehashing an unordered_map never moves its elements, so references handed out earlier survive
  // this insertion.
  return entries_.emplace(std::move(key), std::move(shortened)).first->second;
}

VizCondenseCache& vizCondenseCache() {
  // Deliberately leaked: labels may still be drawn while statics unwind.
  static VizCondenseCache* cache = new VizCondenseCache();
  return *cache;
}

}  // namespace tw
