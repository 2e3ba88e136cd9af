#include "App/Scenes/Sandburst/SandGrains.hpp"

#include <algorithm>
#include <cmath>

#include "App/Scenes/Mulberry32.hpp"
#include "TarnwickCore/Present/RingLayout.hpp"

namespace tw {
namespace {

// Mixes `c` towards `accent`, strongest within 5 points of an edge; `gap`
// is the grain's distance from that edge.
VizRGB leanTowards(VizRGB c, VizRGB accent, float gap, float d, float dpr, float strength) {
  const float k = std::clamp(1 - (std::max(gap, 0.f) + 1.5f * d) / std::max(1.f, 5 * dpr), 0.f, 1.f);
  const float w = strength * k * k * (3 - 2 * k);
  return {c.r + (accent.r - c.r) * w, c.g + (accent.g - c.g) * w, c.b + (accent.b - c.b) * w};
}

void setQuad(float (&q)[4], float a, float b, float c, float d) {
  q[0] = a;
  q[1] = b;
  q[2] = c;
  q[3] = d;
}

void setColor(float (&q)[4], VizRGB c) { setQuad(q, c.r, c.g, c.b, 1); }

void setExtra(float (&q)[4], const GrainHome& h) { setQuad(q, h.safe, h.delay, h.phase, 0); }

}  // namespace

GrainStore sandPlanGrains(std::vector<SandCell> cells, const SandGrainPlanInputs& in) {
  GrainStore store;
  int64_t total = 0;
  std::vector<float> diameters;
  diameters.reserve(cells.size());
  for (auto& cell : cells) {
    cell.area = sandCellArea(cell);
    const SandCellGrain g = sandCellGrain(cell, in.sRef, in.dpr, in.grainK);
    cell.nA = g.count;
    diameters.push_back(g.diameter);
    total += g.count;
  }
  const int64_t cap = std::min<int64_t>(
      sandRound(double(in.budget) * 1.35 / double(std::max(in.grainK * in.grainK, 0.01f))), 600000);
  const double scale = total > cap ? double(cap) / double(total) : 1.0;
  const auto grainsOf = [scale](const SandCell& cell) {
    return scale < 1 ? std::max<int64_t>(3, sandRound(double(cell.nA) * scale)) : cell.nA;
  };
  size_t planned = 0;
  for (const SandCell& cell : cells) planned += size_t(grainsOf(cell));
  store.homes.reserve(planned);

  for (size_t ci = 0; ci < cells.size(); ++ci) {
    const SandCell& cell = cells[ci];
    const int64_t n = grainsOf(cell);
    const float d = diameters[ci];
    // A detached cell (one handed to another thread) carries the share itself.
    const float reclaim = std::clamp(cell.node ? cell.node->reclaimable : cell.reclaim, 0.f, 1.f);
    const PolarCellFootprintInsets fp = PolarCellFootprint::insets(cell.ri, cell.ro, 2.1 * double(d), 0.5);
    const float span = cell.a1 - cell.a0;
    const float angInset = std::min(float(fp.angularInset), 0.48f * span);
    const float rangeStart = cell.a0 + angInset;
    const float rangeWidth = std::max(span - 2 * angInset, 0.0001f);
    const float rMin = float(fp.minimumCenterRadius);
    const float rMax = float(fp.maximumCenterRadius);

    Mulberry32 rng(uint32_t(uint64_t(cell.id) * 7u + 13u));
    const size_t lo = store.homes.size();
    for (int64_t k = 0; k < n; ++k) {
      (void)rng.next();
      const float u2 = rng.next(), u3 = rng.next(), u4 = rng.next(), u5 = rng.next(), u6 = rng.next();
      GrainHome h;
      h.a = rangeStart + u2 * rangeWidth;
      h.r = rMin < rMax ? std::clamp(std::sqrt(u3 * (cell.ro * cell.ro - cell.ri * cell.ri) + cell.ri * cell.ri),
                                     rMin, rMax)
                        : (cell.ri + cell.ro) / 2;
      h.delay = u4;
      h.phase = u5;
      h.safe = u6 < reclaim ? 1.f : 0.f;
      h.sz = d;
      VizRGB c = cell.style.fill;
      if (cell.style.ancestryAccent)
        c = leanTowards(c, *cell.style.ancestryAccent, h.r - cell.ri, d, in.dpr, 0.72f);
      if (cell.style.contentAccent) c = leanTowards(c, *cell.style.contentAccent, cell.ro - h.r, d, in.dpr, 0.82f);
      h.col = c;
      store.homes.push_back(h);
    }
    store.cellOf[cell.id] = {lo, store.homes.size()};
  }
  return store;
}

size_t sandGrainMorphLeavingRoom(const SandGrainMorph& m) {
  size_t room = 0;
  if (!m.store || !m.prevG) return room;
  for (const auto& [id, range] : m.prevG->cellOf) {
    const auto now = m.store->cellOf.find(id);
    const size_t kept = now == m.store->cellOf.end() ? 0 : now->second.second - now->second.first;
    room += range.second - range.first - std::min(kept, range.second - range.first);
  }
  return room;
}

SandGrainMorphCounts sandWriteGrainMorph(const SandGrainMorph& m, SandGrainPacked* arriving,
                                         size_t arrivingCapacity, SandGrainPacked* leaving, size_t leavingCapacity) {
  SandGrainMorphCounts counts;
  if (!m.layout || !m.store || !arriving) return counts;
  const auto anchorColor = [&](VizRGB own) { return m.anchorColor.value_or(own); };

  size_t w = 0;
  for (const SandCell& cell : m.layout->cells) {
    const auto range = m.store->cellOf.find(cell.id);
    if (range == m.store->cellOf.end()) continue;
    std::optional<std::pair<size_t, size_t>> prev;
    if (m.prevG) {
      const auto p = m.prevG->cellOf.find(cell.id);
      if (p != m.prevG->cellOf.end()) prev = p->second;
    }
    for (size_t i = range->second.first; i < range->second.second && w < arrivingCapacity; ++i, ++w) {
      const size_t k = i - range->second.first;
      const GrainHome& h = m.store->homes[i];
      SandGrainVertex v;
      setQuad(v.endPose, h.a, h.r, h.sz, 1);
      setColor(v.endCol, h.col);
      setExtra(v.extra, h);
      if (!m.prevG) {
        std::copy(std::begin(v.endPose), std::end(v.endPose), v.startPose);
        std::copy(std::begin(v.endCol), std::end(v.endCol), v.startCol);
      } else if (prev && k < prev->second - prev->first) {
        const GrainHome& partner = m.prevG->homes[prev->first + k];
        setQuad(v.startPose, partner.a, partner.r, partner.sz, 1);
        setColor(v.startCol, partner.col);
      } else if (m.recal) {
        setQuad(v.startPose, h.a, h.r, 0, 0);
        setColor(v.startCol, h.col);
      } else if (m.goingDown) {
        setQuad(v.startPose, h.a, h.r, 0, 0);
        setColor(v.startCol, anchorColor(h.col));
      } else {
        setQuad(v.startPose, m.anchorAngle + (h.a - m.anchorAngle) * 2.3f, m.R0 + (h.r - m.R0) * 3.4f, h.sz, 0);
        setColor(v.startCol, anchorColor(h.col));
      }
      sandPackGrains(&v, 1, &arriving[w]);
    }
  }
  counts.live = w;

  size_t left = 0;
  if (m.prevG && leaving) {
    for (const auto& [id, range] : m.prevG->cellOf) {
      const auto now = m.store->cellOf.find(id);
      const size_t m0 = now == m.store->cellOf.end() ? 0 : now->second.second - now->second.first;
      for (size_t i = range.first + m0; i < range.second && left < leavingCapacity; ++i) {
        const GrainHome& g = m.prevG->homes[i];
        if (m.fxDrop && g.a >= (*m.fxDrop)[0] && g.a <= (*m.fxDrop)[1] && g.r >= (*m.fxDrop)[2]) continue;
        SandGrainVertex v;
        setQuad(v.startPose, g.a, g.r, g.sz, 1);
        setColor(v.startCol, g.col);
        setExtra(v.extra, g);
        if (m.recal) {
          setQuad(v.endPose, g.a, g.r, 0, 0);
          setColor(v.endCol, g.col);
        } else if (m.goingDown) {
          setQuad(v.endPose, m.anchorAngle + (g.a - m.anchorAngle) * 2.3f, m.R0 + (g.r - m.R0) * 3.4f, g.sz, 0);
          setColor(v.endCol, anchorColor(g.col));
        } else {
          setQuad(v.endPose, m.anchorAngle + (g.a - m.anchorAngle) / 2.3f, m.R0 + (g.r - m.R0) / 3.4f, 0.6f * g.sz,
                  0);
          setColor(v.endCol, anchorColor(g.col));
        }
        sandPackGrains(&v, 1, &leaving[left++]);
      }
    }
  }
  counts.total = w + left;
  return counts;
}

}  // namespace tw
