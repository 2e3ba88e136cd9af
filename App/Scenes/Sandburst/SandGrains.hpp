// The static grain field: every cell of a layout filled with grains whose
// count follows its area, within a global budget, and the morph that turns
// the grains of the previous layout into the new ones.
//
// Each grain's home comes from a Mulberry32 stream seeded by its cell's node
// id, so the same tree on the same stage gives the same sand every time and
// a cell that survives a rebuild keeps its grains where they were. A store
// therefore keeps no grain: it keeps each cell's plan (where its grains
// may lie, their size and colours, how many) and makes the grains again,
// in order, whenever they are read (GrainCursor), a few bytes a cell where
// the grains would take 36 bytes each.
//
// sandWriteGrainMorph() writes the static grains of one build, packed as
// the grain draw reads them: the arriving grains (cell by cell in layout
// order, each paired with the grain of the same index in the same cell
// before, or appearing), and apart from them the grains of the previous
// layout that have no place any more (leaving), which are drawn after the
// arriving ones while the morph runs and let go once it is over. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "App/Scenes/Mulberry32.hpp"
#include "App/Scenes/Sandburst/SandLayout.hpp"
#include "App/Scenes/Sandburst/SandRecords.hpp"
#include "App/Tree/VizPalette.hpp"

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

// What one cell's grains are made from, fixed when the cell is planned.
struct GrainCellPlan {
  int64_t id = 0;
  size_t lo = 0, hi = 0;  // the cell's grains in the store's order
  float d = 0;            // their diameter
  float reclaim = 0;
  float angleStart = 0, angleWidth = 0;
  float rMin = 0, rMax = 0;
  float ri = 0, ro = 0;
  float dpr = 1;
  VizColorStyle style;
};

// The grains of one cell, made again one after another in their order.
class GrainCursor final {
 public:
  explicit GrainCursor(const GrainCellPlan& plan) noexcept;
  GrainHome next() noexcept;
  void skip(size_t count) noexcept;

 private:
  const GrainCellPlan* plan_;
  Mulberry32 rng_;
};

struct GrainStore {
  std::vector<GrainCellPlan> cells;  // layout order, so `lo` grows
  // Cell id -> [lo, hi) of its grains. Ordered, so the leaving grains of a
  // build always come out in the same order.
  std::map<int64_t, std::pair<size_t, size_t>> cellOf;
  size_t total = 0;

  size_t count() const { return total; }
  // The plan of the cell whose grains start at `lo` (an entry of cellOf);
  // null for none.
  const GrainCellPlan* planAt(size_t lo) const;
  // The cursor over the grains of the cell whose grains start at `lo`.
  GrainCursor cursorAt(size_t lo) const;
  // Grain `i` on its own, made again.
  GrainHome home(size_t i) const;
  // Every grain in order.
  std::vector<GrainHome> homes() const;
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
