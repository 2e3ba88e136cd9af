// What a click selects, what the pointer hovers, and which orb stands for a
// row of the ledger.
#include <algorithm>
#include <cmath>

#include "App/Scenes/Radial/RadialRenderer.hpp"

namespace tw {

using radial::Laid;

bool RadialRenderer::hubHit(float x, float y) const {
  const float dx = x - C_[0], dy = y - C_[1];
  return std::sqrt(dx * dx + dy * dy) < radHubHitRadius(hubRing1_);
}

// Returns the nearest orb whose hit circle holds the point, as an index into laid_, so it is good
// only until laid_ changes. Orbs with an entry in fxDie_ are passed over.
std::optional<size_t> RadialRenderer::orbHit(float x, float y, bool withoutNode) const {
  std::optional<size_t> best;
  float bestDist = 1e9f;
  for (size_t i = 0; i < laid_.size(); ++i) {
    const Laid& l = laid_[i];
    if (fxDie_.count(l.key) || (!withoutNode && !l.node)) continue;
    const float dist = std::hypot(x - l.x, y - l.y);
    // The hit radius is the dot plus 4 but at least 13, so a dot of radius 5 answers within 13 and
    // one of 20 within 24.
    if (dist < std::max(13.f, l.dotR + 4) && dist < bestDist) {
      bestDist = dist;
      best = i;
    }
  }
  return best;
}

std::optional<VizPick> RadialRenderer::pick(QPointF at) {
  const float x = float(at.x()), y = float(at.y());
  // The hub wins over orbs beneath it: at the top level a click there selects nothing instead of
  // falling through.
  if (rings_[1] > 1 && hubHit(x, y)) {
    if (!drillRoot_) return std::nullopt;
    VizNodePtr parent = drillRoot_->parent();
    if (!parent) return std::nullopt;
    return VizPick{std::move(parent), true};
  }
  if (const auto i = orbHit(x, y, false)) return VizPick{laid_[*i].node, false};
  return std::nullopt;
}

void RadialRenderer::hover(std::optional<QPointF> at) {
  if (!at) {
    hovKey_.reset();
    hubHover_ = false;
    return;
  }
  const float x = float(at->x()), y = float(at->y());
  if (rings_[1] > 1) {
    hubHover_ = hubHit(x, y);
    if (hubHover_) {
      hovKey_.reset();
      return;
    }
  } else {
    hubHover_ = false;
  }
  const auto i = orbHit(x, y, true);
  hovKey_ = i ? std::optional<std::string>(laid_[*i].key) : std::nullopt;
}

// The key is looked up afresh, so a hovered orb that has left the layout, or has no node, gives
// null.
VizNodePtr RadialRenderer::hoverNode() {
  if (!hovKey_) return nullptr;
  const auto it = laidOf_.find(*hovKey_);
  return it == laidOf_.end() ? nullptr : laid_[it->second].node;
}

void RadialRenderer::setLedgerHover(VizNodePtr node) { ledgerHovered_ = node; }

std::optional<Laid> RadialRenderer::ledgerLaid(const VizNodePtr& node) const {
  for (VizNodePtr n = node; n; n = n->parent()) {
    // The climb ends at the drill root, so a row outside the drilled subtree finds no orb by way
    // of its ancestors.
    if (n == drillRoot_) return std::nullopt;
    if (const Laid* own = ownLaid(n)) return *own;
  }
  return std::nullopt;
}

}  // namespace tw
