/*
 * Detaches nodes from the display tree and resolves synthetic nodes to the real ones beneath them.
 * The walks stop at the first real node on each branch, so nothing below it is listed or cut
 * separately.
 */
#include "App/Stage/VizUndoRecord.hpp"

namespace tw {

std::optional<VizUndoRecord> vizRemoveNode(const VizNodePtr& node) {
  VizNodePtr parent = node->parent();
  if (!parent) return std::nullopt;
  const std::optional<std::ptrdiff_t> index = parent->removeChild(node);
  if (!index) return std::nullopt;
  return VizUndoRecord{node, std::move(parent), *index};
}

namespace {

void appendRealPaths(const VizNode& node, std::vector<std::string>& out) {
  if (!node.syntheticKind) {
    out.push_back(node.path);
    return;
  }
  for (const VizNodePtr& child : node.children()) appendRealPaths(*child, out);
}

bool standsForItems(const VizNode& node) {
  if (!node.syntheticKind) return true;
  for (const VizNodePtr& child : node.children()) {
    if (standsForItems(*child)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> vizBinRealPaths(const VizNode& node) {
  std::vector<std::string> out;
  appendRealPaths(node, out);
  return out;
}

bool vizKeepRestored(const VizNodePtr& node, const std::set<std::string>& restored) {
  if (!node->syntheticKind) return restored.count(node->path) != 0;
  bool any = false;
  // The loop walks its own copy because removeChild changes the node's list.
  const VizNodes children = node->children();
  for (const VizNodePtr& child : children) {
    if (!standsForItems(*child)) continue;
    if (vizKeepRestored(child, restored)) {
      // No early return here: later children still have to be cut even though the answer is
      // already true.
      any = true;
    } else {
      node->removeChild(child);
    }
  }
  return any;
}

}  // namespace tw
