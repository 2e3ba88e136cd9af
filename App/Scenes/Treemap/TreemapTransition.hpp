// The treemap's level transitions: the union of an old and a new base-level
// layout, in which every tile carries where it starts and ends, its alpha
// at both ends (1 when it is part of that layout, 0 when it fades in or out)
// and its style at both ends. With a zoom rectangle (drilling in or out) the
// tiles that are not on one side are placed by mapping between the plot
// and that rectangle, so the new level grows out of the drilled cell, or
// the old one shrinks into its cell in the parent; without one, the level
// cross-fades and kept tiles slide.
//
// Pure functions; nodes are matched by identity. Rectangles in view points.
#pragma once

#include <optional>
#include <vector>

#include <QRectF>

#include "App/Scenes/Treemap/TreemapLayout.hpp"

namespace tw {

struct TMUnion {
  VizNodePtr node;
  QRectF f;       // where the tile starts
  float fAl = 1;  // its alpha there
  VizColorStyle fStyle;
  QRectF t;       // where it ends
  float tAl = 1;
  VizColorStyle tStyle;
};

// `r` moved from frame `from` into frame `to`, each axis scaled by the ratio
// of the frames' sizes (a zero size divides by 0.0001).
QRectF treemapMapRect(const QRectF& r, const QRectF& from, const QRectF& to);

// The old layout's tiles in their old order, then the tiles new to the
// layout in their new order. `down`: the zoom goes from the plot into
// `zoom` (drilling in); else from `zoom` out to the plot.
std::vector<TMUnion> treemapBuildUnion(const std::vector<TMCell>& oldCells, const std::vector<TMCell>& newCells,
                                       const std::optional<QRectF>& zoom, bool down, const QRectF& plot);

// Eased progress of the raw progress `x`: ease-out cubic for the fast
// transition of a drag, else ease-in-out cubic.
float treemapEasedTrans(float x, bool fast);

// The end of a transition: the vanished tiles dropped, the rest at rest.
void treemapSettle(std::vector<TMUnion>& uni);

// The tiles of the new layout at progress `eased` (vanishing tiles left out).
std::vector<TMCell> treemapLiveCells(const std::vector<TMUnion>& uni, double eased);

}  // namespace tw
