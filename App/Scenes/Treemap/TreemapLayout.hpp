// The treemap's squarified layout: a node's children ordered and divided
// over a rectangle in proportion to their bytes, in rows laid along the
// shorter side of what is left, each row grown while it does not move its
// tiles further from a 1.5 : 1 shape. Everything is in view points (origin
// top left, y down), unrounded: a tiny child becomes a thin sliver, a child
// without bytes gets no cell.
//
// Pure functions over live nodes; main thread only. Styles come from the
// caller (the renderer's cached tile style), captured when a cell is made.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>

#include "App/Stage/VizStageTypes.hpp"
#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizPalette.hpp"

namespace tw {

// One laid-out cell: its node, its place and the colours captured then.
struct TMCell {
  VizNodePtr node;
  QRectF rect;
  VizColorStyle style;
};

using TMStyleFn = std::function<VizColorStyle(const VizNode&)>;

// Drawing and layout order of siblings: larger bytes first, then name in
// plain text order, then id; volume space the scan did not reach always
// last, in its input order.
VizNodes treemapOrder(VizNodes nodes);

// The rows' quality: the largest deviation of a tile of the row from the
// 1.5 : 1 shape when the row of areas `v` is laid along `side`; 0 for an
// empty or degenerate row.
double treemapWorst(const std::vector<double>& v, double side);

// `nodes` (already ordered) laid out inside `rect`; nothing when the total
// of their bytes is not positive or a side of `rect` is not above 1.
std::vector<TMCell> treemapSquarify(const VizNodes& nodes, const QRectF& rect, const TMStyleFn& style);

// The plot the base level fills: origin (1, 1), width max(view width -
// ledger width - 9, 160), height max(view height - 2, 160); empty without
// a layout.
QRectF treemapPlotRect(const std::optional<StageLayout>& layout);

// The nested level of `node` inside its cell: its children in a rectangle
// inset by min(12 % of the shorter side, 5); nothing for a collection, a
// folder drawn collapsed into its loose files, a childless node, or an
// inset rectangle narrower or lower than 10 points.
std::vector<TMCell> treemapChildCells(const VizNodePtr& node, const QRectF& cellRect, const TMStyleFn& style);

// Containment with the left and top edges in, the right and bottom out.
inline bool treemapContains(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() >= r.top() && p.y() < r.top() + r.height();
}

}  // namespace tw
