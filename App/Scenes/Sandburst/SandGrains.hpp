// The static grain field: every cell of a layout filled with grains whose
// count follows its area, within a global budget, and the morph that turns
// the grains of the previous layout into the new ones.
//
// Each grain's home comes from a Mulberry32 stream seeded by its cell's node
// id, so the same tree on the same stage gives the same sand every time and
// a cell that survives a rebuild keeps its grains where they were.
//
// sandWriteGrainMorph() writes the static grains of one build, packed as
// the grain draw reads them: the arriving grains (cell by cell in layout
// order, each paired with the grain of the same index in the same cell
// before, or appearing), and apart from them the grains of the previous
// layout that have no place any more (leaving), which are drawn after the
// arriving ones while the morph runs and let go once it is over. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "App/Scenes/Sandburst/SandLayout.hpp"
#include "App/Scenes/Sandburst/SandRecords.hpp"

namespace tw {

struct GrainHome {
  float a = 0;   // angle around the centre
  float r = 0;   // radius, pixels
  float sz = 0;  // diameter, pixels
  VizRGB col;
  float safe = 0;  // 1 with the probability of the node's reclaimable share
  float delay = 0;
  float phase = 0;
};

struct GrainStore {
  std::vector<GrainHome> homes;  // cell after cell in layout order
  // Cell id -> [lo, hi) in homes. Ordered, so the leaving grains of a
  // build always come out in the same order.
  std::map<int64_t, std::pair<size_t, size_t>> cellOf;

  size_t count() const { return homes.size(); }
};

struct SandGrainPlanInputs {
  float sRef = 1;  // the reference grain diameter
  int64_t budget = 300000;
  float dpr = 1;
  float grainK = 1;
};

// The grains of `cells` (by value: the planner fills area and nA on its
// own copy).
GrainStore sandPlanGrains(std::vector<SandCell> cells, const SandGrainPlanInputs& in);

// What one build morphs from and to.
struct SandGrainMorph {
  const SandLayout* layout = nullptr;  // the new layout
  const GrainStore* store = nullptr;   // its grains
  const GrainStore* prevG = nullptr;  // null: no morph, grains simply shown
  bool goingDown = false;
  bool recal = false;
  float anchorAngle = 0;
  std::optional<VizRGB> anchorColor;
  float R0 = 0;
  std::optional<std::array<float, 3>> fxDrop;  // start angle, end angle, min radius
};

struct SandGrainMorphCounts {
  size_t live = 0;   // arriving vertices
  size_t total = 0;  // arriving plus leaving
};

// How many leaving grains the morph writes at most: every previous one
// without a place (before the deletion band drops any). Every new grain
// arrives: store->count() of them.
size_t sandGrainMorphLeavingRoom(const SandGrainMorph& morph);

// Writes at most `arrivingCapacity` arriving grains to `arriving` and at
// most `leavingCapacity` leaving ones to `leaving`.
SandGrainMorphCounts sandWriteGrainMorph(const SandGrainMorph& morph, SandGrainPacked* arriving,
                                         size_t arrivingCapacity, SandGrainPacked* leaving, size_t leavingCapacity);

}  // namespace tw
