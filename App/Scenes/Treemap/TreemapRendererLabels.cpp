// The name pills the map screen lays over the tiles, and the folder title
// etched into the most open sheet.
//
// A settled map (no effect, drag, transition or moving sheet) keeps its
// pills until what they were built for changes, so the per-frame question
// costs one hash. While anything moves they are rebuilt every call.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "App/Scenes/Treemap/TreemapEasing.hpp"
#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/Services/VizLabelPlacement.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"
#include "TarnwickCore/Present/VisualizationSemantics.hpp"

namespace tw {
namespace {

using treemap::smooth01;

// Each step can be undone (a shift folded in by xor, a multiplication by an odd number), so
// different inputs always give different results.
uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The running value enters each step, so the order of the add() calls counts. Integers must be
// cast to uint64_t by the caller, since a plain int would be ambiguous between the overloads.
struct Hasher {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  void add(uint64_t v) { h = mix(h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))); }
  void add(double v) {
    if (v == 0) v = 0;  // +0 and -0 alike
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    add(bits);
  }
  void add(float v) { add(double(v)); }
};

// Larger first, then by path; equal pairs keep their order.
std::vector<const TMCell*> rankedForLabels(std::vector<const TMCell*> cells) {
  // The order decides who gets a pill: place() gives out room first come, first served, so the
  // largest tiles choose first. The pointers lead into the caller's cells, which must not change
  // while the list is in use.
  std::stable_sort(cells.begin(), cells.end(), [](const TMCell* a, const TMCell* b) {
    if (a->node->bytes != b->node->bytes) return a->node->bytes > b->node->bytes;
    return a->node->path < b->node->path;
  });
  return cells;
}

// Moves the centre so that the pill stays inside bounds: with bounds from 0 to 100, a half width
// of 20 and x at 5, the centre becomes 20. If bounds is narrower than the pill the right edge
// wins, a case std::clamp would not allow.
QRectF pillRect(QPointF at, QSizeF half, const QRectF& bounds) {
  const double hw = half.width(), hh = half.height();
  const double cx = std::min(std::max(at.x(), bounds.left() + hw), bounds.right() - hw);
  const double cy = std::min(std::max(at.y(), bounds.top() + hh), bounds.bottom() - hh);
  return QRectF(cx - hw, cy - hh, 2 * hw, 2 * hh);
}

// Rectangles that merely share an edge do not count as overlapping.
bool overlapsAny(const QRectF& r, const std::vector<QRectF>& occupied) {
  return std::any_of(occupied.begin(), occupied.end(), [&](const QRectF& o) { return r.intersects(o); });
}

// The pill for a tile or cell: centred, else one step up, else one step
// down, the first spot clear of what is taken; none when it does not fit.
std::optional<QRectF> place(const QRectF& cell, const std::string& text, const std::string& sub,
                            const QRectF& bounds, const std::vector<QRectF>& occupied) {
  const QSizeF half = vizLabelHalfSize(text, sub);
  const double hw = half.width(), hh = half.height();
  const double w = cell.width(), h = cell.height();
  // A pill may be up to 1.4 times the tile in either direction: on a tile 50 wide the limit is 70,
  // so a pill of 68 passes and one of 72 does not.
  if (w * 1.4 < 2 * hw || h * 1.4 < 2 * hh) return std::nullopt;
  const double midX = cell.center().x(), midY = cell.center().y();
  const double cx = std::min(std::max(midX, bounds.left() + hw), bounds.right() - hw);
  // Keeping the pill inside the plot may push it off a tile at the edge; once its centre would
  // leave the tile it is given up, as it would seem to name a neighbour.
  if (std::abs(cx - midX) > w / 2) return std::nullopt;
  const double cy = std::min(std::max(midY, bounds.top() + hh), bounds.bottom() - hh);
  if (std::abs(cy - midY) > h / 2) return std::nullopt;
  // The step shrinks to the room left above and below the pill. A tile 40 high with a half height
  // of 10 gives min(13.3, 10) = 10, while a pill as tall as its tile gives 0 and tries the same
  // spot three times.
  const double step = std::min(h / 3, std::max(0.0, h / 2 - hh));
  for (const int offset : {0, -1, 1}) {
    const QRectF r = pillRect(QPointF(midX, cy + offset * step), half, bounds);
    // Both this test and the rectangles the callers store are inset by 1, so neighbouring pills
    // may overlap by up to 2 units.
    if (!overlapsAny(r.adjusted(1, 1, -1, -1), occupied)) return r;
  }
  return std::nullopt;
}

// Counts the node itself as a match and walks up its parents; a null on either side gives false.
bool isAtOrBelow(const VizNodePtr& node, const VizNodePtr& top) {
  for (VizNodePtr n = node; n; n = n->parent())
    if (n == top) return true;
  return false;
}

}  // namespace

int64_t TreemapRenderer::labelId(const VizNode& node, int tag) {
  // Node ids are unique for the process, so (id, tag) names one pill.
  return int64_t(mix(uint64_t(node.id) * 4 + uint64_t(tag & 3)) >> 1);
}

std::string TreemapRenderer::displayName(const VizNode& node) {
  std::string_view name = node.name;
  if (node.syntheticKind) {
    switch (*node.syntheticKind) {
      case VizSyntheticKind::looseFiles: name = VisualizationSemantics::looseFilesName; break;
      case VizSyntheticKind::remainingFiles: name = VisualizationSemantics::remainingFilesName; break;
      case VizSyntheticKind::smallerFolders: name = VisualizationSemantics::smallerFoldersName; break;
      case VizSyntheticKind::unlistedSpace: name = "Unlisted space"; break;
      case VizSyntheticKind::hiddenSpace: name = "System Data"; break;
    }
  }
  return vizCondensedName(name);
}

std::optional<VizGlassEtch> TreemapRenderer::glassEtch() {
  const TMSheet* best = nullptr;
  // On a tie the first sheet found stays, so an open sheet wins over an equally visible ghost.
  for (const auto* list : {&chain_, &ghost_})
    for (const TMSheetPtr& s : *list)
      if (!s->cells.empty() && (!best || s->op > best->op)) best = s.get();
  if (!best || !(best->op > 0.001f)) return std::nullopt;
  VizGlassEtch etch;
  etch.rect = best->rect;
  etch.text = displayName(*best->node);
  etch.sub = RankedRows::formatBytes(best->node->bytes);
  etch.open = smooth01(best->op);
  // This is the id of the base pill of the same node, which also uses tag 0.
  etch.ownerID = labelId(*best->node, 0);
  return etch;
}

// Narrower than isQuiet(): the latch countdown, a pending pointer exit and the spotlights are left
// out because buildLabels() reads none of them.
bool TreemapRenderer::settled() const {
  if (fire_ || charge_ || rev_ || drag_ || ret_ || poof_ || transOn_ || !ghost_.empty()) return false;
  return std::all_of(chain_.begin(), chain_.end(), [](const TMSheetPtr& s) { return s->op == s->tgt; });
}

uint64_t TreemapRenderer::labelSignature() const {
  Hasher h;
  h.add(uint64_t(buildStamp_));
  h.add(uint64_t(reinterpret_cast<uintptr_t>(drillRoot_.get())));
  const QRectF plot = treemapPlotRect(layout_);
  h.add(plot.width());
  h.add(plot.height());
  // The progress op is not hashed and ghosts are not visited, because labels() asks for the
  // signature only when settled, with op equal to tgt and no ghosts.
  for (const TMSheetPtr& s : chain_) {
    h.add(uint64_t(reinterpret_cast<uintptr_t>(s->node.get())));
    h.add(s->tgt);
  }
  return h.h;
}

std::vector<VizLabel> TreemapRenderer::labels() {
  if (!drillRoot_) return {};
  // Pills built in motion are not stored, so the earlier cache survives and serves again if the
  // map settles back into the same state.
  if (!settled()) return buildLabels();
  const uint64_t sig = labelSignature();
  if (labelsSig_ == sig) return labelsCache_;
  labelsCache_ = buildLabels();
  labelsSig_ = sig;
  return labelsCache_;
}

// Base tiles are placed first, then the cells of the sheets, all against one list of taken
// rectangles, so an earlier pill can push a later one aside or out.
std::vector<VizLabel> TreemapRenderer::buildLabels() {
  ++labelBuilds_;
  const QRectF bounds = treemapPlotRect(layout_).adjusted(2, 2, -2, -2);
  std::vector<QRectF> occupied;
  std::vector<VizLabel> out;

  std::unordered_map<const VizNode*, float> cover;
  for (const auto* list : {&chain_, &ghost_})
    for (const TMSheetPtr& s : *list) {
      // A new entry starts at 0, and a node with sheets in both lists keeps the more open value.
      float& c = cover[s->node.get()];
      c = std::max(c, smooth01(s->op));
    }

  // The deletion effect that wipes pills, and how far its front has come.
  const TMFxCtx* wipe = charge_ ? &*charge_ : rev_ ? &*rev_ : fire_ ? &*fire_ : nullptr;
  // A fire keeps 1, which puts the front at the right edge of the burning tile.
  float v = 1;
  if (charge_) {
    v = std::clamp(charge_->k, 0.f, 1.f);
  } else if (rev_) {
    const float H = float(VizDebug::shared().holdSeconds());
    // Runs back from revK0_ to 0, as the cover does in encodeEffects(): from 0.6, half the time
    // leaves 0.3.
    v = revK0_ * (1 - std::min(revT_ / std::max(H * revK0_ / kRevSpeed, 0.05f), 1.f));
  }
  const float s = scale();
  const auto wipeFactor = [&](const TMCell& cell) -> std::optional<float> {
    if (!wipe || !isAtOrBelow(cell.node, wipe->node)) return std::nullopt;
    const float front = wipe->rectDev[0] + wipe->rectDev[2] * v;
    // The front is in device pixels, hence the scale. A pill centred on it gets t = 0.5, one 13
    // units to its right 1 and one 13 units to its left 0, so the wipe is a soft band 26 units
    // wide.
    const float t = (float(cell.rect.center().x()) * s - front) / (26 * s) + 0.5f;
    return smooth01(t);
  };
  const auto emitPill = [&](const TMCell& cell, const QRectF& pill, const std::string& text, const std::string& sub,
                        int tag, bool dim, float alpha) {
    VizLabel l;
    l.id = labelId(*cell.node, tag);
    l.pos = pill.center();
    l.text = text;
    l.sub = sub;
    l.dim = dim;
    l.alpha = alpha;
    l.bordered = false;
    l.leaderOpacity = 0.22f;
    l.leaderWidth = 1.0;
    l.opaque = false;
    l.dimMultiplier = 0.62f;
    l.node = cell.node;
    out.push_back(std::move(l));
  };
  const VizNodePtr fired = fire_ ? fire_->node : nullptr;
  const VizNodePtr returning = ret_ ? ret_->node : nullptr;

  std::vector<const TMCell*> base;
  // The fired tile gets no pill, nor does the returning one, which prepareFrame() leaves out of
  // the base tiles as well.
  for (const TMCell& c : cur_)
    if (c.rect.width() > 64 && c.rect.height() > 24 && c.node != fired && c.node != returning) base.push_back(&c);
  for (const TMCell* cell : rankedForLabels(std::move(base))) {
    // A tile whose sheet is opening fades its pill and, once the sheet is
    // clearly there, leaves its room to the sheet's pills.
    const auto found = cover.find(cell->node.get());
    const std::optional<float> c = found == cover.end() ? std::nullopt : std::optional<float>(found->second);
    // At a cover of 0.07 the pill keeps 0.8 of its strength, and at 0.35 it is gone. From 0.15 on
    // it is still drawn but no longer holds its room.
    const float fade = c ? 1 - std::min(1.f, *c / 0.35f) : 1;
    const bool reserves = !c || *c < 0.15f;
    const std::optional<float> factor = wipeFactor(*cell);
    const float alpha = factor ? *factor * fade : fade;
    // Skipped before placement, so a pill too faint to see takes no room from later ones.
    if (!(alpha > 0.02f)) continue;
    const std::string text = displayName(*cell->node);
    // The size line makes the pill taller, so lower tiles go without it and have a better chance
    // of fitting their name.
    const std::string sub = cell->rect.height() > 40 ? RankedRows::formatBytes(cell->node->bytes) : std::string();
    const std::optional<QRectF> pill = place(cell->rect, text, sub, bounds, occupied);
    if (!pill) continue;
    if (reserves) occupied.push_back(pill->adjusted(1, 1, -1, -1));
    emitPill(*cell, *pill, text, sub, 0, cell->node->isFile, alpha);
  }

  for (const auto* list : {&chain_, &ghost_}) {
    for (const TMSheetPtr& sheet : *list) {
      const float o = smooth01(sheet->op);
      if (!(o > 0.02f)) continue;
      std::vector<const TMCell*> cells;
      for (const TMCell& c : sheet->cells)
        if (c.rect.width() > 48 && c.rect.height() > 20 && c.node != fired) cells.push_back(&c);
      for (const TMCell* cell : rankedForLabels(std::move(cells))) {
        const std::optional<float> factor = wipeFactor(*cell);
        const float alpha = factor ? o * *factor : o;
        // The sheet's own opacity was tested above, so this matters only for cells the wipe has
        // dimmed.
        if (factor && !(alpha > 0.02f)) continue;
        const std::string text = displayName(*cell->node);
        const std::string sub =
            cell->rect.height() > 34 ? RankedRows::formatBytes(cell->node->bytes) : std::string();
        const std::optional<QRectF> pill = place(cell->rect, text, sub, bounds, occupied);
        if (!pill) continue;
        occupied.push_back(pill->adjusted(1, 1, -1, -1));
        // Tag 2 keeps this id apart from the one the same node has as a base tile.
        emitPill(*cell, *pill, text, sub, 2, true, alpha);
      }
    }
  }
  return out;
}

}  // namespace tw
