// The pointer, the ledger's hovered row, and the gestures' entry points.
// What a click selects, the name pills and the drag are still plain: no
// pick, no pills, a drag leaves the map as it is.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "App/Scenes/Treemap/TreemapRenderer.hpp"

namespace tw {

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
  if (time_ - moveT_ < kExitWindow) {
    cursorPt_.reset();
    hoveredNode_.reset();
    exitPending_ = false;
  } else {
    exitPending_ = true;
  }
}

VizNodePtr TreemapRenderer::hoverNode() { return cursorPt_ ? hoveredNode_ : nullptr; }

void TreemapRenderer::setLedgerHover(VizNodePtr node) { ledgerHovered_ = node; }

const std::optional<TMCell> TreemapRenderer::ledgerTopCell(const VizNodePtr& node) const {
  for (VizNodePtr n = node; n && n != drillRoot_; n = n->parent()) {
    for (const TMCell& c : cur_)
      if (c.node == n) return c;
    for (const TMCell& c : cur_) {
      if (!c.node->isVirtual) continue;
      const VizNodes& kids = c.node->children();
      if (std::find(kids.begin(), kids.end(), n) != kids.end()) return c;
    }
  }
  return std::nullopt;
}

std::optional<VizPick> TreemapRenderer::pick(QPointF /*at*/) { return std::nullopt; }

std::vector<VizLabel> TreemapRenderer::labels() { return {}; }

void TreemapRenderer::delCharge(const VizNodePtr& /*node*/, float /*k*/) {}

// The burst: the completion comes from the frame step once the burst has
// run, or at once when the node is not on screen.
void TreemapRenderer::delFire(const VizNodePtr& node, std::function<void()> completion) {
  const std::optional<QRectF> rect = node ? screenRect(node) : std::nullopt;
  if (!rect) {
    if (completion) completion();
    return;
  }
  if (fire_ && fire_->completion) {
    // A second burst before the first ended: the first completes now, so
    // every completion is still called exactly once.
    std::function<void()> earlier = std::move(fire_->completion);
    fire_.reset();
    earlier();
  }
  charge_.reset();
  const float s = scale();
  TMFxCtx fx;
  fx.node = node;
  fx.rectDev = {float(rect->x()) * s, float(rect->y()) * s, float(rect->width()) * s, float(rect->height()) * s};
  const VizRGB fill = tileStyle(*node).fill;
  fx.col = {fill.r, fill.g, fill.b};
  fx.seed = node->id;
  fx.k = 1;
  fx.tt = -1;
  fx.wall = mediaClock_ ? mediaClock_()
                        : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  fx.completion = std::move(completion);
  fire_ = std::move(fx);
}

void TreemapRenderer::dragBegan(const VizNodePtr& /*node*/, QPointF /*at*/) {}
void TreemapRenderer::dragMoved(const VizNodePtr& /*node*/, QPointF /*at*/) {}
void TreemapRenderer::dragCancelled(const VizNodePtr& /*node*/, QPointF /*at*/) {}
void TreemapRenderer::dragCommitted(const VizNodePtr& /*node*/, QPointF /*at*/) {}

}  // namespace tw
