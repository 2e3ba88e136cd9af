// What the treemap shows of an analysis and of a cleanup plan: the
// spotlights on the tiles the analysis is looking at, and in results mode a
// soft glow in the tier's colour around each tile that holds planned items
// (the planned node's own tile, or the tile of its nearest shown
// ancestor, fainter the less of it the plan covers).
#include <algorithm>
#include <unordered_set>

#include "App/GPU/GpuCommandBuffer.hpp"
#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"

namespace tw {
namespace {

// At most this many highlights glow, the heaviest first.
constexpr size_t kMaxGlowNodes = 24;

std::optional<QRectF> cellOf(const std::vector<TMCell>& cells, const VizNodePtr& node) {
  for (const TMCell& c : cells)
    if (c.node == node) return c.rect;
  return std::nullopt;
}

}  // namespace

void TreemapRenderer::setResultsHighlights(const VizNodes& nodes) {
  resultsNodes_.clear();
  for (const VizNodePtr& n : nodes)
    if (n) resultsNodes_.push_back(n);
  const auto weight = [](const VizNodePtr& n) { return double(n->tierTintStrength) * double(n->bytes); };
  std::stable_sort(resultsNodes_.begin(), resultsNodes_.end(),
                   [&](const VizNodePtr& a, const VizNodePtr& b) { return weight(a) > weight(b); });
}

std::optional<std::pair<QRectF, VizNodePtr>> TreemapRenderer::resultsRect(const VizNodePtr& node,
                                                                          const std::vector<TMCell>* live) const {
  if (!node || node == drillRoot_) return std::nullopt;
  const auto shown = [&](const VizNodePtr& p) -> std::optional<QRectF> {
    if (live) return cellOf(*live, p);
    for (auto s = chain_.rbegin(); s != chain_.rend(); ++s) {
      if ((*s)->node == p) return (*s)->rect;
      if (std::optional<QRectF> r = cellOf((*s)->cells, p)) return r;
    }
    return cellOf(cur_, p);
  };
  for (VizNodePtr p = node;;) {
    if (std::optional<QRectF> r = shown(p)) return std::pair{*r, p};
    p = p->parent();
    if (!p || p == drillRoot_) return std::nullopt;
  }
}

void TreemapRenderer::stepSpotlights(float dt, float time) {
  // Targets follow the tiles only while the map stands still.
  if (transOn_) {
    spot_->clearTargets();
  } else {
    const float s = scale();
    std::vector<SpotlightFX::Target> targets;
    std::unordered_set<int64_t> used;  // several lit nodes in one tile light it once
    for (const VizNodePtr& node : spotNodes_) {
      if (targets.size() >= size_t(SpotlightFX::kMaxLights)) break;
      const auto hit = resultsRect(node, nullptr);
      if (!hit || !used.insert(hit->second->id).second) continue;
      const QRectF& r = hit->first;
      const float hw = float(r.width()) * s / 2, hh = float(r.height()) * s / 2;
      const float hx = std::max(hw - 1, 1.f), hy = std::max(hh - 1, 1.f);
      const float corner = std::min(std::min(hx, hy) * 0.5f, 5 * s);
      targets.push_back(
          {SpotShape::rrect(float(r.left()) * s + hw, float(r.top()) * s + hh, hx, hy, corner), hit->second->id});
    }
    spot_->setTargets(targets, s);
  }
  spot_->step(dt, time);
}

void TreemapRenderer::encodeResultsGlow(GpuRenderEncoder& encoder, float s, std::array<float, 2> res) {
  if (!resultsMode_ || resultsNodes_.empty()) return;
  std::optional<std::vector<TMCell>> live;
  if (transOn_) live = liveCells();

  // One mark per visible tile, whatever number of planned nodes it holds;
  // drawn in the order the tiles were first reached.
  struct Mark {
    VizNodePtr owner;
    QRectF rect;
    uint8_t tier = 0;
    int64_t covered = 0;
    bool own = false;
  };
  std::vector<Mark> marks;
  const size_t considered = std::min(resultsNodes_.size(), kMaxGlowNodes);
  for (size_t i = 0; i < considered; ++i) {
    const VizNodePtr& node = resultsNodes_[i];
    if (node->tierTint == 0) continue;
    const auto hit = resultsRect(node, live ? &*live : nullptr);
    if (!hit) continue;
    const auto mark = std::find_if(marks.begin(), marks.end(), [&](const Mark& m) { return m.owner == hit->second; });
    if (mark != marks.end()) {
      mark->tier = std::max(mark->tier, node->tierTint);
      mark->covered += node->bytes;
      mark->own = mark->own || node == mark->owner;
    } else {
      marks.push_back({hit->second, hit->first, node->tierTint, node->bytes, node == hit->second});
    }
  }

  for (const Mark& m : marks) {
    const QRectF R(m.rect.x() * s, m.rect.y() * s, m.rect.width() * s, m.rect.height() * s);
    TMSoftBytes bytes;
    bytes.head[0] = res[0];
    bytes.head[1] = res[1];
    bytes.head[3] = 4 * s;
    QRectF glow = R;
    float alpha = 0.3f;
    if (m.own) {
      bytes.head[2] = 5 * s;
      glow = R.adjusted(-2 * s, -2 * s, 2 * s, 2 * s);
    } else {
      const int64_t ownerBytes = m.owner->bytes;
      alpha = ownerBytes > 0 ? 0.1f + 0.15f * float(std::min(double(m.covered) / double(ownerBytes), 1.0)) : 0.1f;
      if (!(alpha > 0.004f)) continue;
      bytes.head[2] = 6 * s;
    }
    bytes.rect[0] = float(glow.x());
    bytes.rect[1] = float(glow.y());
    bytes.rect[2] = float(glow.width());
    bytes.rect[3] = float(glow.height());
    const VizRGB c = vizTierColor(m.tier);
    bytes.color[0] = c.r;
    bytes.color[1] = c.g;
    bytes.color[2] = c.b;
    bytes.color[3] = alpha;
    encoder.setRenderPipeline(pipeSoft_);
    encoder.setVertexBytes(&bytes, sizeof bytes, 0);
    encoder.setFragmentBytes(&bytes, sizeof bytes, 0);
    encoder.drawPrimitives(GpuPrimitiveType::triangle, 0, kTreemapQuadVertices);
  }
}

}  // namespace tw
