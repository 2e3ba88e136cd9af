// The sand scene's polar layout: every visible node below the drill root
// becomes an annular wedge (SandCell) around the centre disc, the drill
// root's children forming the first ring, at most eight rings deep.
//
// Angles are shared out by the core slice planner (each child in
// proportion to its bytes but never under 5 degrees, the rest folded into
// one virtual bucket), ring radii by the core ring bands (decay 0.82). All
// lengths are drawable pixels; angles run from +x toward +y (clockwise on
// screen). At the scan root the sweep leaves a gap of about 1.15 rad so the
// way into the root reads as a partial ring.
//
// The cell grain rule sizes and counts a cell's grains from a reference
// diameter; sandReferenceDiameter() finds the diameter that fills the scan
// root's layout with about `budget` grains, so drilling keeps grain size.
//
// Pure functions over the tree; main thread only (they read live nodes and
// fill the renderer's bucket cache).
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "App/Scenes/SceneNodeStyle.hpp"
#include "App/Stage/VizStageTypes.hpp"
#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizPalette.hpp"

namespace tw {

// One visible node as a wedge. `area` and `nA` are left 0 by the layout;
// the grain planner fills them on its own copy.
struct SandCell {
  VizNodePtr node;
  int64_t id = 0;
  int d = 0;  // ring depth below the drill root, 1 for the first ring
  float a0 = 0, a1 = 0;
  float ri = 0, ro = 0;
  VizColorStyle style;
  float reclaim = 0;  // the node's reclaimable share when laid out
  float area = 0;
  int64_t nA = 0;
};

struct SandLayout {
  std::vector<SandCell> cells;  // pre-order: a node, then its shown children
  float A0 = 0;
  float SPAN = 0;
  // Keyed by node id: the children shown under every node the layout
  // visited (possibly a bucket among them), empty when none is shown.
  std::unordered_map<int64_t, VizNodes> displayedChildren;
};

struct SandRing {
  float ri = 0;
  float ro = 0;
};

// The stage in drawable pixels: the sunburst is centred in the square and
// fills it; the first ring starts at 25/87 of the outer radius.
struct SandMetrics {
  float dpr = 1;
  float W = 0, H = 0;
  float Cx = 0, Cy = 0;
  float R0 = 0, ROUT = 0;
};

SandMetrics sandStageMetrics(const StageLayout& stage);

struct SandLayoutInputs {
  SandMetrics metrics;
  bool ringGaps = true;
  const VizNode* scanRoot = nullptr;     // the sweep has its gap only here
  const VizNode* dragExclude = nullptr;  // left out; its siblings share its angle
  VizVirtualBucketCache* buckets = nullptr;
  std::function<VizColorStyle(const VizNode&)> style;
};

// The layout of the subtree under `node`; `radii` (may be null) receives
// the ring table, entry d being the ring of depth d ((0, 0) for depth 0).
SandLayout sandLayout(const VizNodePtr& node, const SandLayoutInputs& in, std::vector<SandRing>* radii);

// The cell grain rule: grain diameter clamped from D to what fits the cell,
// and a count covering 60 % of its area, at least 3.
struct SandCellGrain {
  float diameter = 0;
  int64_t count = 0;
};
SandCellGrain sandCellGrain(const SandCell& cell, float D, float dpr, float grainK);
float sandCellArea(const SandCell& cell);

// max(2000, round(max(quota, 0.05) x 300,000 x governorFactor)).
int64_t sandGrainBudget(float grainQuota, float governorFactor);

// The grain diameter that gives about `budget` grains over `cells` (the scan
// root's layout), bounded to 0.55...9 points before the grain size setting
// scales it.
float sandReferenceDiameter(const std::vector<SandCell>& cells, int64_t budget, float dpr, float grainK);

// Rounds to nearest, halves away from zero.
inline int64_t sandRound(double v) { return v < 0 ? -int64_t(-v + 0.5) : int64_t(v + 0.5); }

}  // namespace tw
