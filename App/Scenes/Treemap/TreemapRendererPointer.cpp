// The pointer: what a click selects, which tile the pointer rests on (an
// open sheet's cells first) and which tile stands for the ledger's row.
#include <algorithm>
#include <cmath>

#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "App/Scenes/Treemap/TreemapEasing.hpp"

namespace tw {
namespace {

using treemap::smooth01;

}  // namespace

void TreemapRenderer::hover(std::optional<QPointF> at) {
  if (at) {
    exitPending_ = false;
    if (!cursorPt_ || std::abs(at->x() - cursorPt_->x()) >= 0.02 || std::abs(at->y() - cursorPt_->y()) >= 0.02)
      moveT_ = time_;
    cursorPt_ = at;
    hoveredNode_.reset();
    for (const TMCell& c : cur_)
      if (treemapContains(c.rect, *at)) {
        hoveredNode_ = c.node;
        break;
      }
    return;
  }
  // A pointer that was still moving as it left is gone at once; one that
  // rested is cleared by the next frame, unless a sheet holds it.
  if (time_ - moveT_ < kExitWindow) {
    cursorPt_.reset();
    hoveredNode_.reset();
    exitPending_ = false;
  } else {
    exitPending_ = true;
  }
}

VizNodePtr TreemapRenderer::hoverNode() {
  if (!cursorPt_) return nullptr;
  // A sheet counts once it is clearly open; below that the tile it rises
  // from still reads as what is under the pointer.
  for (auto s = chain_.rbegin(); s != chain_.rend(); ++s) {
    if (!(smooth01((*s)->op) > 0.35f)) continue;
    for (const TMCell& c : (*s)->cells)
      if (treemapContains(c.rect, *cursorPt_)) return c.node;
  }
  return hoveredNode_;
}

void TreemapRenderer::setLedgerHover(VizNodePtr node) { ledgerHovered_ = node; }

const std::optional<TMCell> TreemapRenderer::ledgerTopCell(const VizNodePtr& node) const {
  for (VizNodePtr n = node; n && n != drillRoot_; n = n->parent()) {
    for (const TMCell& c : cur_)
      if (c.node == n) return c;
    // A bucket tile stands for each of its members.
    for (const TMCell& c : cur_) {
      if (!c.node->isVirtual) continue;
      const VizNodes& kids = c.node->children();
      if (std::find(kids.begin(), kids.end(), n) != kids.end()) return c;
    }
  }
  return std::nullopt;
}

// A click selects a base tile (a sheet is a preview of the tile's level,
// not a level of its own); beside the plot it means one level up.
std::optional<VizPick> TreemapRenderer::pick(QPointF at) {
  if (!drillRoot_) return std::nullopt;
  for (const TMCell& c : cur_)
    if (treemapContains(c.rect, at)) return VizPick{c.node, false};
  if (treemapContains(treemapPlotRect(layout_), at)) return std::nullopt;
  if (VizNodePtr parent = drillRoot_->parent()) return VizPick{std::move(parent), true};
  return std::nullopt;
}

}  // namespace tw
