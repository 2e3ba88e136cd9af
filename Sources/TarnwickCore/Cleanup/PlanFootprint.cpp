#include "TarnwickCore/Cleanup/PlanFootprint.hpp"

#include <algorithm>

#include "TarnwickCore/Scan/SaturatingSum.hpp"

namespace tw {

std::optional<std::string> PlanFootprint::holder(std::string_view path) const {
  std::string_view at = path;
  for (;;) {
    if (outermost_.find(at) != outermost_.end()) return std::string(at);
    const size_t slash = at.rfind('/');
    if (slash == std::string_view::npos || at == "/") return std::nullopt;
    // "/a" lies inside "/".
    at = at.substr(0, slash == 0 ? 1 : slash);
  }
}

int64_t PlanFootprint::add(std::string_view path, int64_t bytes) {
  if (holder(path)) return 0;
  // A size below 0 can only come from an edited file; it holds nothing.
  bytes = std::max<int64_t>(0, bytes);
  const std::string inside = path == "/" ? std::string("/") : std::string(path) + "/";
  int64_t counted = 0;
  auto at = outermost_.lower_bound(inside);
  while (at != outermost_.end() && at->first.starts_with(inside)) {
    saturatingAccumulate(counted, at->second);
    at = outermost_.erase(at);
  }
  // A folder sized before items inside it grew still holds them.
  outermost_.emplace(std::string(path), std::max(bytes, counted));
  const int64_t added = std::max<int64_t>(0, bytes - counted);
  saturatingAccumulate(bytes_, added);
  return added;
}

}  // namespace tw
