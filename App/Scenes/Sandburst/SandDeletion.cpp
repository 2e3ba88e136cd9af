// Hold to delete: the charge pulls the slice's grains, nearest first, into
// a black hole at the pointer; letting go early flies the departed grains
// home; the fire hurries the rest and completes once the last has left.
// Also the touch spray (grains thrown sideways out of a pointer stroke) and
// the assembly of each frame's dynamic vertices.
#include <algorithm>
#include <cmath>

#include "App/GPU/GpuResources.hpp"
#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Stage/Services/VizDebug.hpp"

namespace tw {
namespace {

// An x at or below this means there is no position, so callers test it before using the point.
constexpr float kPointerAway = -100000;

VizRGB brighten(VizRGB c, float safe) { return {c.r + 0.1f * safe, c.g + 0.1f * safe, c.b + 0.1f * safe}; }

// The node counts as being under itself, so a subtree includes its own root cell.
bool isUnder(const VizNodePtr& n, const VizNodePtr& node) {
  for (VizNodePtr p = n; p; p = p->parent())
    if (p == node) return true;
  return false;
}

}  // namespace

bool SandburstRenderer::deletionInFlight() const { return armed_.has_value() || !bats_.empty(); }

bool SandburstRenderer::effectsQuiet() const {
  return !armed_ && !sliceDrag_ && fly_.empty() && bats_.empty() && blooms_.empty() && flLive_ == 0 && !flDirty_;
}

// The pointers aim into laid_->cells and must not be kept once the layout is replaced.
std::vector<const SandCell*> SandburstRenderer::subtreeCells(const VizNodePtr& node) const {
  std::vector<const SandCell*> cells;
  if (!laid_) return cells;
  for (const SandCell& c : laid_->cells)
    if (isUnder(c.node, node)) cells.push_back(&c);
  return cells;
}

// ---- The charge ------------------------------------------------------------------------

void SandburstRenderer::delCharge(const VizNodePtr& node, float k) {
  // A negative k cancels the charge. Clearing armTried_ as well lets the same node be armed again
  // by the next hold.
  if (k < 0) {
    armTried_.reset();
    unarm();
    return;
  }
  if (!node) return;
  // armTried_ is set even when arming fails, so repeated charge calls for one node don't gather
  // and sort its grains again each time.
  if ((armed_ && armed_->node == node) || armTried_ == node->id) return;
  armTried_ = node->id;
  unarm();
  arm(node);
}

void SandburstRenderer::arm(const VizNodePtr& node) {
  if (!laid_ || !prevG_ || !node) return;
  const auto at = cellIndex_.find(node->id);
  if (at == cellIndex_.end()) return;
  const SandCell cell = laid_->cells[at->second];

  // Ends any running spin at the current angle, because the start points and distances below are
  // computed once from spin_.
  spinFrom_ = spinTo_ = spin_;
  spinT_ = 1;
  spinDelay_ = 0;
  const float mid = spin_ + (cell.a0 + cell.a1) / 2;
  // Without a pointer position the hole sits in the middle of the slice, halfway along both its
  // angle and its thickness.
  singularity_[0] = mX_ > -900000 ? mX_ : m_.Cx + std::cos(mid) * (cell.ri + cell.ro) / 2;
  singularity_[1] = mY_ > -900000 ? mY_ : m_.Cy + std::sin(mid) * (cell.ri + cell.ro) / 2;
  singularityScale_ = disturbanceScale(node);
  deletionHoleStrength_ = 1;

  struct Doomed {
    float x, y, a, r, sz, dA;
    VizRGB col;
  };
  std::vector<Doomed> doomed;
  for (const SandCell* c : subtreeCells(node)) {
    const auto range = prevG_->cellOf.find(c->id);
    if (range == prevG_->cellOf.end()) continue;
    GrainCursor grains = prevG_->cursorAt(range->second.first);
    for (size_t i = range->second.first; i < range->second.second; ++i) {
      const GrainHome g = grains.next();
      const float x = m_.Cx + g.r * std::cos(spin_ + g.a), y = m_.Cy + g.r * std::sin(spin_ + g.a);
      doomed.push_back({x, y, g.a, g.r, g.sz, std::hypot(x - singularity_[0], y - singularity_[1]),
                        brighten(g.col, g.safe)});
    }
  }
  if (doomed.empty()) return;
  // Nearest grains go first. Ties fall back to angle and radius, which keeps the order, and with
  // it the random draws each grain receives, repeatable.
  std::stable_sort(doomed.begin(), doomed.end(), [](const Doomed& l, const Doomed& r) {
    if (l.dA != r.dA) return l.dA < r.dA;
    if (l.a != r.a) return l.a < r.a;
    return l.r < r.r;
  });

  const int64_t bid = ++batSeq_;
  const int64_t resv0 = resv_;
  Mulberry32 B(sandHashSeed(node->id, 0x3D1));
  const int64_t n = int64_t(doomed.size());
  const int64_t flying = int64_t(fly_.size());
  // Picks a stride so that the flights fit beside those already in the air. With 100000 grains and
  // none flying, the divisor is 49600 and o is 3, so every third grain flies. The divisor never
  // drops below 400.
  const int64_t divisor = flying < 49201 ? 49600 - flying : 400;
  const int64_t o = std::max<int64_t>(1, (n + divisor - 1) / divisor);
  // J is a multiple of o because the loop visits only multiples of o; any other stride would miss
  // some of the grains meant for the jet.
  const int64_t J = std::max<int64_t>(1, (n + kSandJetMax * o - 1) / (kSandJetMax * o)) * o;
  const float T = float(VizDebug::shared().holdSeconds()) - 0.35f - 0.04f;
  // The longest flight lasts 1.18 * 0.62 = 0.7316 s, so a lead of 0.7516 s leaves even that one
  // the minimum delay of 0.02 s. A short hold caps the lead at T, leaving no spread.
  const float lead = std::min(0.7516f, T), spread = T - lead;

  std::vector<JetGrain> jets;
  bool made = false;
  for (int64_t i = 0; i < n && fly_.size() <= size_t(kSandPileSlots - 1); i += o) {
    const Doomed& g = doomed[size_t(i)];
    const float u1 = B.next(), u2 = B.next(), u3 = B.next(), u4 = B.next(), u5 = B.next();
    if (i % J == 0 && int64_t(jets.size()) < kSandJetMax) {
      ++resv_;
      jets.push_back({g.a, g.r, g.sz, g.col, g.x, g.y});
    }
    PileFly f;
    f.mode = PileFly::hole;
    f.x0 = g.x;
    f.y0 = g.y;
    f.p1x = singularity_[0] + (u1 - 0.5f) * 1.5f * m_.dpr;
    f.p1y = singularity_[1] + (u2 - 0.5f) * 1.5f * m_.dpr;
    f.szd = g.sz;
    f.cs = std::clamp(g.sz / m_.dpr * 1.35f, 2.1f, 4.4f);
    f.col = g.col;
    f.seed = 6.283f * u3;
    f.bat = bid;
    f.dur = (0.82f + 0.36f * u4) * 0.62f;
    const float frac = n < 2 ? 0.f : float(i) / float(n - 1);
    // The schedule fixes the arrival and subtracts the duration to get the departure, so grains
    // land roughly in order of distance. With a 2 s hold, T is 1.61 and the spread 0.8584, so the
    // middle grain lands about 1.18 s from now, less its jitter.
    f.t0 = clk_ + std::max(0.02f, lead + frac * spread - 0.03f * u5 - f.dur);
    fly_.push_back(f);
    made = true;
  }
  // With no free slot nothing is armed, and delFire then completes at once instead of waiting on
  // an empty batch.
  if (!made) {
    resv_ = resv0;
    return;
  }
  fxBand_ = std::array<float, 3>{cell.a0, cell.a1, cell.ri - 1};
  // The count is read before the record is built, since building it moves the jets away.
  const int64_t reserved = int64_t(jets.size());
  armed_ = SandArmed{node, bid, resv0,
                     DeleteRecord{node, node->bytes, cell.a0, cell.a1, resv0, reserved, std::move(jets)}};
}

void SandburstRenderer::unarm() {
  if (!armed_) return;
  const SandArmed a = std::move(*armed_);
  armed_.reset();
  fxBand_.reset();
  bats_.erase(a.bid);
  const SandFlightEnv env = flightEnv();
  std::vector<PileFly> back;
  // Walking backwards makes the swap removal sound: the flight moved into slot i comes from the
  // end and has already been looked at. Return flights wait in their own list so that this loop
  // doesn't meet them.
  for (size_t i = fly_.size(); i-- > 0;) {
    const PileFly& f = fly_[i];
    if (f.mode != PileFly::hole || f.bat != a.bid) continue;
    // Only grains that have already departed need a flight home; those still waiting are simply
    // dropped.
    if ((clk_ - f.t0) / f.dur > 0) back.push_back(sandReturnFlight(f, env));
    fly_[i] = fly_.back();
    fly_.pop_back();
  }
  resv_ = a.resv0;
  fly_.insert(fly_.end(), back.begin(), back.end());
}

// ---- The fire and its undo ----------------------------------------------------------------

void SandburstRenderer::delFire(const VizNodePtr& node, std::function<void()> completion) {
  // Firing without a matching charge arms the node here, so a delete with no hold before it takes
  // the same path. If arming fails, the completion still runs, immediately.
  if (!(armed_ && armed_->node == node)) {
    unarm();
    arm(node);
  }
  armTried_.reset();
  if (!armed_) {
    fxBand_.reset();
    if (completion) completion();
    return;
  }
  const SandArmed a = std::move(*armed_);
  armed_.reset();
  deleted_.push_back(a.rec);

  // Gives the longest wait before departure among this batch's flights, and how many of them
  // remain.
  const auto latest = [&] {
    float m = 0;
    int64_t k = 0;
    for (const PileFly& f : fly_)
      if (f.mode == PileFly::hole && f.bat == a.bid) {
        m = std::max(m, f.t0 - clk_);
        ++k;
      }
    return std::pair{m, k};
  };
  // Scales the waits so that the last grain leaves in 0.2 s while the order stays: if the longest
  // wait is 1 s, one of 0.5 s becomes 0.1 s. Grains already under way keep their timing.
  if (const float m = latest().first; m > 0.2f)
    for (PileFly& f : fly_)
      if (f.mode == PileFly::hole && f.bat == a.bid && f.t0 - clk_ > 0) f.t0 = clk_ + (f.t0 - clk_) * 0.2f / m;
  const auto [m, k] = latest();
  if (k >= 1) {
    // Batches only ever run from this renderer's own frame step, so the
    // renderer is alive whenever the completion runs.
    SandBatch b;
    b.left = k;
    b.tEnd = clk_ + m + 0.06f;
    // The band passes to fxDrop_ before the completion runs, so whatever the completion triggers
    // already finds it there.
    b.onDone = [this, completion = std::move(completion)] {
      fxDrop_ = fxBand_;
      fxBand_.reset();
      if (completion) completion();
    };
    bats_[a.bid] = std::move(b);
    return;
  }
  fxDrop_ = fxBand_;
  fxBand_.reset();
  if (completion) completion();
}

void SandburstRenderer::restoreFire(const VizNodePtr& node) {
  // The search runs from the newest record, so a node deleted more than once gets its latest
  // deletion back.
  const auto it =
      std::find_if(deleted_.rbegin(), deleted_.rend(), [&](const DeleteRecord& r) { return r.node == node; });
  if (it == deleted_.rend()) return;
  const bool last = it == deleted_.rbegin();
  DeleteRecord rec = std::move(*it);
  deleted_.erase(std::next(it).base());
  // Reservations stack up in order of deletion, so the counter may be rolled back only for the
  // newest record; an older one would also wipe out those made after it.
  if (last) resv_ = rec.resv0;
  if (bats_.empty()) jet(rec, wedgeOf(node));
}

void SandburstRenderer::jet(const DeleteRecord& rec, const std::optional<Wedge>& wedge) {
  if (rec.jetG.empty()) return;
  Mulberry32 S(sandHashSeed(rec.resv0, 0xD03));
  const float span = std::max(0.000001f, rec.a1 - rec.a0);
  const SandCan can = canDev();
  for (const JetGrain& g : rec.jetG) {
    if (fly_.size() > size_t(kSandPileSlots - 1)) break;
    const float u1 = S.next(), u2 = S.next(), u3 = S.next();
    float tx = g.hx, ty = g.hy;
    if (wedge) {
      // Carries the grain's relative place in the old wedge over to the present one. A grain at
      // 0.25 in a wedge from 0 to 1 lands at 2.5 in one from 2 to 4, before the spin is added.
      // With no wedge it returns to the point recorded at arming.
      const float ang = (g.a - rec.a0) / span * (wedge->a1 - wedge->a0) + wedge->a0 + spin_;
      const float rad = std::max(wedge->ri - 1, std::min(g.r, wedge->rout));
      tx = wedge->cx + rad * std::cos(ang);
      ty = wedge->cy + rad * std::sin(ang);
    }
    PileFly f;
    f.mode = PileFly::restore;
    f.x0 = can.mouthX + (u1 - 0.5f) * 1.6f * can.mouthHalf;
    f.y0 = can.mouthY - (2 + 7 * u2) * m_.dpr;
    f.tx = tx;
    f.ty = ty;
    f.cx = (tx + f.x0) / 2 + (u1 - 0.5f) * 60 * m_.dpr;
    f.cy = std::min(ty, f.y0) - (0.18f + 0.2f * u2) * std::hypot(tx - f.x0, ty - f.y0) - 30 * m_.dpr;
    f.szd = g.sz;
    f.cs = 0;
    f.col = g.col;
    f.seed = 6.283f * u3;
    f.t0 = clk_ + 0.45f * u1;
    f.dur = 0.55f + 0.3f * u2;
    fly_.push_back(f);
  }
}

std::optional<DynVertex> SandburstRenderer::blackHoleVertex() const {
  const bool idle = !armed_ && !sliceDrag_ && bats_.empty();
  float alpha = 0, cx = 0, cy = 0, scale = 1, m = 0;
  bool pointer = false;
  // The pointer's hole is shown only while it is stronger than the deletion's, so one hole is
  // drawn at a time. Otherwise the deletion's hole is used, at the singularity if there is one and
  // else at the pointer.
  if (touchOn_ && !idle && deletionHoleStrength_ < present_) {
    if (present_ <= 0.01f) return std::nullopt;
    alpha = present_;
    pointer = true;
  } else {
    alpha = deletionHoleStrength_;
    if (alpha <= 0.01f) return std::nullopt;
    if (singularity_[0] > kPointerAway) {
      cx = singularity_[0];
      cy = singularity_[1];
      scale = singularityScale_;
      m = std::max(0.22f, mv_);
    } else {
      pointer = true;
    }
  }
  if (pointer) {
    if (emX_ <= kPointerAway) return std::nullopt;
    cx = emX_;
    cy = emY_;
    scale = holeK_;
    m = mv_;
  }
  // With dpr 2, m 0.22 and the other factors neutral, this is 81 * 2 * 0.4 * 1.35, about 87; the
  // floor of 12 points keeps a shrunken hole visible before scale applies.
  const float size =
      (1 + 0.18f * holeFeed_) * std::max(12 * m_.dpr, (70 + 50 * m) * m_.dpr * 0.4f * sizeK_ * 1.35f) * scale;
  static constexpr VizRGB kStyle[] = {{0.64f, 0.42f, 1.0f}, {0.48f, 0.38f, 1.0f}, {0.3f, 0.72f, 1.0f}};
  const VizRGB c = kStyle[std::clamp<int64_t>(trashStyle_, 0, 2)];
  return DynVertex{{cx, cy, size, alpha}, {c.r, c.g, c.b, 0}};
}

// ---- The touch spray ----------------------------------------------------------------------

void SandburstRenderer::writeFling(const FlingGrain& g) {
  flings_[size_t(flHead_)] = g;
  flHead_ = (flHead_ + 1) % kSandFlingSlots;
}

void SandburstRenderer::fling() {
  const float dpr = m_.dpr;
  // Grains follow the stroke's length: 28 pixels at dpr 2 and quantity 1 ask for 50, which the
  // next line caps at 42.
  const int64_t count = sandRound(double(segLen_) / dpr / 1.4 * 5 * sprayQty_);
  if (count < 1) return;
  const int64_t n = std::min(count, std::max<int64_t>(1, sandRound(42.0 * sprayQty_)));
  const float gd = builtGdia_ > 0 ? builtGdia_ : scaleRef();
  for (int64_t i = 0; i < n; ++i) {
    const float u1 = flRng_.next(), u2 = flRng_.next(), u3 = flRng_.next();
    const float px = segX0_ + u1 * (segX1_ - segX0_) + (u2 - 0.5f) * 7 * dpr;
    const float py = segY0_ + u1 * (segY1_ - segY0_) + (u3 - 0.5f) * 7 * dpr;
    const auto cell = cellAtPt(px, py);
    if (!cell) continue;
    const float side = flRng_.next() < 0.5f ? -1.f : 1.f;
    const float tilt = (flRng_.next() - 0.5f) * 0.6f;
    const float speed = 0.225f * (0.3f + 0.85f * flRng_.next()) * std::min(1200.f, segSp_) * dpr;
    const float bright = 0.82f + 0.36f * flRng_.next();
    const float life = 0.45f + 0.75f * flRng_.next();
    // Turns the stroke's direction a quarter to one side, then tilts it by up to 0.3 radians
    // either way.
    const float nx = side * -segDy_, ny = side * segDx_;
    const float dx = nx * std::cos(tilt) - ny * std::sin(tilt), dy = nx * std::sin(tilt) + ny * std::cos(tilt);
    // Limits the grain to 80 percent of the cell's arc length and thickness, so thin slices throw
    // small grains, though never below 1.2 points.
    const float D = std::max(1.2f * dpr, std::min({0.8f * (cell->ri + cell->ro) / 2 * (cell->a1 - cell->a0),
                                                   0.8f * (cell->ro - cell->ri), 30 * dpr, 60.f}));
    const float G = grainK_ < 1 ? 0.55f * dpr * grainK_ : 0.55f * dpr;
    FlingGrain g;
    g.x = px;
    g.y = py;
    g.vx = speed * dx;
    g.vy = speed * dy;
    g.life = life;
    g.sz = 3 * std::min(D, std::max(gd, std::min(G, D)));
    const VizRGB& fill = cell->style.fill;
    g.col = {fill.r * bright, fill.g * bright, fill.b * bright};
    writeFling(g);
    // flLive_ is only recounted in flingStep, which returns early at zero; this flag makes it run
    // for the first new grains.
    flDirty_ = true;
  }
}

void SandburstRenderer::flingStep(float h) {
  if (flLive_ <= 0 && !flDirty_) return;
  flDirty_ = false;
  // Exponential damping gives the same loss of speed over a given time however it is cut into
  // frames.
  const float decay = std::exp(-2.6f * h);
  int live = 0;
  for (FlingGrain& g : flings_) {
    if (g.life <= 0) continue;
    if (g.age + h >= g.life) {
      g.life = 0;
      g.al = 0;
      continue;
    }
    g.age += h;
    g.vy += g.grav * h;
    g.vx *= decay;
    g.vy *= decay;
    g.x += g.vx * h;
    g.y += g.vy * h;
    const float k = g.age / g.life;
    // Full until 45 percent of the life, then falling to zero. At k = 0.725 the fade is 0.5,
    // squared to 0.25, for an alpha of 0.225.
    const float fade = k < 0.45f ? 1.f : 1 - (k - 0.45f) / 0.55f;
    g.al = std::min(k / 0.06f, 1.f) * 0.9f * fade * fade;
    ++live;
  }
  flLive_ = live;
}

// ---- The frame's dynamic vertices --------------------------------------------------------------

void SandburstRenderer::writeDynamics(float h) {
  // Three buffers take turns, so a frame's writes leave those of the previous two frames
  // untouched.
  frameIndex_ = (frameIndex_ + 1) % 3;
  SandDynCounts n;
  const bool dragged = sliceDrag_ && !sliceDrag_->tex && !sliceDrag_->grains.empty();
  if (flLive_ <= 0 && fly_.empty() && bats_.empty() && blooms_.empty() && !dragged) {
    dynCounts_ = n;
    return;
  }
  if (!makeDynamicBuffers()) {
    dynCounts_ = n;
    return;
  }
  GpuBuffer& buf = *dynBufs_[size_t(frameIndex_)];
  if (flLive_ > 0) {
    auto* out = static_cast<DynVertex*>(buf.modifyRange(0, size_t(kSandFlingSlots) * sizeof(DynVertex)));
    // Two passes put the grains with gravity after all the others, so each kind fills one unbroken
    // range of the buffer.
    for (bool drizzle : {false, true})
      for (const FlingGrain& g : flings_) {
        if (g.life <= 0 || g.al <= 0 || (g.grav > 0) != drizzle) continue;
        out[n.fling + n.driz] = DynVertex{{g.x, g.y, g.sz, g.al}, {g.col.r, g.col.g, g.col.b, 0}};
        ++(drizzle ? n.driz : n.fling);
      }
  }
  const SandDynCounts pile = pileFrame(h);
  n.seated = pile.seated;
  n.flight = pile.flight;
  n.bloom = pile.bloom;
  if (dragged) {
    pileScratch_.resize(size_t(kSandPileSlots + kSandDynBloomMax));
    for (const DragGrain& g : sliceDrag_->grains) {
      // Dragged grains are appended to the seated ones, which grow from the front of the scratch
      // while flights occupy its end; stopping here keeps them from overwriting a flight.
      if (n.seated + n.flight > kSandPileSlots - 1) break;
      pileScratch_[size_t(n.seated++)] =
          DynVertex{{g.x, g.y, std::max(3 * g.sz, 1.3f), 0.97f}, {g.col.r, g.col.g, g.col.b, 0}};
    }
  }
  const DynVertex* scratch = pileScratch_.data();
  const size_t vb = sizeof(DynVertex);
  if (n.seated > 0) buf.write(size_t(kSandDynSeatedStart) * vb, scratch, size_t(n.seated) * vb);
  // Flights are packed against the end of the pile slots, so their range is found by counting back
  // from where the blooms start.
  if (n.flight > 0)
    buf.write(size_t(kSandDynBloomStart - n.flight) * vb, scratch + (kSandPileSlots - n.flight), size_t(n.flight) * vb);
  if (n.bloom > 0) buf.write(size_t(kSandDynBloomStart) * vb, scratch + kSandPileSlots, size_t(n.bloom) * vb);
  dynCounts_ = n;
}

}  // namespace tw
