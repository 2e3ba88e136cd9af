// Which children a polar scene (sand wedges, radial orbs) shows under a
// node in a span of angle, and the angle of each: the core slice planner
// at 5 degrees and 72 slices at the most. Children that get no slice of
// their own are folded into the node's one virtual bucket (remaining files
// under a file collection, smaller folders otherwise); loose files and
// system data are a reserved tail at the end, except under a collection.
// Main thread only (fills the renderer's bucket cache).
#pragma once

#include <vector>

#include "App/Tree/VizNode.hpp"

namespace tw {

struct ScenePolarPage {
  VizNodes shown;             // explicit children, the bucket, the tail
  std::vector<float> angles;  // one span per shown child, radians
};

// The loose files, remaining files and smaller folders collections: shown,
// never opened.
bool sceneIsCollection(const VizNode& node);

// Empty when nothing fits or the plan does not match the shown list.
// `exclude` (may be null) is left out as if it were not a child; without
// `buckets` no bucket is shown.
ScenePolarPage scenePolarPage(const VizNodePtr& node, float span, VizVirtualBucketCache* buckets,
                              const VizNode* exclude = nullptr);

}  // namespace tw
