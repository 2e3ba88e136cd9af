// The colours a scene gives a node's tile, wedge or orb: the palette's
// style when the stage has handed one over, else the node's base colour
// (and, for a folder drawn collapsed into its loose files, the collection
// grey as content accent). Every colour present is graded for the results
// tint and mode, so scenes show plans the same way. Main thread only (the
// palette caches per node).
#pragma once

#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizPalette.hpp"

namespace tw {

VizColorStyle sceneNodeStyle(const VizNode& node, VizPaletteContext* palette, bool resultsMode);

}  // namespace tw
