// VizUndoRecord: one node taken out of the display tree, with what it
// takes to put it back where it was.
//
// Records are made only by removing a child (VizNode::removeChild), so
// `index` is the node's position before its removal, counted after the
// removals that came before it in the same operation; re-inserting a list
// of records from last to first restores the former order.
//
// The helpers below say which real files and folders a node stands for
// and cut a node back to the part of it that came back from the Trash.
// Owning thread of the tree only.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Tree/VizNode.hpp"

namespace tw {

struct VizUndoRecord {
  VizNodePtr node;    // with its whole subtree
  VizNodePtr parent;  // the parent it was removed from
  std::ptrdiff_t index = 0;
};

// A record on its way to the Trash, with the real paths its node stands for.
struct VizTrashEntry {
  VizUndoRecord record;
  std::vector<std::string> paths;
};

// Takes `node` out of its parent. Nothing (and no change) for a node
// without a parent or one its parent does not list.
std::optional<VizUndoRecord> vizRemoveNode(const VizNodePtr& node);

// The real paths `node` stands for: its own path for a real node; for a
// synthetic one, those of its children in child order. A synthetic node
// without children (space no file accounts for, a collection whose files
// were never loaded) stands for nothing.
std::vector<std::string> vizBinRealPaths(const VizNode& node);

// Cuts `node` down to what came back: a real node is kept whole when its
// path is in `restored`; a synthetic one loses every child that stands for
// real items none of which came back (its bytes shrink with them), and
// keeps the children that stand for no items. Answers whether anything
// real came back, that is whether the node should return to the map.
bool vizKeepRestored(const VizNodePtr& node, const std::set<std::string>& restored);

}  // namespace tw
