// Drag to the Trash: the lifted orb comes loose with its visible subtree,
// whose orbs hang from it on springy tendons, while the other orbs are
// pushed aside and spring back. Dropped on the Trash and allowed by the
// deletion gate, the bundle flies into the drop point and vanishes;
// otherwise it springs home and the layout from before the drag returns.
//
// A node folded into a bucket orb (a ledger row of a planned item, say) is
// lifted on that bucket's orb, as the ledger shows it there.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "App/Scenes/Radial/RadialFxMath.hpp"
#include "App/Scenes/Radial/RadialRenderer.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"

namespace tw {

using namespace radial;

namespace {

// Width follows the square root of the orb's share of the drill root's bytes: a quarter share
// gives 0.5 * 7 + 0.8 = 4.3. The divisor is at least 1, so an empty root cannot divide by zero.
float strokeWidth(int64_t size, const VizNodePtr& drillRoot) {
  const float B = drillRoot ? std::max(1.f, float(drillRoot->bytes)) : 1.f;
  return std::sqrt(float(size) / B) * 7 + 0.8f;
}

// A synthetic collection stands for files inside its folder.
std::string gatePath(const VizNode& node) { return node.syntheticKind ? node.path + "/\u2026" : node.path; }

}  // namespace

// An earlier drag is finished first, which puts the resting layout back before it is copied again.
// Nothing starts during a deletion effect, without a layout, or when no orb stands for the node.
void RadialRenderer::dragBegan(const VizNodePtr& node, QPointF at) {
  if (drag_) finishDrag();
  if (fx_ || !layout_ || !node) return;
  const Laid* L = nullptr;
  for (const Laid& l : laid_)
    if (l.node == node) {
      L = &l;
      break;
    }
  if (!L) {
    for (const Laid& l : laid_) {
      if (!l.node || !l.node->isVirtual) continue;
      const VizNodes& members = l.node->children();
      if (std::find(members.begin(), members.end(), node) != members.end()) {
        L = &l;
        break;
      }
    }
  }
  if (!L) return;
  dragBase_ = laid_;
  const Laid& orb = *L;

  auto ctx = std::make_unique<DragCtx>();
  std::unordered_set<std::string> keys{orb.key};
  std::vector<const Laid*> found;
  // Passes repeat until one adds nothing, since laid_ need not list a parent before its child. A
  // key enters only after its parent's, so found holds parents first; the kidAt lookup below and
  // stepDrag rely on that order.
  for (bool added = true; added;) {
    added = false;
    for (const Laid& l : laid_)
      if (!keys.count(l.key) && keys.count(l.parentKey)) {
        keys.insert(l.key);
        found.push_back(&l);
        added = true;
      }
  }
  dragKeys_ = std::set<std::string>(keys.begin(), keys.end());
  for (const Laid* e : found) {
    DragKid k;
    float px = orb.x, py = orb.y;
    if (const auto p = ctx->kidAt.find(e->parentKey); p != ctx->kidAt.end()) {
      k.par = p->second;
      px = ctx->kids[size_t(p->second)].x;
      py = ctx->kids[size_t(p->second)].y;
    }
    const uint32_t h = radHash(e->key);
    k.key = e->key;
    k.pk = e->parentKey;
    k.d = e->d;
    // Taken from the key's hash, so a tendon sags and sways alike in every drag.
    k.sagSign = (h & 1u) ? -1.f : 1.f;
    k.phase = float(h % 628u) * 0.01f;
    k.x = k.homeX = e->x;
    k.y = k.homeY = e->y;
    k.r = e->dotR;
    k.w = strokeWidth(e->size, drillRoot_);
    k.col = e->style.fill;
    k.restDX = e->x - px;
    k.restDY = e->y - py;
    // The extra 12% is slack to sag with. A kid offset by (30, 40) with radius 6 gets max(50, 14)
    // * 1.12 = 56.
    k.restLen = std::max(std::hypot(k.restDX, k.restDY), e->dotR + 8) * 1.12f;
    ctx->kidAt[e->key] = int64_t(ctx->kids.size());
    ctx->kids.push_back(std::move(k));
  }
  if (const auto p = laidOf_.find(orb.parentKey); p != laidOf_.end()) {
    ctx->parX = laid_[p->second].x;
    ctx->parY = laid_[p->second].y;
  } else {
    // Without a laid-out parent the tendon hangs from the hub's rim, on the side facing the orb.
    const float rho = radHubHitRadius(hubRing1_);
    const float dx = orb.x - C_[0], dy = orb.y - C_[1];
    const float len = std::max(0.001f, std::hypot(dx, dy));
    ctx->parX = C_[0] + rho * dx / len;
    ctx->parY = C_[1] + rho * dy / len;
  }
  ctx->node = node;
  ctx->key = orb.key;
  ctx->d = orb.d;
  ctx->r = orb.dotR;
  ctx->w = strokeWidth(orb.size, drillRoot_);
  ctx->col = orb.style.fill;
  ctx->homeX = ctx->x = orb.x;
  ctx->homeY = ctx->y = orb.y;
  // An orb centred at (100, 50) and gripped at (104, 47) stores (-4, 3). stepDrag adds this to the
  // pointer, so the orb does not jump under it.
  ctx->grabDX = orb.x - float(at.x());
  ctx->grabDY = orb.y - float(at.y());
  ctx->targetX = float(at.x());
  ctx->targetY = float(at.y());
  ctx->snapT = timeNow_;
  drag_ = std::move(ctx);

  // The map shows the pills of the resting orbs, unchanged, while the drag
  // rebuilds the layout every frame.
  const QRectF plot = radPlotRect(*layout_);
  std::optional<RadBaseLabels> fresh;
  const RadBaseLabels* base = nullptr;
  if (baseCache_ && baseStamp_.same(buildStamp_, plot, "")) {
    base = &*baseCache_;
  } else {
    fresh = buildBaseLabels(plot);
    base = fresh ? &*fresh : nullptr;
  }
  std::vector<VizLabel> pills;
  if (base) {
    std::unordered_set<int64_t> lifted;
    for (const Laid& l : laid_)
      if (dragKeys_.count(l.key)) lifted.insert(radLabelId(l));
    for (const VizLabel& p : base->pills)
      if (!lifted.count(p.id)) pills.push_back(p);
  }
  // Collected before rebuildDrag, while laid_ still holds the resting layout.
  dragFrozenPills_ = std::move(pills);
  rebuildDrag();
}

// A move can also start the drag; dragBegan may decline, hence the second check. Clearing
// returning lets a bundle on its way home be caught again.
void RadialRenderer::dragMoved(const VizNodePtr& node, QPointF at) {
  if (!drag_ || drag_->node != node) dragBegan(node, at);
  if (!drag_ || drag_->node != node) return;
  drag_->returning = false;
  drag_->targetX = float(at.x());
  drag_->targetY = float(at.y());
}

// Only marks the bundle as returning; stepDrag carries it home and then calls finishDrag. A cancel
// for another node ends the drag at once.
void RadialRenderer::dragCancelled(const VizNodePtr& node, QPointF /*at*/) {
  if (drag_ && drag_->node == node)
    drag_->returning = true;
  else
    finishDrag();
}

void RadialRenderer::dragCommitted(const VizNodePtr& node, QPointF at) {
  if (!drag_ || drag_->node != node) {
    finishDrag();
    return;
  }
  // The gate judges the dragged node, which can differ from the lifted orb's own. The null test on
  // root_ must come before its path is read.
  const bool refused = !root_ || !node->parent() || node->isInert || node->isVirtual ||
                       !PathGuard::isDeletable(gatePath(*node), root_->path);
  if (refused) {
    drag_->returning = true;
    return;
  }
  const DragCtx& g = *drag_;
  FxCtx ctx;
  for (const DragKid& k : g.kids) {
    FxSub s;
    s.x = k.x;
    s.y = k.y;
    s.r = k.r;
    s.col = k.col;
    s.key = k.key;
    s.pk = k.pk;
    s.d = k.d;
    s.w = k.w;
    s.a = std::atan2(k.y - C_[1], k.x - C_[0]);
    ctx.subs.push_back(std::move(s));
  }
  ctx.node = node;
  ctx.x = g.x;
  ctx.y = g.y;
  ctx.r = g.r;
  ctx.d = g.d;
  ctx.key = g.key;
  ctx.col = g.col;
  ctx.a = std::atan2(g.y - C_[1], g.x - C_[0]);
  ctx.C = C_;
  ctx.rings = rings_;
  ctx.pX = g.x;
  ctx.pY = g.y;
  ctx.pW = 1;
  // The dragged positions stay on the map until the tree changes.
  drag_.reset();
  // The reference g dangles once drag_ is reset, so ctx was filled first. Emptying dragBase_ makes
  // a later finishDrag return early instead of restoring the old layout.
  dragKeys_.clear();
  dragPush_.clear();
  dragBase_.clear();
  dragFrozenPills_.reset();
  flushFx();
  charge_.reset();
  fx_ = std::move(ctx);
  spoolFire(*fx_, {float(at.x()), float(at.y())});
}

void RadialRenderer::spoolFire(FxCtx& ctx, std::array<float, 2> sink) {
  ctx.fired = true;
  ctx.spool = sink;
  ctx.bs = 1;
  ctx.T = 0;
  ctx.tFin = std::max(0.1f, std::hypot(ctx.x - sink[0], ctx.y - sink[1]) / 2400);
  float last = ctx.tFin;
  for (FxSub& s : ctx.subs) {
    s.tDie = std::max(0.1f, std::hypot(s.x - sink[0], s.y - sink[1]) / 2400) + 0.04f;
    s.dust.clear();
    last = std::max(last, s.tDie);
  }
  ctx.tRel = ctx.tEnd = last + 0.15f;
  ctx.deb.clear();
  fxDie_.clear();
  for (const FxSub& s : ctx.subs) fxDie_[s.key] = s.tDie;
  fxDie_[ctx.key] = ctx.tFin;
  rebuild(laid_, laid_, nullptr, nullptr);
}

// Needs a live drag_. The orb moves first, then the kids, then the pushed orbs, so each stage
// works from positions already updated in this step.
void RadialRenderer::stepDrag(float dt) {
  DragCtx& g = *drag_;
  const float rate = g.returning ? 11.f : 24.f;
  const float gx = g.returning ? g.homeX : g.targetX + g.grabDX;
  const float gy = g.returning ? g.homeY : g.targetY + g.grabDY;
  // Exponential easing depends on elapsed time, not on the number of frames: a step of 1/60 s
  // covers about 33% of the remaining way when held, 17% when returning.
  const float ease = 1 - std::exp(-rate * dt);
  g.x += (gx - g.x) * ease;
  g.y += (gy - g.y) * ease;
  bool settled = !g.returning || std::hypot(g.x - g.homeX, g.y - g.homeY) < 0.8f;
  const float k = g.returning ? 70.f : 26.f;
  const float damp = std::exp(-4.2f * dt);
  for (DragKid& kid : g.kids) {
    const float px = kid.par < 0 ? g.x : g.kids[size_t(kid.par)].x;
    const float py = kid.par < 0 ? g.y : g.kids[size_t(kid.par)].y;
    float vx = ((px + kid.restDX - kid.x) * k * dt + kid.vx) * damp;
    float vy = ((py + kid.restDY - kid.y) * k * dt + kid.vy) * damp;
    float nx = kid.x + vx * dt, ny = kid.y + vy * dt;
    const float dx = nx - px, dy = ny - py, len = std::hypot(dx, dy);
    // The tendon cannot stretch past restLen. Only the outward part of the velocity is removed, so
    // the kid still swings sideways.
    if (len > kid.restLen) {
      const float ux = dx / len, uy = dy / len;
      nx = px + ux * kid.restLen;
      ny = py + uy * kid.restLen;
      const float out = vx * ux + vy * uy;
      if (out > 0) {
        vx -= out * ux;
        vy -= out * uy;
      }
    }
    kid.x = nx;
    kid.y = ny;
    kid.vx = vx;
    kid.vy = vy;
    if (g.returning && (std::hypot(kid.x - kid.homeX, kid.y - kid.homeY) > 1.2f || std::hypot(vx, vy) > 24))
      settled = false;
  }

  float most = 0;
  if (!dragBase_.empty()) {
    struct Pusher {
      float x, y, r;
    };
    std::vector<Pusher> pushers{{g.x, g.y, g.r}};
    for (const DragKid& kid : g.kids) pushers.push_back({kid.x, kid.y, kid.r});
    // Pushing fades in over the first 70 points from home, so neighbours are not jolted at lift or
    // landing; 35 points away gives half strength.
    const float lift = std::min(1.f, std::hypot(g.x - g.homeX, g.y - g.homeY) / 70);
    for (const Laid& e : dragBase_) {
      if (dragKeys_.count(e.key)) continue;
      const auto it = dragPush_.find(e.key);
      std::array<float, 4> st = it == dragPush_.end() ? std::array<float, 4>{0, 0, 0, 0} : it->second;
      float fx = 0, fy = 0;
      if (lift > 0.01f) {
        for (const Pusher& p : pushers) {
          const float Dx = e.x + st[0] - p.x, Dy = e.y + st[1] - p.y;
          const float dist = std::hypot(Dx, Dy), reach = p.r + e.dotR + 26;
          float d = dist;
          if (dist <= 0.001f) {
            if (reach <= 0.001f) continue;
            d = 0.001f;
          } else if (dist >= reach) {
            continue;
          }
          // The push grows as the gap closes: radii 20 and 14 give a reach of 60, so distance 30
          // yields 0.5 * 900 = 450 at full lift.
          const float f = (reach - d) / reach * 900 * lift;
          fx += f * Dx / d;
          fy += f * Dy / d;
        }
      }
      const float vx = st[2] + dt * (fx - 18 * st[0] - 8 * st[2]);
      const float vy = st[3] + dt * (fy - 18 * st[1] - 8 * st[3]);
      const float ox = st[0] + dt * vx, oy = st[1] + dt * vy;
      const float activity = std::fabs(ox) + std::fabs(oy) + std::fabs(vx) + std::fabs(vy);
      if (activity < 0.06f)
        dragPush_.erase(e.key);
      else
        dragPush_[e.key] = {ox, oy, vx, vy};
      most = std::max(most, activity);
    }
  }
  // Must stay last, as finishDrag destroys the context that g refers to.
  if (g.returning && settled && most < 0.6f) finishDrag();
}

void RadialRenderer::rebuildDrag() {
  if (!drag_) return;
  // Each frame starts from the resting copy, because push offsets are relative to it and would
  // pile up on already moved positions.
  std::vector<Laid> moved = dragBase_;
  for (Laid& l : moved) {
    if (l.key == drag_->key) {
      l.x = drag_->x;
      l.y = drag_->y;
    } else if (const auto k = drag_->kidAt.find(l.key); k != drag_->kidAt.end()) {
      l.x = drag_->kids[size_t(k->second)].x;
      l.y = drag_->kids[size_t(k->second)].y;
    } else if (const auto p = dragPush_.find(l.key); p != dragPush_.end()) {
      l.x += p->second[0];
      l.y += p->second[1];
    }
  }
  P_ = 1;
  rebuild(moved, moved, nullptr, nullptr);
}

// Ends the drag in one jump to the resting layout. With no drag, dragBase_ is empty and nothing is
// rebuilt, so callers need not check first.
void RadialRenderer::finishDrag() {
  drag_.reset();
  dragKeys_.clear();
  dragPush_.clear();
  dragFrozenPills_.reset();
  if (dragBase_.empty()) return;
  const std::vector<Laid> base = std::move(dragBase_);
  dragBase_.clear();
  P_ = 1;
  rebuild(base, base, nullptr, nullptr);
}

}  // namespace tw
