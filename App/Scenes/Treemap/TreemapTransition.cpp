/*
 * Computes where each treemap tile starts and ends during a change of level, and where it stands
 * in between. A union record is built once from the old and new layouts, the raw progress is
 * eased, and the live tiles are read off at that eased value. Settling then turns the union into a
 * resting layout whose start equals its end, so it gives the same rectangles at whatever progress
 * is asked for.
 */
#include "App/Scenes/Treemap/TreemapTransition.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tw {

QRectF treemapMapRect(const QRectF& r, const QRectF& from, const QRectF& to) {
  const double kx = to.width() / std::max(0.0001, from.width());
  const double ky = to.height() / std::max(0.0001, from.height());
  return QRectF(to.x() + (r.x() - from.x()) * kx, to.y() + (r.y() - from.y()) * ky, r.width() * kx,
                r.height() * ky);
}

std::vector<TMUnion> treemapBuildUnion(const std::vector<TMCell>& oldCells, const std::vector<TMCell>& newCells,
                                       const std::optional<QRectF>& zoom, bool down, const QRectF& plot) {
  // New tiles start at their place mapped from A to B, and old ones end at theirs mapped from B to
  // A. Drilling from a 100 by 100 plot at the origin into a 50 by 50 cell at (20, 20), a new tile
  // at (10, 10) sized 20 starts at (25, 25) sized 10.
  const QRectF A = down ? plot : zoom.value_or(QRectF());
  const QRectF B = down ? zoom.value_or(QRectF()) : plot;
  std::unordered_map<const VizNode*, const TMCell*> oldOf, newOf;
  oldOf.reserve(oldCells.size());
  newOf.reserve(newCells.size());
  for (const TMCell& c : oldCells) oldOf[c.node.get()] = &c;
  for (const TMCell& c : newCells) newOf[c.node.get()] = &c;

  std::vector<TMUnion> out;
  out.reserve(oldCells.size() + newCells.size());
  std::unordered_set<const VizNode*> seen;
  seen.reserve(oldCells.size() + newCells.size());
  const auto take = [&](const TMCell& met) {
    // A node in both layouts is met twice but gets one record. Since it was met in at least one
    // list, o and n are never both null below.
    if (!seen.insert(met.node.get()).second) return;
    const auto fo = oldOf.find(met.node.get());
    const auto fn = newOf.find(met.node.get());
    const TMCell* o = fo == oldOf.end() ? nullptr : fo->second;
    const TMCell* n = fn == newOf.end() ? nullptr : fn->second;
    TMUnion u;
    u.node = met.node;
    if (o) {
      u.f = o->rect;
      u.fAl = 1;
    } else {
      u.fAl = 0;
      u.f = zoom ? treemapMapRect(n->rect, A, B) : n->rect;
    }
    if (n) {
      u.t = n->rect;
      u.tAl = 1;
    } else {
      u.tAl = 0;
      u.t = zoom ? treemapMapRect(o->rect, B, A) : o->rect;
    }
    u.fStyle = o ? o->style : n->style;
    u.tStyle = n ? n->style : o->style;
    out.push_back(std::move(u));
  };
  for (const TMCell& c : oldCells) take(c);
  for (const TMCell& c : newCells) take(c);
  return out;
}

float treemapEasedTrans(float x, bool fast) {
  if (fast) {
    if (x < 0) return 0;
    const float c = std::min(x, 1.f);
    const float r = 1 - c;
    return 1 - r * r * r;
  }
  // Unlike the fast branch this one does not clamp, so x should lie in 0 to 1. A quarter of the
  // way gives 0.0625, where the fast curve already gives about 0.58.
  if (x < 0.5f) return 4 * x * x * x;
  const float r = 2 - 2 * x;
  return 1 - r * r * r / 2;
}

void treemapSettle(std::vector<TMUnion>& uni) {
  std::erase_if(uni, [](const TMUnion& u) { return !(u.tAl > 0); });
  for (TMUnion& u : uni) {
    u.f = u.t;
    u.fAl = 1;
    u.tAl = 1;
    u.fStyle = u.tStyle;
  }
}

std::vector<TMCell> treemapLiveCells(const std::vector<TMUnion>& uni, double e) {
  std::vector<TMCell> out;
  out.reserve(uni.size());
  for (const TMUnion& u : uni) {
    // Built unions hold only 0 or 1 here, so the threshold simply separates staying tiles from
    // vanishing ones.
    if (!(u.tAl > 0.5f)) continue;
    const QRectF r(u.f.x() + (u.t.x() - u.f.x()) * e, u.f.y() + (u.t.y() - u.f.y()) * e,
                   u.f.width() + (u.t.width() - u.f.width()) * e, u.f.height() + (u.t.height() - u.f.height()) * e);
    out.push_back({u.node, r, u.tStyle});
  }
  return out;
}

}  // namespace tw
