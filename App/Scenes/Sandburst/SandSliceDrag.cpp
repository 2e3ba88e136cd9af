// A slice dragged out of the sunburst: the rest closes the gap while the
// slice follows the pointer as a soft quilt textured with its own grains,
// shedding grains when jerked and drizzling sand while lifted. Dropped on
// the Trash chip its grains are thrown into the bin (one deletion filed for
// undo); dropped elsewhere it turns and sinks back into its place.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "App/GPU/GpuDevice.hpp"
#include "App/Scenes/Sandburst/SandburstRenderer.hpp"

namespace tw {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kSliceTurn = 2 * kPi;

// Smoothstep without its own clamp, so callers keep t within 0 to 1; dragStep caps its argument
// first.
float smooth(float t) { return t * t * (3 - 2 * t); }
float clamp01(float t) { return std::min(std::max(t, 0.f), 1.f); }

// What the quilt's vertex function reads per point.
struct QuiltVertex {
  float x, y, u, v;
};
static_assert(sizeof(QuiltVertex) == 16);

// The mean of the points' (x, y) fields.
template <typename P>
std::array<float, 2> meanAt(const std::vector<P>& pts, float P::*x, float P::*y) {
  // An empty vector gives (0, 0), because the divisor is held at one or more.
  float mx = 0, my = 0;
  for (const P& p : pts) {
    mx += p.*x;
    my += p.*y;
  }
  const float n = float(std::max<size_t>(1, pts.size()));
  return {mx / n, my / n};
}

template <typename P>
void follow(P& p, float tx, float ty, float k) {
  // Moves p by the share k of the remaining distance. Callers pass k = 1 - exp(-rate * h), which
  // stays below 1 and makes the approach independent of the step length.
  p.x += (tx - p.x) * k;
  p.y += (ty - p.y) * k;
}

}  // namespace

bool SandburstRenderer::sliceDragActive() const { return sliceDrag_ != nullptr; }

void SandburstRenderer::dropSliceDrag() { sliceDrag_.reset(); }

std::shared_ptr<GpuTexture> SandburstRenderer::snapshotSlice(const std::vector<DynVertex>& grains, float boxX,
                                                             float boxY, float boxW, float boxH) {
  // A null return is a normal outcome: dragBegan then leaves the mesh empty and encodeSlice draws
  // nothing, while the drag itself goes on.
  if (boxW <= 1 || boxH <= 1 || grains.empty()) return nullptr;
  // Shrinks the picture so its longer side is at most 2048, never enlarging it: a 4096 by 1024 box
  // gets s = 0.5 and a 2048 by 512 texture.
  const float s = std::min(1.f, 2048 / std::max(boxW, boxH));
  GpuTextureDescriptor td;
  td.width = std::max(8, int(std::ceil(boxW * s)));
  td.height = std::max(8, int(std::ceil(boxH * s)));
  td.mipmapped = true;
  td.renderTarget = true;
  std::shared_ptr<GpuTexture> tex = device_->makeTexture(td);
  if (!tex) return nullptr;
  std::vector<DynVertex> verts(grains.size());
  for (size_t i = 0; i < grains.size(); ++i) {
    const DynVertex& g = grains[i];
    // Positions become pixels relative to the box corner, and sizes take the same scale, so grains
    // keep their proportions; the floor of one pixel keeps tiny ones drawn.
    verts[i] = DynVertex{{(g.psa[0] - boxX) * s, (g.psa[1] - boxY) * s, std::max(1.f, 3 * g.psa[2] * s), 0.97f},
                         {g.col[0], g.col[1], g.col[2], 0}};
  }
  std::shared_ptr<GpuBuffer> buf = device_->makeBuffer(verts.data(), verts.size() * sizeof(DynVertex));
  std::shared_ptr<GpuCommandBuffer> commands = buf ? device_->makeCommandBuffer() : nullptr;
  if (!commands) return nullptr;
  GpuRenderPassDescriptor pass;
  pass.texture = tex;
  pass.loadAction = GpuLoadAction::clear;
  pass.clearColor = {0, 0, 0, 0};
  std::unique_ptr<GpuRenderEncoder> enc = commands->makeRenderEncoder(pass);
  if (!enc) return nullptr;
  SandUniforms u;
  // sandClip divides by res, so it has to be the texture's size here and not the window's.
  u.res[0] = float(td.width);
  u.res[1] = float(td.height);
  enc->setRenderPipeline(snapPipe_);
  enc->setVertexBuffer(buf, 0, 0);
  enc->setVertexBytes(&u, sizeof u, 1);
  enc->drawPrimitives(GpuPrimitiveType::point, 0, int(verts.size()));
  enc->endEncoding();
  // The mip levels are what the shadow and imprint functions sample as their blur, so they must
  // follow the draw and precede the commit.
  commands->generateMipmaps(tex);
  commands->commit();
  // Blocks the caller until the texture is finished, so the returned picture can be sampled at
  // once.
  commands->waitUntilCompleted();
  return tex;
}

void SandburstRenderer::dragBegan(const VizNodePtr& node, QPointF at) {
  // A live drag is kept and the new one ignored; one already sinking back is dropped to make room.
  if (sliceDrag_) {
    if (!sliceDrag_->cancelling) return;
    sliceDrag_.reset();
  }
  // An earlier drag may still be rewinding. It is finished at once so that prevG_ holds the full
  // layout again before the grain ranges are read from it below.
  if (preDragG_) {
    transOn_ = false;
    finishDragRewind();
  }
  if (!laid_ || !prevG_ || !node) return;
  const auto idx = cellIndex_.find(node->id);
  if (idx == cellIndex_.end()) return;
  const SandCell cell = laid_->cells[idx->second];
  const std::vector<const SandCell*> cells = subtreeCells(node);
  // Counts the grains of the whole subtree. Cells without a range in prevG_ add nothing, and with
  // no grains at all there is nothing to drag.
  size_t n = 0;
  for (const SandCell* c : cells)
    if (const auto r = prevG_->cellOf.find(c->id); r != prevG_->cellOf.end()) n += r->second.second - r->second.first;
  if (n == 0) return;

  hovered_.reset();
  // Stops a running spin at its present angle. The home positions below and spin0 are both taken
  // from spin_, so they have to agree.
  spinFrom_ = spinTo_ = spin_;
  spinT_ = 1;
  spinDelay_ = 0;
  const float px = float(at.x()) * m_.dpr, py = float(at.y()) * m_.dpr;

  struct Seat {
    float hx, hy, a, r, sz, d;
    VizRGB col;
  };
  // Rounded-up stride that thins the simulated grains to roughly 18000: n = 40000 gives q = 3, so
  // every third grain of a cell is kept. Counting restarts in each cell, so even a tiny cell keeps
  // its first grain and the total can run slightly over.
  const size_t q = std::max<size_t>(1, (n + 17999) / 18000);
  std::vector<DynVertex> snap;
  snap.reserve(n);
  std::vector<Seat> seats;
  // maxSz and dmax start at 1, so the divisions by dmax further down can't hit zero, even when all
  // grains lie under the pointer.
  float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f, maxSz = 1, dmax = 1;
  for (const SandCell* c : cells) {
    const auto r = prevG_->cellOf.find(c->id);
    if (r == prevG_->cellOf.end()) continue;
    GrainCursor grains = prevG_->cursorAt(r->second.first);
    for (size_t i = r->second.first; i < r->second.second; ++i) {
      const GrainHome g = grains.next();
      const float x = m_.Cx + g.r * std::cos(spin_ + g.a), y = m_.Cy + g.r * std::sin(spin_ + g.a);
      const VizRGB col{g.col.r + 0.1f * g.safe, g.col.g + 0.1f * g.safe, g.col.b + 0.1f * g.safe};
      // The snapshot takes every grain; only the simulated seats are thinned by q.
      snap.push_back(DynVertex{{x, y, g.sz, 0.97f}, {col.r, col.g, col.b, 0}});
      const float d = std::hypot(x - px, y - py);
      if ((i - r->second.first) % q == 0) seats.push_back({x, y, g.a, g.r, g.sz, d, col});
      minX = std::min(minX, x);
      minY = std::min(minY, y);
      maxX = std::max(maxX, x);
      maxY = std::max(maxY, y);
      maxSz = std::max(maxSz, g.sz);
      dmax = std::max(dmax, d);
    }
  }

  auto drag = std::make_unique<SliceDrag>();
  drag->node = node;
  // Seeded from the node's id, so dragging the same node repeats the same sequence.
  Mulberry32 S(sandHashSeed(node->id, 0x1BD7));
  drag->grains.reserve(seats.size());
  drag->rMin = 1e30f;
  drag->rMax = -1e30f;
  for (const Seat& s : seats) {
    const float u = S.next();
    DragGrain g;
    g.hx = g.x = s.hx;
    g.hy = g.y = s.hy;
    g.ox = s.hx - px;
    g.oy = s.hy - py;
    g.a = s.a;
    g.r = s.r;
    g.sz = s.sz;
    g.col = s.col;
    // Zero under the pointer and one at the farthest grain. The rate falls with it, from 56 or
    // more at the pointer to 30 or more at the far end, so the slice trails from where it is held.
    g.delay = s.d / dmax;
    g.rate = 30 + 26 * (1 - g.delay) + 8 * u;
    drag->grains.push_back(g);
    drag->rMin = std::min(drag->rMin, s.r);
    drag->rMax = std::max(drag->rMax, s.r);
  }
  drag->curX = px;
  drag->curY = py;
  drag->a0 = cell.a0;
  drag->a1 = cell.a1;
  drag->spin0 = spin_;
  // From the pointer to the top right corner of the grains' bounds, divided by dpr to return to
  // the units of the incoming QPointF.
  drag->labelOff = QSizeF((maxX - px) / m_.dpr, (minY - py) / m_.dpr);

  // snapshotSlice draws grains three times their size, so one reaches 1.5 sizes from its centre: a
  // grain of size 4 needs 6 pixels. The extra 2 dpr leave an empty border.
  const float pad = 2 * m_.dpr + 1.5f * maxSz;
  const float boxX = minX - pad, boxY = minY - pad, boxW = maxX - minX + 2 * pad, boxH = maxY - minY + 2 * pad;
  drag->tex = snapshotSlice(snap, boxX, boxY, boxW, boxH);
  if (drag->tex) {
    drag->mesh.reserve(size_t(kSandQuiltSide * kSandQuiltSide));
    for (int j = 0; j < kSandQuiltSide; ++j)
      for (int i = 0; i < kSandQuiltSide; ++i) {
        QuiltPt p;
        // Point 8 lands on the far edge of the box, so this divisor and kSandQuiltSide have to
        // change together.
        p.u = float(i) / 8;
        p.v = float(j) / 8;
        p.hx = p.x = boxX + boxW * p.u;
        p.hy = p.y = boxY + boxH * p.v;
        p.ox = p.hx - px;
        p.oy = p.hy - py;
        // Box corners can lie farther from the pointer than any grain, hence the cap at 1.
        p.delay = std::min(std::hypot(p.ox, p.oy) / dmax, 1.f);
        p.rate = 30 + 26 * (1 - p.delay);
        drag->mesh.push_back(p);
      }
  }

  sliceDrag_ = std::move(drag);
  // The full layout is saved and the node excluded before build runs, so the new layout closes the
  // gap while a cancel can still return to the old one.
  preDragG_ = prevG_;
  dragExclude_ = node;
  fxDrop_ = std::array<float, 3>{cell.a0, cell.a1, cell.ri - 1};
  build(nullptr, false, true);
  startTransition(0.9f);
  dragEase_ = true;
  // Remembers which build closed the gap and its grain count. As long as buildStamp_ still
  // matches, dragCancelled may play that same transition backwards.
  dragMorphStamp_ = buildStamp_;
  dragMorphN_ = ngrains_;
}

void SandburstRenderer::dragMoved(const VizNodePtr& node, QPointF at) {
  if (!sliceDrag_ || sliceDrag_->node != node) return;
  // Only stores the pointer in drawable pixels; dragStep moves the grains and the quilt towards
  // it.
  sliceDrag_->curX = float(at.x()) * m_.dpr;
  sliceDrag_->curY = float(at.y()) * m_.dpr;
}

std::optional<QSizeF> SandburstRenderer::dragLabelOffset() {
  if (!sliceDrag_ || sliceDrag_->cancelling) return std::nullopt;
  return sliceDrag_->labelOff;
}

// Advances the drag by h seconds. h must be above zero, since the velocity and acceleration below
// divide by it.
void SandburstRenderer::dragStep(float h) {
  SliceDrag* d = sliceDrag_.get();
  if (!d) return;
  if (!d->cancelling) {
    if (d->detachT < 0.15f) d->detachT = std::min(0.15f, d->detachT + h);
    d->lift = clamp01(d->detachT / 0.15f);
    const auto pull = [&](auto& p) {
      // Each point loosens over 0.1 s, starting up to 0.05 s late by its delay: the one at the
      // pointer is done at 0.1 s, the farthest at 0.15 s, just when detachT stops.
      const float t = clamp01((d->detachT - 0.05f * p.delay) / 0.1f);
      // Ease from 0 at t = 0 to 1 at t = 1 with a small overshoot: it peaks near 1.053 at t =
      // 0.64, so a point swings slightly past its place under the pointer.
      const float w = 1 + 1.2f * (t - 1) * (t - 1) + 2.2f * (t - 1) * (t - 1) * (t - 1);
      const float tx = p.hx + (p.ox + d->curX - p.hx) * w, ty = p.hy + (p.oy + d->curY - p.hy) * w;
      follow(p, tx, ty, 1 - std::exp(-p.rate * h));
    };
    for (DragGrain& g : d->grains) pull(g);
    for (QuiltPt& p : d->mesh) pull(p);
  } else {
    d->cancelT += h;
    const float A = d->alignDur, D = d->descendDur;
    // True only in the step that crosses the end of the descent, so the landing burst fires once.
    if (d->cancelT >= A + D && d->cancelT - h < A + D) returnBurst(*d);
    // The extra 0.06 s lets the following points close in on their seats. If a transition is still
    // running, preDragG_ is left in place and the rewind is not finished here.
    if (d->cancelT >= A + D + 0.06f) {
      sliceDrag_.reset();
      if (preDragG_ && !transOn_) finishDragRewind();
      return;
    }
    // Zero while the burst turns, then rising to 1 over the descent; the slice hovers at its drop
    // point until the gap faces it.
    const float g = d->cancelT <= A ? 0.f : std::min(1.f, (d->cancelT - A) / D);
    const float k = 1 - smooth(g);
    const float ax = d->seatX + (d->relX - d->seatX) * k, ay = d->seatY + (d->relY - d->seatY) * k;
    d->lift = 1 - g;
    d->detachT = 0.15f * (1 - g);
    // The burst may have turned since pickup, so home offsets are rotated by the difference before
    // they are set around the moving centre.
    const float turn = spin_ - d->spin0, c = std::cos(turn), s = std::sin(turn);
    const float rate = 1 - std::exp(-44 * h);
    const auto settle = [&](auto& p) {
      const float vx = p.hx - d->homeCX, vy = p.hy - d->homeCY;
      follow(p, ax + c * vx - s * vy, ay + s * vx + c * vy, rate);
    };
    for (DragGrain& p : d->grains) settle(p);
    for (QuiltPt& p : d->mesh) settle(p);
  }

  if (!d->grains.empty()) {
    const auto [mx, my] = meanAt(d->grains, &DragGrain::x, &DragGrain::y);
    // NaN marks that no centre has been measured yet. The first step only records it, as a
    // velocity needs two.
    if (std::isnan(d->kcx)) {
      d->kcx = mx;
      d->kcy = my;
    } else {
      const float vx = (mx - d->kcx) / h, vy = (my - d->kcy) / h;
      // Smooths the acceleration: a step of 1/60 s blends in half of the new value, and the cap
      // stops a long step from overshooting.
      const float k = std::min(1.f, 30 * h);
      d->kax += ((vx - d->kvx) / h - d->kax) * k;
      d->kay += ((vy - d->kvy) / h - d->kay) * k;
      d->kcx = mx;
      d->kcy = my;
      d->kvx = vx;
      d->kvy = vy;
      const float a = std::hypot(d->kax, d->kay), floor = 9000 * m_.dpr;
      if (a > floor) {
        // Above the floor the count grows with the jerk: at dpr 1, an acceleration of 39000 gives
        // 30000 * 26 / 60000 + 1 = 14 grains, never more than 26.
        const int budget = int(std::min(26.f, std::floor((a - floor) * 26 / (60000 * m_.dpr)) + 1));
        // Grains fly off against the acceleration, as if left behind, with the slice's own
        // velocity plus a kick of at most 900 dpr.
        const float dx = -d->kax / a, dy = -d->kay / a;
        const float kick = std::min(0.04f * a, 900 * m_.dpr);
        shed(*d, dx, dy, d->kvx + dx * kick, d->kvy + dy * kick, budget, false);
      }
    }
  }

  if (!d->cancelling && d->lift > 0.7f) {
    d->drizT -= h;
    if (d->drizT <= 0) {
      // The next grain falls 0.05 to 0.14 s later.
      d->drizT = 0.05f + 0.09f * flRng_.next();
      drizzle(*d);
    }
  }
}

// Tests a point against the slice's home sector, not where it is now. baseAngle is the drawn start
// angle, and the caller's point must use the same spin.
bool SandburstRenderer::insideSlice(const SliceDrag& d, float x, float y, float baseAngle) const {
  const float dx = x - m_.Cx, dy = y - m_.Cy;
  const float r = std::hypot(dx, dy);
  if (!(d.rMin - 3 * m_.dpr < r && r < d.rMax + 3 * m_.dpr)) return false;
  float a = std::atan2(dy, dx) - baseAngle;
  // Wraps into one turn from the start edge: with baseAngle 6.0, a point at 0.2 gives -5.8 and
  // then about 0.48, which is inside if the slice spans at least that.
  a -= kSliceTurn * std::floor(a / kSliceTurn);
  return a <= d.a1 - d.a0;
}

void SandburstRenderer::shed(SliceDrag& d, float dirX, float dirY, float velX, float velY, int budget, bool seated) {
  if (d.grains.empty() || budget <= 0) return;
  const size_t count = d.grains.size();
  // Bounds the random search, since few grains may lie on the wanted edge: a budget of 26 allows
  // 624 tries, but 100 grains cut that to 300.
  const size_t tries = std::min(size_t(24) * size_t(budget), 3 * count);
  const float turn = spin_ - d.spin0, tc = std::cos(turn), ts = std::sin(turn);
  const float base = spin_ + d.a0;
  int made = 0;
  for (size_t t = 0; t < tries && made < budget; ++t) {
    // The product can round up to count in float, so the index is held to the last grain.
    const DragGrain& g = d.grains[std::min(size_t(flRng_.next() * float(count)), count - 1)];
    float hx = g.hx, hy = g.hy;
    if (turn != 0) {
      const float vx = hx - m_.Cx, vy = hy - m_.Cy;
      hx = m_.Cx + tc * vx - ts * vy;
      hy = m_.Cy + ts * vx + tc * vy;
    }
    bool edge = true;
    // A grain counts as edge only if both probes, 7 and 15 dpr ahead, miss the slice's home; the
    // second sees past small gaps. With seated set, they must also hit no cell, so grains landing
    // against neighbouring sand are passed over.
    for (float reach : {7 * m_.dpr, 15 * m_.dpr}) {
      const float qx = hx + dirX * reach, qy = hy + dirY * reach;
      if (insideSlice(d, qx, qy, base) || (seated && cellAtPt(qx, qy))) {
        edge = false;
        break;
      }
    }
    if (!edge) continue;
    const float w1 = flRng_.next(), w2 = flRng_.next(), w3 = flRng_.next(), w4 = flRng_.next(),
                w5 = flRng_.next(), w6 = flRng_.next();
    // Turns the throw by up to a quarter radian either way and scales it by 0.55 to 1.3; the cap
    // below shortens it without changing its direction.
    const float spread = (w1 - 0.5f) * 0.5f, sc = std::cos(spread), ss = std::sin(spread);
    float vx = (sc * velX - ss * velY) * (0.55f + 0.75f * w2), vy = (ss * velX + sc * velY) * (0.55f + 0.75f * w2);
    const float speed = std::hypot(vx, vy), cap = 1400 * m_.dpr;
    if (speed > cap) {
      vx *= cap / speed;
      vy *= cap / speed;
    }
    const bool big = w3 < 0.07f;
    const float bright = 0.82f + 0.36f * w6;
    FlingGrain f;
    // The edge was judged at the home position, but the grain leaves from where it is now.
    f.x = g.x;
    f.y = g.y;
    f.vx = vx;
    f.vy = vy;
    f.life = 0.4f + 0.55f * w4;
    f.sz = (big ? 2.4f + 1.5f * w5 : 1.2f + 1.3f * w5) * shedGrainScale_ * m_.dpr * 0.6f;
    f.col = {g.col.r * bright, g.col.g * bright, g.col.b * bright};
    writeFling(f);
    ++made;
  }
  if (made > 0) flDirty_ = true;
}

void SandburstRenderer::drizzle(SliceDrag& d) {
  if (d.grains.empty()) return;
  const size_t count = d.grains.size();
  // Home positions are used as picked up, so the base angle takes spin0 and no rotation is needed,
  // unlike in shed.
  const float base = d.a0 + d.spin0;
  for (int t = 0; t < 10; ++t) {
    const DragGrain& g = d.grains[std::min(size_t(flRng_.next() * float(count)), count - 1)];
    // y grows downwards, so this keeps grains from the slice's lower edge. At most ten picks are
    // tried and one grain falls per call.
    if (insideSlice(d, g.hx, g.hy + 7 * m_.dpr, base) || insideSlice(d, g.hx, g.hy + 15 * m_.dpr, base)) continue;
    const float w1 = flRng_.next(), w2 = flRng_.next(), w3 = flRng_.next(), w4 = flRng_.next(), w5 = flRng_.next();
    FlingGrain f;
    f.x = g.x;
    f.y = g.y;
    f.vx = 0.25f * d.kvx + (w1 - 0.5f) * 14 * m_.dpr;
    // Only downward motion is passed on, so a slice pulled up does not throw its drizzle upwards.
    f.vy = 0.25f * std::max(d.kvy, 0.f) + 10 * w2 * m_.dpr;
    f.grav = 520 * m_.dpr;
    // The time to fall 18 to 32 dpr from rest, by sqrt(2 * height / grav): about 0.26 to 0.35 s.
    f.life = std::sqrt(2 * (18 + 14 * w3) * m_.dpr / f.grav);
    f.sz = (0.9f + 1.1f * w4) * shedGrainScale_ * m_.dpr * 0.6f;
    const float bright = 0.78f + 0.34f * w5;
    f.col = {g.col.r * bright, g.col.g * bright, g.col.b * bright};
    writeFling(f);
    flDirty_ = true;
    return;
  }
}

void SandburstRenderer::returnBurst(SliceDrag& d) {
  if (d.grains.empty()) return;
  const float dx = d.seatX - d.relX, dy = d.seatY - d.relY;
  const float L = std::hypot(dx, dy);
  // A slice dropped close to its seat lands without a burst; this also keeps L clear of zero for
  // the divisions below.
  if (L <= 40 * m_.dpr) return;
  // A little over half the descent speed: 400 pixels in 0.25 s is 1600, capped to 1300 at dpr 1,
  // which gives 715.
  const float speed = std::min(L / std::max(d.descendDur, 0.08f), 1300 * m_.dpr) * 0.55f;
  shed(d, dx / L, dy / L, dx / L * speed, dy / L * speed, 640, true);
}

void SandburstRenderer::dragCancelled(const VizNodePtr& node, QPointF /*at*/) {
  SliceDrag* d = sliceDrag_.get();
  if (!d || d->node != node) return;
  d->cancelling = true;
  const auto rel = meanAt(d->grains, &DragGrain::x, &DragGrain::y);
  const auto home = meanAt(d->grains, &DragGrain::hx, &DragGrain::hy);
  d->relX = rel[0];
  d->relY = rel[1];
  d->homeCX = home[0];
  d->homeCY = home[1];

  const float ex = d->relX - m_.Cx, ey = d->relY - m_.Cy;
  float turn = 0;
  // With the slice's centre on the burst's centre there is no direction to turn to, so the turn
  // stays zero.
  if (ex * ex + ey * ey > 1) {
    // Turns the burst so the slice's middle angle points at where it was let go, by the shorter
    // way: a difference of -6 becomes about 0.28.
    turn = std::atan2(ey, ex) - ((d->a0 + d->a1) / 2 + spin_);
    turn -= kSliceTurn * std::floor(turn / kSliceTurn);  // [0, 2 pi)
    if (turn > kPi) turn -= kSliceTurn;            // (-pi, pi]
  }
  const float newSpin = spin_ + turn;
  d->alignDur = 0.12f + 0.18f * std::fabs(turn) / kPi;
  d->descendDur = std::max(0.5f * dragReturnDur_, 0.12f);
  d->cancelT = 0;
  // The seat is the home centre after the whole turn, measured from the spin at pickup and not
  // from the present one.
  const float rot = newSpin - d->spin0, c = std::cos(rot), s = std::sin(rot);
  const float vx = d->homeCX - m_.Cx, vy = d->homeCY - m_.Cy;
  d->seatX = m_.Cx + c * vx - s * vy;
  d->seatY = m_.Cy + s * vx + c * vy;

  spinFrom_ = spin_;
  spinTo_ = newSpin;
  spinDelay_ = 0;
  // The spin lasts as long as the align phase, so the slice descends onto a burst that has stopped
  // turning.
  spinDur_ = d->alignDur;
  if (std::fabs(newSpin - spin_) < 0.00001f) {
    spinT_ = 1;
    spin_ = newSpin;
  } else {
    spinT_ = 0;
  }

  // Three ways to reopen the gap: reverse the closing if it is still running, replay it backwards
  // from its end if no other build came since, or else lay out afresh with the node included. In
  // the last case the saved layout is outdated and is let go.
  if (transOn_ && transDir_ > 0 && dragEase_) {
    transDir_ = -1;
    transDur_ = d->alignDur;
  } else if (buildStamp_ == dragMorphStamp_ && preDragG_) {
    ngrains_ = dragMorphN_;
    trans_ = 1;
    transDir_ = -1;
    transDur_ = d->alignDur;
    transOn_ = true;
    dragEase_ = true;
  } else {
    dragExclude_.reset();
    build(nullptr, false, true);
    startTransition(d->alignDur + d->descendDur);
    dragEase_ = true;
    preDragG_.reset();
  }
}

void SandburstRenderer::finishDragRewind() {
  transDir_ = 1;
  dragEase_ = false;
  // The exclusion has to go before build, so the node is laid out again, and prevG_ must already
  // hold the saved grains by then.
  dragExclude_.reset();
  dragMorphStamp_ = -1;
  if (preDragG_) {
    prevG_ = std::move(preDragG_);
    build(nullptr, false, true);
  }
  preDragG_.reset();
  trans_ = 1;
  transOn_ = false;
  ngrains_ = ngrainsLive_;
  dropLeavingGrains();
}

void SandburstRenderer::dragCommitted(const VizNodePtr& node, QPointF /*at*/) {
  if (sliceDrag_ && sliceDrag_->node == node) {
    // Takes the slice out of the renderer, so it stops being stepped and drawn at once and is
    // freed at the end of this block.
    const std::unique_ptr<SliceDrag> d = std::move(sliceDrag_);
    const int64_t resv0 = resv_;
    Mulberry32 S(sandHashSeed(node->id, 0x1597));
    const int64_t n = int64_t(d->grains.size());
    const int64_t flying = int64_t(fly_.size());
    // Slots left of 51200, but at least 400, decide the stride o: 18000 grains with 45000 already
    // flying leave 6200 slots, so every third grain flies.
    const int64_t divisor = flying < 50801 ? 51200 - flying : 400;
    const int64_t o = std::max<int64_t>(1, (n + divisor - 1) / divisor);
    // A multiple of o, so that the loop, which steps by o, does land on the indices kept as jets,
    // spaced to stay within kSandJetMax.
    const int64_t J = std::max<int64_t>(1, (n + kSandJetMax * o - 1) / (kSandJetMax * o)) * o;
    const SandCan can = canDev();
    const float side = can.mouthX >= m_.Cx ? 0.3f : -0.3f;
    std::vector<JetGrain> jets;
    for (int64_t i = 0; i < n && fly_.size() <= size_t(kSandPileSlots - 1); i += o) {
      const DragGrain& g = d->grains[size_t(i)];
      const float u1 = S.next(), u2 = S.next(), u3 = S.next(), u4 = S.next();
      if (i % J == 0 && int64_t(jets.size()) < kSandJetMax) {
        ++resv_;
        jets.push_back({g.a, g.r, g.sz, g.col, g.hx, g.hy});
      }
      const auto [lat, lift] = sandBinSlot(resv0 + i);
      PileFly f;
      f.mode = PileFly::bin;
      f.x0 = g.x;
      f.y0 = g.y;
      // A point 30 percent of the way to the bin's mouth, jittered so the paths don't coincide.
      f.p1x = g.x + 0.3f * (can.mouthX - g.x) + (u1 - 0.5f) * 9 * m_.dpr;
      f.p1y = g.y + 0.3f * (can.mouthY - g.y) + (u2 - 0.5f) * 9 * m_.dpr;
      f.bx = side + 0.7f * (u1 - 0.5f);
      f.by = (62 + 58 * u2) * m_.dpr;
      f.sx = lat;
      f.sy = lift;
      f.szd = g.sz;
      f.cs = std::clamp(g.sz / m_.dpr * 1.35f, 2.1f, 4.4f);
      f.col = g.col;
      f.seed = 6.283f * u3;
      f.t0 = clk_ + 0.12f * u1;
      f.dur = 0.4f + 0.25f * u4;
      fly_.push_back(f);
    }
    // One record for the one deletion: the stage counts and undoes each
    // record as a deletion of its own.
    const int64_t reserved = int64_t(jets.size());
    deleted_.push_back(DeleteRecord{node, node->bytes, d->a0, d->a1, resv0, reserved, std::move(jets)});
  }
  // The gap stays closed: with the saved layout released, nothing is left to rewind to. This runs
  // even if no slice matched the node.
  dragExclude_.reset();
  preDragG_.reset();
  dragMorphStamp_ = -1;
}

void SandburstRenderer::encodeSlice(GpuRenderEncoder& enc) {
  const SliceDrag* d = sliceDrag_.get();
  if (!d || !d->tex || d->mesh.empty()) return;
  const float lift = d->lift;
  std::array<QuiltVertex, kSandQuiltSide * kSandQuiltSide> pts{};
  // Sends pts as it stands at the call, so each pass fills it first. The passes go from back to
  // front: imprint, shadow, slice.
  const auto draw = [&](const std::shared_ptr<GpuRenderPipeline>& pipe, const void* frag, size_t fragLen) {
    enc.setRenderPipeline(pipe);
    enc.setVertexBytes(pts.data(), sizeof pts, 0);
    enc.setFragmentBytes(frag, fragLen, 0);
    enc.setFragmentTexture(d->tex, 0);
    enc.drawIndexedPrimitives(GpuPrimitiveType::triangle, quiltIdxN_, quiltIdx_, 0);
  };
  // The imprint belongs to the gap left by this drag, so it is skipped after any other build and
  // fades as the gap closes.
  if (lift > 0.02f && buildStamp_ == dragMorphStamp_) {
    const float strength = lift * (1 - easedTrans()) * 0.3f;
    if (strength > 0.012f) {
      const float turn = spin_ - d->spin0, c = std::cos(turn), s = std::sin(turn);
      for (size_t i = 0; i < pts.size(); ++i) {
        const QuiltPt& p = d->mesh[i];
        // Home positions turned with the burst, so the hollow stays in the sand while the slice
        // moves away.
        float x = p.hx, y = p.hy;
        if (turn != 0) {
          const float vx = x - m_.Cx, vy = y - m_.Cy;
          x = m_.Cx + c * vx - s * vy;
          y = m_.Cy + s * vx + c * vy;
        }
        pts[i] = {x, y, p.u, p.v};
      }
      const float frag[8] = {m_.Cx, m_.Cy, m_.R0, m_.ROUT, strength, 1.2f, m_.dpr, 0};
      draw(sliceImprintPipe_, frag, sizeof frag);
    }
  }
  if (lift > 0.02f) {
    const auto [mx, my] = meanAt(d->mesh, &QuiltPt::x, &QuiltPt::y);
    // Grows the shadow about the quilt's centre and shifts it right and down with the lift: fully
    // lifted at dpr 2, by about 17 and 22 pixels.
    const float s = 1 + 0.05f * lift, ox = 8.498f * m_.dpr * lift, oy = 11.13f * m_.dpr * lift;
    for (size_t i = 0; i < pts.size(); ++i) {
      const QuiltPt& p = d->mesh[i];
      pts[i] = {(p.x - mx) * s + mx + ox, (p.y - my) * s + my + oy, p.u, p.v};
    }
    // Order as the shadow function reads it; strength and blur both grow with height, the blur
    // from mip level 1.5 to 3.
    const float frag[8] = {m_.Cx, m_.Cy, m_.R0, m_.ROUT, 0.34f * lift, 1.5f + 1.5f * lift, m_.dpr, 0};
    draw(sliceShadowPipe_, frag, sizeof frag);
  }
  for (size_t i = 0; i < pts.size(); ++i) pts[i] = {d->mesh[i].x, d->mesh[i].y, d->mesh[i].u, d->mesh[i].v};
  const float frag[4] = {lift, 0, 0, 0};
  draw(slicePipe_, frag, sizeof frag);
}

}  // namespace tw
