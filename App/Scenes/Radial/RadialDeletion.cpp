// Hold to delete: the effect record of a target orb and its displayed
// subtree, the charge that ignites them one after the other down the links,
// the fire, the completion and the shared ignition and front glyphs. The
// burst itself is drawn by RadialBurst.cpp.
//
// The completion of a fire is called exactly once: by the effect clock once
// everything has died, by a flush when another effect takes over, or at
// once when the node has no orb. A fire that arrives while an earlier one
// still runs completes the earlier one first, so no deletion is lost.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "App/Scenes/Mulberry32.hpp"
#include "App/Scenes/Radial/RadialFxMath.hpp"
#include "App/Scenes/Radial/RadialRenderer.hpp"
#include "App/Stage/Services/VizDebug.hpp"

namespace tw {

using radial::Debris;
using radial::FxCtx;
using radial::FxSub;
using radial::Laid;
using namespace radial;

namespace {

// Stands for a moment not yet scheduled; novaFire() replaces it with real death and end times.
constexpr float kNever = 1e9f;

// The target's subtree in `laid`: keys whose parent key is already in the
// set, found by repeated passes in layout order.
std::unordered_set<std::string> subtreeKeys(const std::vector<Laid>& laid, const std::string& key) {
  std::unordered_set<std::string> set{key};
  // Stops after a pass that adds nothing. With parents ahead of their children, one pass finds the
  // subtree and a second confirms it; other orders only take more passes.
  for (bool added = true; added;) {
    added = false;
    for (const Laid& l : laid)
      if (!set.count(l.key) && set.count(l.parentKey)) {
        set.insert(l.key);
        added = true;
      }
  }
  return set;
}

// Width follows the square root of the share: the whole of B gives 7.8, a quarter gives 4.3 and an
// empty node 0.8. B must be above zero, which makeCtx() ensures.
float linkWidth(int64_t size, float B) { return std::sqrt(float(size) / B) * 7 + 0.8f; }

}  // namespace

// Copies the geometry and colours of the orb and its laid out descendants into a record. Gives
// nothing for a null node or one without an orb, which callers must check.
std::optional<FxCtx> RadialRenderer::makeCtx(const VizNodePtr& node) const {
  if (!node) return std::nullopt;
  const auto at = std::find_if(laid_.begin(), laid_.end(), [&](const Laid& l) { return l.node == node; });
  if (at == laid_.end()) return std::nullopt;
  const Laid& t = *at;
  const float B = drillRoot_ ? std::max(1.f, float(drillRoot_->bytes)) : 1.f;
  const std::unordered_set<std::string> keys = subtreeKeys(laid_, t.key);

  FxCtx ctx;
  for (const Laid& l : laid_) {
    if (!keys.count(l.key) || l.key == t.key) continue;
    FxSub s;
    s.x = l.x;
    s.y = l.y;
    s.r = l.dotR;
    s.a = l.a;
    s.col = l.style.fill;
    s.key = l.key;
    s.pk = l.parentKey;
    s.d = l.d;
    s.w = linkWidth(l.size, B);
    ctx.subs.push_back(std::move(s));
  }
  ctx.node = node;
  ctx.x = t.x;
  ctx.y = t.y;
  ctx.r = t.dotR;
  ctx.a = t.a;
  ctx.d = t.d;
  ctx.key = t.key;
  ctx.col = t.style.fill;
  ctx.C = C_;
  ctx.rings = rings_;
  ctx.pW = linkWidth(t.size, B);
  if (const auto p = laidOf_.find(t.parentKey); p != laidOf_.end()) {
    ctx.pX = laid_[p->second].x;
    ctx.pY = laid_[p->second].y;
  } else {
    // Without a parent orb the link starts on the hub's edge, on the ray towards the target: with
    // h 10 and the target at (30, 40) from the centre, the start is at (6, 8). The floor on the
    // length avoids dividing by zero at the centre.
    const float h = radHubHitRadius(hubRing1_);
    const float dx = t.x - C_[0], dy = t.y - C_[1];
    const float len = std::max(0.001f, std::hypot(dx, dy));
    ctx.pX = C_[0] + h * dx / len;
    ctx.pY = C_[1] + h * dy / len;
  }
  return ctx;
}

// Resets the record's timeline, gives each descendant its ignition time and rolls the particles in
// advance, so drawing a frame needs no new random state for them.
void RadialRenderer::cascadeStart(FxCtx& ctx) const {
  ctx.T = 0;
  ctx.rel = false;
  ctx.fired = false;
  ctx.bs = std::max(0.05f, boomSpeed_);
  ctx.tA = 0;
  ctx.tFin = ctx.tRel = ctx.tEnd = kNever;
  // Sorting by depth puts parents before children. The search below looks only at earlier entries
  // and needs the parent's tA; `par` is an index into this order, so the list must not be
  // reordered later.
  std::stable_sort(ctx.subs.begin(), ctx.subs.end(), [](const FxSub& a, const FxSub& b) { return a.d < b.d; });
  const float v = std::max(60.f, ctx.rings[3] * 1.5f) * ctx.bs;
  // One stream, seeded by the target's key, feeds the particles below. Adding or moving a draw
  // changes what comes after it.
  Mulberry32 rng(uint32_t(radHash(ctx.key) * 0x9E3779B1u) ^ 0x1CA3u);
  const auto u = [&] { return rng.next(); };
  for (size_t i = 0; i < ctx.subs.size(); ++i) {
    FxSub& s = ctx.subs[i];
    // Stays -1 when the parent is the target itself, and the link then starts at the target at
    // time 0.
    s.par = -1;
    float px = ctx.x, py = ctx.y, ptA = 0;
    for (size_t j = 0; j < i; ++j)
      if (ctx.subs[j].key == s.pk) {
        s.par = int64_t(j);
        px = ctx.subs[j].x;
        py = ctx.subs[j].y;
        ptA = ctx.subs[j].tA;
        break;
      }
    // Ignition adds up along the links: at speed 300, a link 150 long lights its orb 0.5 after the
    // parent.
    s.tA = ptA + std::hypot(s.x - px, s.y - py) / v;
    s.tDie = kNever;
    // A radius of 20 gives 2800 grains; radii of 10 and below get 1400, and 30 and above 4200.
    const int n = std::clamp(int(s.r * 140), 1400, 4200);
    s.dust.resize(size_t(n));
    for (Debris& d : s.dust) {
      const float ang = 6.2831853f * u();
      d.dx = std::cos(ang);
      d.dy = std::sin(ang);
      // The square root favours fast grains, between 30 and 220, whereas the product of two draws
      // used for the target's debris favours slow ones.
      d.sp = std::sqrt(u()) * 190 + 30;
      d.sz = u() * 3.2f + 1.6f;
      const float u4 = u(), u5 = u();
      d.tint = u4 < 0.35f ? u5 * 0.5f + 0.5f : u5 * 0.15f;
      d.swirl = (u() - 0.5f) * 2.6f;
      d.tw = u() * 6.2832f;
    }
  }
  // 1.35 times the ring spacing, but at least 120: a spacing of 100 gives 135.
  ctx.shR = std::max(120.f, (ctx.rings[2] - ctx.rings[1]) * 1.35f);
  ctx.deb.resize(7000);
  for (Debris& d : ctx.deb) {
    const float ang = 6.2831853f * u();
    d.dx = std::cos(ang);
    d.dy = std::sin(ang);
    const float u2 = u(), u3 = u();
    d.sp = u2 * u3 * 320 + 50;
    d.sz = u() * 4.4f + 2.2f;
    const float u5 = u(), u6 = u();
    d.tint = u5 < 0.4f ? u6 * 0.5f + 0.5f : u6 * 0.15f;
    d.swirl = (u() - 0.5f) * 2.2f;
    d.tw = u() * 6.2832f;
  }
}

void RadialRenderer::flushFx() {
  if (!fx_) return;
  std::optional<FxCtx> ended = std::move(fx_);
  // A moved-from optional still counts as filled, so it needs the reset. Clearing before the
  // completion runs also lets that completion start another deletion without meeting this one.
  fx_.reset();
  fxDie_.clear();
  // `rel` marks a completion already released, and is set before the call so it cannot be released
  // again.
  if (!ended->rel) {
    ended->rel = true;
    if (std::function<void()> done = std::move(ended->completion)) done();
  }
}

void RadialRenderer::delCharge(const VizNodePtr& node, float k) {
  // A negative `k` means the hold was let go. The record stays so emitCharge() can fade it out;
  // repeating the call does not restart the cooling.
  if (k < 0) {
    if (charge_ && chargeHeld_) {
      chargeHeld_ = false;
      coolT0_ = timeNow_;
      coolK0_ = charge_->k;
    }
    return;
  }
  // Pressing the same node again while it cools also starts a new cascade, from time 0.
  if (!charge_ || charge_->node != node || !chargeHeld_) {
    flushFx();
    charge_ = makeCtx(node);
    if (!charge_) return;
    cascadeStart(*charge_);
  }
  charge_->k = k;
  chargeHeld_ = true;
}

void RadialRenderer::delFire(const VizNodePtr& node, std::function<void()> completion) {
  std::optional<FxCtx> rec;
  // A charge still held on this node keeps its elapsed time and particles, so the burst carries on
  // from what is on screen. Otherwise a fresh cascade is made below.
  if (charge_ && chargeHeld_ && charge_->node == node) rec = std::move(charge_);
  charge_.reset();
  // An earlier fire still running is completed before this one takes its
  // place; its deletion must not be lost.
  flushFx();
  if (!rec) {
    rec = makeCtx(node);
    if (rec) cascadeStart(*rec);
  }
  if (!rec) {
    if (completion) completion();
    return;
  }
  rec->completion = std::move(completion);
  fx_ = std::move(rec);
  novaFire(*fx_);
}

void RadialRenderer::novaFire(FxCtx& ctx) {
  ctx.fired = true;
  // With T at 1 and speed 1, the target bursts at 1.08, a child with tA 0.5 dies at 1.58, and if
  // it is the last the effect ends at 2.63.
  ctx.tFin = ctx.T + 0.08f / ctx.bs;
  // Starting from the target's own death gives a target without descendants a proper end too.
  float last = ctx.tFin;
  for (FxSub& s : ctx.subs) {
    s.tDie = ctx.tFin + s.tA;
    last = std::max(last, s.tDie);
  }
  ctx.tRel = ctx.tEnd = last + 1.05f / ctx.bs;
  // These times belong to this record's own clock, so entries of an earlier fire must not linger.
  fxDie_.clear();
  for (const FxSub& s : ctx.subs) fxDie_[s.key] = s.tDie;
  fxDie_[ctx.key] = ctx.tFin;
  rebuild(laid_, laid_, nullptr, nullptr);
}

// ---- Drawing ---------------------------------------------------------------------

void RadialRenderer::emitCharge() {
  if (!charge_) return;
  float level = charge_->k, fade = 1;
  if (!chargeHeld_) {
    // Cooling lasts 0.17 and falls off quadratically: halfway through, a quarter of the level is
    // left. The record is dropped here, during drawing, once it has run out.
    const float b = (timeNow_ - coolT0_) / 0.17f;
    if (b >= 1) {
      charge_.reset();
      return;
    }
    fade = (1 - b) * (1 - b);
    level = coolK0_ * fade;
  }
  const FxCtx& c = *charge_;
  const float H = float(VizDebug::shared().holdSeconds());
  igniteGlyphs(c.x, c.y, c.r, 0, c.col, fxClamp01(level));
  for (const FxSub& s : c.subs) {
    if (!(c.T > s.tA)) continue;
    // A descendant heats by the time since the front reached it, full after one hold length, while
    // the target follows the level given to delCharge().
    igniteGlyphs(s.x, s.y, s.r, s.a * 17, s.col, fxClamp01((c.T - s.tA) / H) * fade);
    if (chargeHeld_ && c.T - s.tA < 0.5f)
      fxSprite(sprites_, fxDisc(s.x, s.y, 2.4f * s.r, 0, 0, 0, VizRGB{1.35f, 0.30f, 0.18f},
                                0.55f * std::exp(-7 * (c.T - s.tA)), true));
  }
  if (!chargeHeld_) return;
  for (const FxSub& s : c.subs) {
    const bool top = s.par < 0;
    const float t0 = top ? 0.f : c.subs[size_t(s.par)].tA;
    const std::array<float, 2> from = top ? std::array<float, 2>{c.x, c.y}
                                          : std::array<float, 2>{c.subs[size_t(s.par)].x, c.subs[size_t(s.par)].y};
    // Both tests together also guarantee tA is above t0, so the division is by a positive span.
    if (c.T > t0 && s.tA > c.T) emitFront(c, from, {s.x, s.y}, (c.T - t0) / (s.tA - t0), true);
  }
}

// Draws one heating orb at strength `ks`, from 0 to 1. The bits of chargeFx_ combine: 1 closes a
// ring on the orb, 2 makes it beat and throw embers, 4 shrinks it over a dark disc and draws
// points in; 8 alone adds just the filled disc.
void RadialRenderer::igniteGlyphs(float x, float y, float r, float phase, VizRGB col, float ks) {
  if (ks <= 0.003f) return;
  const float k2 = ks * ks, t = timeNow_;
  // The shake grows with the square of the strength: radius 20 at half strength gives 0.7.
  const float A = 0.14f * r * k2;
  const float cx = x + A * (std::sin(41 * t + phase) + 0.5f * std::sin(23.7f * t));
  const float cy = y + A * (std::cos(37.3f * t + phase) + 0.5f * std::sin(29.1f * t));
  const float L = fxLum(col);
  const float heat = 1 + 2.2f * ks, boost = 1 + 0.55f * k2;
  // Pushes the channels away from their luminance, then brightens. At full strength the factors
  // are 3.2 and 1.55, the same as emitNova() uses for the target, so charge and burst meet without
  // a jump in colour.
  const VizRGB hot{(L + (col.r - L) * heat) * boost, (L + (col.g - L) * heat) * boost,
                   (L + (col.b - L) * heat) * boost};
  float rho = r;
  if (chargeFx_ & 4) rho = r * (1 - 0.42f * k2);
  if (chargeFx_ & 2) {
    // Cubing the positive half of the wave makes short beats with rests between, at most 17
    // percent larger.
    const float beat = std::max(0.f, std::sin((7 * k2 + 2.6f) * t + phase));
    rho *= 1 + (0.65f * k2 + 0.35f) * 0.17f * beat * beat * beat;
  }
  if (chargeFx_ & 4) {
    fxSprite(sprites_, fxDisc(x, y, 1.08f * r, 2, 0, 0, VizRGB{0.012f, 0.014f, 0.026f}, 0.94f * std::min(1.f, 4 * ks),
                              false));
    for (int j = 0; j <= 8; ++j) {
      // The fractional part gives each point a fixed, scattered place, and `q` runs from 0 to 1
      // over and over with time, so nothing is stored between frames.
      const float p0 = 0.618f * float(j) + 0.09f * phase, p = p0 - std::floor(p0);
      const float q0 = 5.1f * p + (0.7f * p + 0.8f) * t, q = q0 - std::floor(q0);
      const float d = 2.1f * r - (2.1f * r - rho) * q, ang = 6.2832f * p + 0.35f * t;
      fxPoint(points_, cx + d * std::cos(ang), cy + d * std::sin(ang), 1.8f * q + 1.4f, hot, 0.8f * k2 * q * q);
    }
  }
  if (chargeFx_ & (4 | 2 | 8))
    fxSprite(sprites_, fxDisc(cx, cy, rho, 2, 0, 0, fxMix(col, hot, 0.45f * ks), 0.95f, false));
  fxSprite(sprites_, fxDisc(cx, cy, rho, 4, 0.7f * (1 - ks), 0.1f, hot, 0.7f * ks + 0.3f, true));
  fxSprite(sprites_, fxDisc(cx, cy, rho * (1.4f * k2 + 1.5f), 0, 0, 0, hot, 0.28f * k2 + 0.04f, true));
  if (chargeFx_ & 1) {
    // The ring closes from three radii at strength 0 to the orb's edge at strength 1.
    const float R = rho + (1 - fxSmooth(ks)) * (3 * r - rho);
    fxSprite(sprites_, fxDisc(cx, cy, 1.35f * R, 1, 1 / 1.35f, 0.05f, hot, 0.68f * ks + 0.22f, true));
    for (int j = 0; j <= 9; ++j) {
      const float p0 = 0.7548f * float(j) + 0.07f * phase, p = p0 - std::floor(p0);
      const float q0 = 3.7f * p + (0.5f * p + 0.55f) * t, q = q0 - std::floor(q0);
      const float d = R - (R - rho) * q, ang = 6.2832f * p + phase + (p + 0.5f) * t;
      fxPoint(points_, cx + d * std::cos(ang), cy + d * std::sin(ang), 1.6f * (1 - q) + 1.6f, hot,
              (0.65f * q + 0.35f) * (0.55f * ks + 0.15f));
    }
  }
  if ((chargeFx_ & 2) && k2 > 0.02f) {
    // From 4 embers up to 16; half strength gives 7.
    const int n = int(12 * k2) + 4;
    for (int j = 0; j < n; ++j) {
      const float p0 = 0.3819f * float(j) + 0.13f * phase, p = p0 - std::floor(p0);
      const float q0 = 7.3f * p + (0.9f * p + 0.5f) * (1.5f * k2 + 0.7f) * t, q = q0 - std::floor(q0);
      const float ang = 6.2832f * p + 0.4f * std::sin(9 * p + 0.9f * t);
      const float d = rho * (1.6f * q + 1.02f);
      fxPoint(points_, cx + d * std::cos(ang), cy + d * std::sin(ang), 2.1f * (1 - q) + 1.5f,
              VizRGB{1.3f, 0.45f * p + 0.5f, 0.18f}, (1 - q) * (1 - q) * (0.7f * k2 + 0.3f));
    }
  }
}

// Draws a front at fraction `k` of a link, with a tail of up to six points behind it: red for the
// charge, white for deaths.
void RadialRenderer::emitFront(const FxCtx& ctx, std::array<float, 2> from, std::array<float, 2> to, float k,
                               bool red) {
  for (int i = 5; i >= 0; --i) {
    const float h = k - 0.055f * float(i);
    // Tail points that would lie before the link's start are left out: at k 0.1 only the first
    // two, at 0.1 and 0.045, are drawn.
    if (h <= 0) continue;
    const float B = 1 - float(i) / 6;
    const auto p = fxPolar(ctx.C, from, to, h);
    const float s = red ? B * 2.6f + 1.8f : B * 3.4f + 2.4f;
    const VizRGB col = red ? VizRGB{1.3f * B + 0.12f, 0.26f * B + 0.04f, 0.16f * B + 0.03f}
                           : VizRGB{1.3f * B + 0.15f, 1.24f * B + 0.12f, 1.05f * B + 0.1f};
    fxPoint(points_, p[0], p[1], s, col, 0.85f * B);
  }
  const auto head = fxPolar(ctx.C, from, to, k);
  if (red)
    fxSprite(sprites_, fxDisc(head[0], head[1], 7, 0, 0, 0, VizRGB{1.45f, 0.28f, 0.18f}, 0.95f, true));
  else
    fxSprite(sprites_, fxDisc(head[0], head[1], 9.5f, 0, 0, 0, VizRGB{1.45f, 1.38f, 1.18f}, 1, true));
}

}  // namespace tw
