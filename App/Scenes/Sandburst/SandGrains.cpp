/*
 * Plans how many grains each cell gets, regenerates any grain on demand from a random stream
 * seeded by the cell's id, and packs start and end poses for the change from one layout to the
 * next. sandPlanGrains stores only a plan per cell, with contiguous index ranges in rising order,
 * which the binary searches of GrainStore rely on. GrainCursor then walks a plan's grains in
 * sequence. sandWriteGrainMorph pairs the old and new grains of the same cell id by their position
 * in that sequence, so both layouts must draw from the stream in the same way.
 */
#include "App/Scenes/Sandburst/SandGrains.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "App/Scenes/Mulberry32.hpp"
#include "TarnwickCore/Present/RingLayout.hpp"

namespace tw {
namespace {

// Mixes `c` towards `accent`, strongest within 5 points of an edge; `gap`
// is the grain's distance from that edge.
VizRGB leanTowards(VizRGB c, VizRGB accent, float gap, float d, float dpr, float strength) {
  // Half the strength is reached where k is 0.5, for example gap = 2, d = 2 and dpr = 2; from gap
  // = 7 on the colour stays unchanged.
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

// Keeps a pointer to the plan, so the plan must outlive the cursor and stay in place. Seeding by
// id alone gives a cell the same random sequence in each layout.
GrainCursor::GrainCursor(const GrainCellPlan& plan) noexcept
    : plan_(&plan), rng_(uint32_t(uint64_t(plan.id) * 7u + 13u)) {}

GrainHome GrainCursor::next() noexcept {
  const GrainCellPlan& p = *plan_;
  (void)rng_.next();
  // Together with the discarded draw above, a grain takes six draws, the number skip() multiplies
  // by. Adding, removing or reordering draws changes the grains, and a new number must be matched
  // there.
  const float u2 = rng_.next(), u3 = rng_.next(), u4 = rng_.next(), u5 = rng_.next(), u6 = rng_.next();
  GrainHome h;
  h.a = p.angleStart + u2 * p.angleWidth;
  // The square root spreads grains evenly over the area rather than the radius: ri = 0, ro = 10
  // and u3 = 0.25 give r = 5, the circle holding a quarter of the area. A cell too thin for the
  // insets puts its grains on the middle radius.
  h.r = p.rMin < p.rMax ? std::clamp(std::sqrt(u3 * (p.ro * p.ro - p.ri * p.ri) + p.ri * p.ri), p.rMin, p.rMax)
                        : (p.ri + p.ro) / 2;
  h.delay = u4;
  h.phase = u5;
  h.safe = u6 < p.reclaim ? 1.f : 0.f;
  h.sz = p.d;
  VizRGB c = p.style.fill;
  // The content accent is mixed into the result of the ancestry accent, so in a thin cell where
  // both reach a grain, the content accent weighs more.
  if (p.style.ancestryAccent) c = leanTowards(c, *p.style.ancestryAccent, h.r - p.ri, p.d, p.dpr, 0.72f);
  if (p.style.contentAccent) c = leanTowards(c, *p.style.contentAccent, p.ro - h.r, p.d, p.dpr, 0.82f);
  h.col = c;
  return h;
}

void GrainCursor::skip(size_t count) noexcept {
  // A draw only adds a constant to the state (the mix does not feed back),
  // so skipping six draws a grain is one multiply, wrapping as the adds do.
  rng_.state += uint32_t(uint64_t(count) * 6u) * 0x6D2B79F5u;
}

// Finds a plan only by the exact start of its range; an index inside a range gives null.
const GrainCellPlan* GrainStore::planAt(size_t lo) const {
  const auto at = std::lower_bound(cells.begin(), cells.end(), lo,
                                   [](const GrainCellPlan& plan, size_t start) { return plan.lo < start; });
  return at != cells.end() && at->lo == lo ? &*at : nullptr;
}

GrainCursor GrainStore::cursorAt(size_t lo) const {
  // Static because the returned cursor points at it after this call has ended.
  static const GrainCellPlan none;
  const GrainCellPlan* plan = planAt(lo);
  return GrainCursor(plan ? *plan : none);
}

GrainHome GrainStore::home(size_t i) const {
  // Finds the last plan starting at or before i. With starts 0, 10, 10 and 25, i = 10 steps back
  // from 25 to the second 10, passing over the empty cell.
  auto at = std::upper_bound(cells.begin(), cells.end(), i,
                             [](size_t index, const GrainCellPlan& plan) { return index < plan.lo; });
  if (at == cells.begin() || i >= total) return {};
  --at;
  GrainCursor cursor(*at);
  cursor.skip(i - at->lo);
  return cursor.next();
}

std::vector<GrainHome> GrainStore::homes() const {
  std::vector<GrainHome> all;
  all.reserve(total);
  for (const GrainCellPlan& plan : cells) {
    GrainCursor cursor(plan);
    for (size_t i = plan.lo; i < plan.hi; ++i) all.push_back(cursor.next());
  }
  return all;
}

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
  // The cap grows as grains get smaller: a budget of 100000 gives 135000 at `grainK` 1 and 540000
  // at 0.5. The floor of 0.01 keeps the divisor above 0.
  const int64_t cap = std::min<int64_t>(
      sandRound(double(in.budget) * 1.35 / double(std::max(in.grainK * in.grainK, 0.01f))), 600000);
  const double scale = total > cap ? double(cap) / double(total) : 1.0;
  const auto grainsOf = [scale](const SandCell& cell) {
    // The minimum of 3 keeps small cells from vanishing, but can lift the sum above the cap: at
    // scale 0.5 a cell of 40 gets 20, a cell of 4 gets 3.
    return scale < 1 ? std::max<int64_t>(3, sandRound(double(cell.nA) * scale)) : cell.nA;
  };
  store.cells.reserve(cells.size());

  for (size_t ci = 0; ci < cells.size(); ++ci) {
    const SandCell& cell = cells[ci];
    const int64_t n = grainsOf(cell);
    const float d = diameters[ci];
    const PolarCellFootprintInsets fp = PolarCellFootprint::insets(cell.ri, cell.ro, 2.1 * double(d), 0.5);
    const float span = cell.a1 - cell.a0;
    // Limiting the inset to 48 % of the span on each side leaves at least 4 % of a narrow cell to
    // place grains in.
    const float angInset = std::min(float(fp.angularInset), 0.48f * span);
    GrainCellPlan plan;
    plan.id = cell.id;
    plan.lo = store.total;
    plan.hi = plan.lo + size_t(std::max<int64_t>(n, 0));
    plan.d = d;
    // A detached cell (one handed to another thread) carries the share itself.
    plan.reclaim = std::clamp(cell.node ? cell.node->reclaimable : cell.reclaim, 0.f, 1.f);
    plan.angleStart = cell.a0 + angInset;
    plan.angleWidth = std::max(span - 2 * angInset, 0.0001f);
    plan.rMin = float(fp.minimumCenterRadius);
    plan.rMax = float(fp.maximumCenterRadius);
    plan.ri = cell.ri;
    plan.ro = cell.ro;
    plan.dpr = in.dpr;
    plan.style = cell.style;
    store.cellOf[cell.id] = {plan.lo, plan.hi};
    store.total = plan.hi;
    store.cells.push_back(std::move(plan));
  }
  return store;
}

// Adds up the old grains that have no partner in the new store: a cell going from 100 grains to 60
// needs room for 40. This is an upper bound, since `fxDrop` may leave some out.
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

// Without a layout, a store or an arriving buffer nothing is written, not even leaving grains. A
// full buffer cuts the output short, and the counts tell what was really written.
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
    std::optional<GrainCursor> partners;
    if (m.prevG) {
      const auto p = m.prevG->cellOf.find(cell.id);
      if (p != m.prevG->cellOf.end()) {
        prev = p->second;
        partners = m.prevG->cursorAt(p->second.first);
      }
    }
    GrainCursor grains = m.store->cursorAt(range->second.first);
    for (size_t i = range->second.first; i < range->second.second && w < arrivingCapacity; ++i, ++w) {
      const size_t k = i - range->second.first;
      const GrainHome h = grains.next();
      SandGrainVertex v;
      setQuad(v.endPose, h.a, h.r, h.sz, 1);
      setColor(v.endCol, h.col);
      setExtra(v.extra, h);
      // With no earlier layout, start equals end and the grains simply stand in place.
      if (!m.prevG) {
        std::copy(std::begin(v.endPose), std::end(v.endPose), v.startPose);
        std::copy(std::begin(v.endCol), std::end(v.endCol), v.startCol);
      } else if (prev && k < prev->second - prev->first) {
        const GrainHome partner = partners->next();
        setQuad(v.startPose, partner.a, partner.r, partner.sz, 1);
        setColor(v.startCol, partner.col);
      } else if (m.recal) {
        setQuad(v.startPose, h.a, h.r, 0, 0);
        setColor(v.startCol, h.col);
      } else if (m.goingDown) {
        setQuad(v.startPose, h.a, h.r, 0, 0);
        setColor(v.startCol, anchorColor(h.col));
      } else {
        // Surplus grains going up come in from outside, spread away from the anchor: with R0 =
        // 100, a home radius of 120 starts at 168.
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
      if (range.first + m0 >= range.second) continue;
      GrainCursor grains = m.prevG->cursorAt(range.first);
      // The first `m0` old grains are those with partners: for the range 100 ... 160 and 40 new
      // grains, leaving starts at index 140.
      grains.skip(m0);
      for (size_t i = range.first + m0; i < range.second && left < leavingCapacity; ++i) {
        const GrainHome g = grains.next();
        // The grain is drawn before this test so that the stream stays in step; a dropped grain
        // takes no slot in the buffer.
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
          // Going up, old grains shrink towards the anchor by the inverse of the arriving spread:
          // with R0 = 100, radius 168 ends at 120.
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
