#include "App/Tree/VizInfoSize.hpp"

namespace tw {

std::optional<int64_t> vizMeasuredFolderBytes(const VizNode& node) {
  if (node.isFile || node.isVirtual || node.syntheticKind) return std::nullopt;
  return node.bytes;
}

}  // namespace tw
