// vizMeasuredFolderBytes: the size an information window (Get Info) shows
// for a node's path. A real folder's own entry says nothing of its
// contents, so the map's measured bytes stand for it, also where the
// folder is drawn as the loose-files collection that stands in its place;
// a file's entry holds its length, and another stand-in's path is another
// node's, so neither gets one. Owning thread of the tree only.
#pragma once

#include <cstdint>
#include <optional>

#include "App/Tree/VizNode.hpp"

namespace tw {

std::optional<int64_t> vizMeasuredFolderBytes(const VizNode& node);

}  // namespace tw
