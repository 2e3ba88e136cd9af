// What lies under a point, what the pointer hovers, and the name pills.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/Services/VizLabelPlacement.hpp"
#include "App/Tree/VizModel.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"
#include "TarnwickCore/Present/VisualizationSemantics.hpp"

namespace tw {
namespace {

// Maps points to cells and cells to name pills. Hit tests work in device pixels, so pick and hover
// scale their input by dpr, then cellAtPt undoes the spin and searches the laid-out cells in polar
// form. hover also records pointer speed and the latest stroke, which the frame step consumes.
// labels gathers the cells with room for a pill, resolves overlaps, names the parent of
// collections where needed and caches the result until its stamp changes.
constexpr float kTurn = 6.283185f;

bool isCollectionKind(const std::optional<VizSyntheticKind>& k) {
  return k && (*k == VizSyntheticKind::looseFiles || *k == VizSyntheticKind::remainingFiles ||
               *k == VizSyntheticKind::smallerFolders);
}

std::string kindName(VizSyntheticKind k) {
  switch (k) {
    case VizSyntheticKind::looseFiles: return std::string(VisualizationSemantics::looseFilesName);
    case VizSyntheticKind::remainingFiles: return std::string(VisualizationSemantics::remainingFilesName);
    case VizSyntheticKind::smallerFolders: return std::string(VisualizationSemantics::smallerFoldersName);
    case VizSyntheticKind::unlistedSpace: return "Unlisted space";
    case VizSyntheticKind::hiddenSpace: return "System Data";
  }
  return {};
}

std::string cellText(const VizNode& node) {
  return vizCondensedName(node.syntheticKind ? kindName(*node.syntheticKind) : node.name);
}

std::string cellSub(const VizNode& node) {
  const std::string size = RankedRows::formatBytes(node.bytes);
  if (const auto summary = VizModel::collectionSummary(node))
    return std::to_string(summary->count) + " " + summary->noun + " · " + size;
  return size;
}

// Thickness and arc of a cell in points.
struct CellRoom {
  float thickness = 0;
  float arc = 0;
};

// Converts device pixels to points, with the arc measured at mid radius. For radii 100 to 140,
// half a radian and dpr 2, the thickness is 20 and the arc 30.
CellRoom roomOf(const SandCell& c, float dpr) {
  CellRoom r;
  r.thickness = c.ro - c.ri;
  if (dpr > 1) r.thickness /= dpr;
  r.arc = (c.ri + c.ro) / 2 * (c.a1 - c.a0) / std::max(1.f, dpr);
  return r;
}

// The pill may be wider than the arc: one 100 points wide needs an arc of 65. Short names still
// need 58, and the ring must be 12 thick.
bool fits(const CellRoom& room, const std::string& text, const std::string& sub) {
  const double needed = 2 * vizLabelHalfSize(text, sub).width() * 0.65;
  return room.thickness >= 12 && double(room.arc) >= std::max(58.0, needed);
}

}  // namespace

int64_t sandLabelId(const VizNode& node) {
  // Node ids are unique for the process; the role (0, the cell's own pill)
  // is mixed in so other pills of the same node can get their own ids.
  uint64_t z = uint64_t(node.id) * 2 + 0;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  // The last shift clears the top bit, so an id is never negative. It depends on the node id alone
  // and so stays the same across rebuilds.
  return int64_t((z ^ (z >> 31)) >> 1);
}

std::optional<SandCell> SandburstRenderer::cellAtPt(float x, float y) const {
  if (!laid_) return std::nullopt;
  const float dx = x - m_.Cx, dy = y - m_.Cy;
  const float r = std::sqrt(dx * dx + dy * dy);
  if (r < m_.R0 || r > m_.ROUT) return std::nullopt;
  // Bring the angle into [A0, A0 + one turn) from either side, so points
  // before the start angle (or a spin past a full turn) are found too.
  float theta = std::atan2(dy, dx) - spin_;
  while (theta < laid_->A0) theta += kTurn;
  while (theta >= laid_->A0 + kTurn) theta -= kTurn;
  // The layout may cover less than a full turn; the remaining gap holds no cell.
  if (theta > laid_->A0 + laid_->SPAN) return std::nullopt;
  // Inner and start edges belong to the cell, outer and end edges don't, so a point on a shared
  // border finds only one of the neighbours.
  for (const SandCell& c : laid_->cells)
    if (c.ri <= r && r < c.ro && c.a0 <= theta && theta < c.a1) return c;
  return std::nullopt;
}

std::optional<VizPick> SandburstRenderer::pick(QPointF at) {
  if (!laid_) return std::nullopt;
  const float x = float(at.x()) * m_.dpr, y = float(at.y()) * m_.dpr;
  const float dx = x - m_.Cx, dy = y - m_.Cy;
  // The centre disc stands for the parent folder, and the true flag tells it from a cell. At a
  // root without a parent it picks nothing.
  if (std::sqrt(dx * dx + dy * dy) < m_.R0) {
    VizNodePtr parent = curRoot_ ? curRoot_->parent() : nullptr;
    if (!parent) return std::nullopt;
    return VizPick{std::move(parent), true};
  }
  if (auto cell = cellAtPt(x, y)) return VizPick{cell->node, false};
  return std::nullopt;
}

void SandburstRenderer::hover(std::optional<QPointF> at) {
  if (!at) {
    hovered_.reset();
    // Far below kPointerAway, so the frame step sees the pointer as gone. lastMoveT_ is kept,
    // which lets the effect fade out by its own timing.
    mX_ = mY_ = -1000000;
    pvX_ = pvY_ = 0;
    segNew_ = false;
    segLen_ = 0;
    return;
  }
  const float px = float(at->x()) * m_.dpr, py = float(at->y()) * m_.dpr;
  if (lastMoveT_ >= 0) {
    // now_ changes only in update, so two moves within one frame have no time between them. The
    // floor avoids dividing by zero: 4 px then counts as 500 px/s.
    const float dt = std::max(now_ - lastMoveT_, 0.008f);
    const float ddx = px - lastPx_, ddy = py - lastPy_;
    const float len = std::hypot(ddx, ddy);
    const float speed = len / dt / m_.dpr;
    // Full strength from 1400 points per second. Taking the maximum keeps a peak until update
    // decays it.
    mvT_ = std::max(mvT_, std::min(speed / 1400, 1.f));
    pvX_ += (ddx / dt - pvX_) * 0.55f;
    pvY_ += (ddy / dt - pvY_) * 0.55f;
    // Shorter moves give no reliable direction, and a length of zero would divide by zero. A later
    // move in the same frame replaces the stroke, so update sees just the newest.
    if (len > 0.5f) {
      segX0_ = lastPx_;
      segY0_ = lastPy_;
      segX1_ = px;
      segY1_ = py;
      segDx_ = ddx / len;
      segDy_ = ddy / len;
      segLen_ = len;
      segSp_ = speed;
      segNew_ = true;
    }
  }
  lastPx_ = px;
  lastPy_ = py;
  lastMoveT_ = now_;
  mX_ = px;
  mY_ = py;
  const auto cell = cellAtPt(px, py);
  hovered_ = cell ? cell->node : nullptr;
}

VizNodePtr SandburstRenderer::hoverNode() { return hovered_; }

// Held weakly: readers must lock it and treat an expired node as no hover.
void SandburstRenderer::setLedgerHover(VizNodePtr node) { ledgerHovered_ = node; }

// Climbs from the node towards the current root and returns the first ancestor that is drawn. At
// each level a virtual cell that lists the node among its children counts as drawing it. Reaching
// the root gives null, as the root has no cell to highlight.
VizNodePtr SandburstRenderer::visibleHoverOwner(const VizNodePtr& node) const {
  if (!laid_ || !node) return nullptr;
  for (VizNodePtr n = node; n; n = n->parent()) {
    if (n == curRoot_) return nullptr;
    if (cellIndex_.count(n->id)) return n;
    for (const SandCell& c : laid_->cells) {
      if (!c.node->isVirtual) continue;
      const VizNodes& kids = c.node->children();
      if (std::find(kids.begin(), kids.end(), n) != kids.end()) return c.node;
    }
  }
  return nullptr;
}

// The cell must hold this very node, not just its id. The band is one pixel wider on both radii;
// without a match both angles lie far outside any turn, so nothing lights up.
std::array<float, 4> SandburstRenderer::hovParams(const VizNodePtr& node) const {
  if (node && laid_) {
    const auto it = cellIndex_.find(node->id);
    if (it != cellIndex_.end() && laid_->cells[it->second].node == node) {
      const SandCell& c = laid_->cells[it->second];
      return {c.a0, c.a1, c.ri - 1, c.ro + 1};
    }
  }
  return {9.0e9f, 9.0e9f, 0, 1};
}

std::vector<VizLabel> SandburstRenderer::labels() {
  if (!laid_) return {};
  VizNodePtr owner = visibleHoverOwner(ledgerHovered_.lock());
  if (!owner) owner = hovered_;
  const QRectF square = stage_ ? stage_->square : QRectF();
  const int64_t ownerId = owner ? owner->id : -1;
  // Spin is rounded to steps of 1/512 radian, so a tiny change reuses the cached pills: 0.01 gives
  // step 5.
  const int64_t spinStep = sandRound(double(spin_) * 512);
  if (labelsStamp_.buildStamp == buildStamp_ && vizSameRect(labelsStamp_.square, square) &&
      labelsStamp_.ownerId == ownerId && labelsStamp_.spinStep == spinStep)
    return labelsCache_;

  // Points into laid_->cells, so nothing may rebuild the layout while candidates is in use.
  struct Candidate {
    const SandCell* cell;
    std::string text, sub;
  };
  std::vector<Candidate> candidates;
  for (const SandCell& c : laid_->cells) {
    std::string text = cellText(*c.node), sub = cellSub(*c.node);
    if (fits(roomOf(c, m_.dpr), text, sub)) candidates.push_back({&c, std::move(text), std::move(sub)});
  }
  // Inner rings first, then larger sizes; ties keep the layout's order, so pills don't swap
  // between calls.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.cell->d != b.cell->d) return a.cell->d < b.cell->d;
    return a.cell->node->bytes > b.cell->node->bytes;
  });
  // The hovered cell gets a pill even if it has no room for one, and goes first. Its earlier entry
  // is erased so that it isn't listed twice.
  if (owner) {
    const auto own = std::find_if(laid_->cells.begin(), laid_->cells.end(),
                                  [&](const SandCell& c) { return c.node == owner; });
    if (own != laid_->cells.end()) {
      std::erase_if(candidates, [&](const Candidate& k) { return k.cell->node == owner; });
      candidates.insert(candidates.begin(), {&*own, cellText(*own->node), cellSub(*own->node)});
    }
  }

  std::vector<VizLabel> built;
  built.reserve(candidates.size());
  for (const Candidate& k : candidates) {
    const SandCell& c = *k.cell;
    // Spin is added here because cell angles are stored without it; cellAtPt subtracts it for the
    // same reason.
    const float mid = (c.ri + c.ro) / 2, phi = (c.a0 + c.a1) / 2 + spin_;
    VizLabel l;
    l.id = sandLabelId(*c.node);
    l.pos = QPointF(double((m_.Cx + mid * std::cos(phi)) / m_.dpr), double((m_.Cy + mid * std::sin(phi)) / m_.dpr));
    l.text = k.text;
    l.sub = k.sub;
    l.dim = c.d >= 3;
    l.alpha = 1;
    l.bordered = false;
    l.leaderOpacity = 0.45f;
    l.leaderWidth = 1.25;
    l.opaque = false;
    l.dimMultiplier = 0.75f;
    l.node = c.node;
    built.push_back(std::move(l));
  }

  std::vector<VizLabel> result;
  if (!stage_) {
    result = std::move(built);
  } else {
    // Leaves 4 points free at the sides and bottom and 46 at the top.
    const QRectF bounds(square.left() + 4, square.top() + 46, square.width() - 8, square.height() - 50);
    const double cx = double(m_.Cx / m_.dpr), cy = double(m_.Cy / m_.dpr);
    // Keeps pills off a 256 by 112 point box around the centre.
    const std::vector<QRectF> obstacles{QRectF(cx - 128, cy - 56, 256, 112)};
    std::vector<VizLabel> placed = vizResolveLabelOverlaps(std::move(built), bounds, obstacles);

    // The retitling depends on which pills survived the first pass, so it can't happen before it.
    std::unordered_set<int64_t> ids;
    for (const VizLabel& l : placed) ids.insert(l.id);
    std::vector<VizLabel> retitled;
    retitled.reserve(placed.size());
    for (VizLabel& l : placed) {
      const auto cell = std::find_if(laid_->cells.begin(), laid_->cells.end(),
                                     [&](const SandCell& c) { return sandLabelId(*c.node) == l.id; });
      const VizNodePtr parent = cell != laid_->cells.end() ? cell->node->parent() : nullptr;
      if (cell == laid_->cells.end() || !isCollectionKind(cell->node->syntheticKind) || !parent ||
          ids.count(sandLabelId(*parent))) {
        retitled.push_back(std::move(l));
        continue;
      }
      // The collection's folder has no pill of its own: say whose it is.
      std::string text = vizCondensedName(parent->name) + " — " + kindName(*cell->node->syntheticKind);
      // A longer title that doesn't fit drops the pill altogether, since the short one wouldn't
      // say which folder it belongs to.
      if (!fits(roomOf(*cell, m_.dpr), text, l.sub)) continue;
      l.text = std::move(text);
      retitled.push_back(std::move(l));
    }
    // The new titles are wider and may collide again, hence a second pass.
    result = vizResolveLabelOverlaps(std::move(retitled), bounds, obstacles);
  }
  // Stamp and cache are stored together; a new input to the pills needs a field in the stamp, or
  // stale ones are returned.
  labelsStamp_ = {buildStamp_, square, ownerId, spinStep};
  labelsCache_ = result;
  return result;
}

}  // namespace tw
