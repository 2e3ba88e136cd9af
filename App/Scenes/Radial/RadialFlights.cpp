// What a drag looks like: the tendon of the lifted orb snapping free, the
// springy tendons of its descendants, the arc reappearing as the bundle
// comes home, a glow on the lifted orb and the goo where dragged orbs
// squeeze past the orbs they push; and, after a drop on the Trash, the
// orbs flying into the drop point and flashing out.
#include <algorithm>
#include <cmath>

#include "App/Scenes/Radial/RadialFxMath.hpp"
#include "App/Scenes/Radial/RadialRenderer.hpp"

namespace tw {

using namespace radial;

namespace {

// Number of steps along a stroke, from 4 up to cap. A value that is not finite counts as 0 and so
// gives 4; callers can divide by the result.
int strokeCount(float n, int cap) {
  int c = std::isfinite(n) ? int(std::min(n, 1e6f)) : 0;
  if (c < 5) c = 4;
  return std::min(c, cap);
}

}  // namespace

// Turns the shorter way round: from angle 3.0 to -3.0 the difference -6 wraps to about 0.28. The
// angle is eased while the radius changes linearly, so t = 0 gives p0 and t = 1 gives p1.
std::array<float, 2> RadialRenderer::dragArc(std::array<float, 2> p0, std::array<float, 2> p1, float t) const {
  constexpr float pi = 3.1415925f, twoPi = 6.283185f;
  const float a0 = std::atan2(p0[1] - C_[1], p0[0] - C_[0]);
  const float a1 = std::atan2(p1[1] - C_[1], p1[0] - C_[0]);
  float delta = a1 - a0;
  if (!std::isfinite(delta)) {
    delta = 0;
  } else {
    delta = std::fmod(delta, twoPi);
    if (delta > pi) delta -= twoPi;
    if (delta < -pi) delta += twoPi;
  }
  const float r0 = std::hypot(p0[0] - C_[0], p0[1] - C_[1]);
  const float r1 = std::hypot(p1[0] - C_[0], p1[1] - C_[1]);
  const float ang = a0 + delta * fxSmooth(t), rad = r0 + (r1 - r0) * t;
  return {C_[0] + rad * std::cos(ang), C_[1] + rad * std::sin(ang)};
}

void RadialRenderer::emitDrag() {
  if (!drag_) return;
  const DragCtx& g = *drag_;
  const std::array<float, 2> home{g.homeX, g.homeY}, anchor{g.parX, g.parY}, pos{g.x, g.y};

  // 1. The snap trail flicking back into the anchor.
  const float age = timeNow_ - g.snapT;
  // The trail lasts 0.42 s and shrinks towards the anchor. At 0.21 s a is 0.5 and reach 0.25, so
  // only the quarter of the arc next to the anchor is left.
  if (age < 0.42f) {
    const float a = 1 - age / 0.42f, reach = a * a;
    if (reach > 0.02f) {
      const int n = strokeCount(reach * std::hypot(home[0] - anchor[0], home[1] - anchor[1]) / 3, 48);
      for (int i = 0; i <= n; ++i) {
        const float t = reach * float(i) / float(n);
        const auto p1 = dragArc(anchor, home, t), p2 = dragArc(anchor, home, std::min(1.f, t + 0.02f));
        const float l = std::max(0.001f, std::hypot(p2[0] - p1[0], p2[1] - p1[1]));
        const float nx = -(p2[1] - p1[1]) / l, ny = (p2[0] - p1[0]) / l;
        // The wobble is zero at the anchor and at the moment of release, then grows towards the
        // loose end, up to 6 points.
        const float off = t * 6 * std::sin(24 * t - 42 * age) * (1 - a);
        fxPoint(points_, p1[0] + nx * off, p1[1] + ny * off, std::max(2.f, (1 - 0.45f * t) * g.w), g.col, 0.7f * a);
      }
    }
  }

  // 2. Tendons.
  for (const DragKid& k : g.kids) {
    const float px = k.par < 0 ? g.x : g.kids[size_t(k.par)].x;
    const float py = k.par < 0 ? g.y : g.kids[size_t(k.par)].y;
    const float Dx = k.x - px, Dy = k.y - py, l = std::max(0.001f, std::hypot(Dx, Dy));
    const float sway = 0.8f + 0.2f * std::sin(k.phase + 1.9f * timeNow_);
    // Slack becomes sideways sag and a taut tendon is straight. With restLen 56 and length 46, m
    // is 10 * 0.45 = 4.5 times a sway between 0.6 and 1.
    const float m = k.sagSign * std::max(0.f, k.restLen - l) * 0.45f * sway;
    const float qx = (k.x + px) / 2 + m * -Dy / l, qy = (k.y + py) / 2 + m * Dx / l;
    // Rises from 0 to 1 over the last 3 points before full length, making a tight tendon paler and
    // more opaque.
    const float U = fxSmooth(fxClamp01((l - (k.restLen - 3)) / 3));
    const VizRGB col = fxMix(k.col, VizRGB{1.1f, 1.05f, 0.95f}, 0.35f * U);
    const float alpha = 0.42f + 0.3f * U;
    // The curve's length is estimated from chord and sag. Wider tendons get wider spacing, since
    // their points are larger.
    const int n = strokeCount((2 * std::fabs(m) + l) / std::max(2.2f, 0.7f * k.w), 72);
    for (int j = 0; j <= n; ++j) {
      const float c = float(j) / float(n), b0 = (1 - c) * (1 - c), b1 = 2 * c * (1 - c), b2 = c * c;
      fxPoint(points_, b0 * px + b1 * qx + b2 * k.x, b0 * py + b1 * qy + b2 * k.y,
              std::max(2.f, (1 - 0.45f * c) * k.w), col, alpha);
    }
  }

  // 3. The arc reappearing over the last 110 points home.
  if (g.returning) {
    // Fades in with nearness, 0.5 at 55 points from home. The arc ends at the orb's present
    // position, so it stays attached while the orb moves.
    const float gl = 1 - std::hypot(pos[0] - home[0], pos[1] - home[1]) / 110;
    if (gl > 0.03f) {
      const int n = strokeCount(std::hypot(pos[0] - anchor[0], pos[1] - anchor[1]) / 3, 48);
      for (int i = 0; i <= n; ++i) {
        const float t = float(i) / float(n);
        const auto p = dragArc(anchor, pos, t);
        fxPoint(points_, p[0], p[1], std::max(2.f, (1 - 0.45f * t) * g.w), g.col, 0.6f * gl);
      }
    }
  }

  // 4. Glow on the lifted orb.
  fxSprite(sprites_, fxDisc(g.x, g.y, 2.1f * g.r, 0, 0, 0, g.col, 0.12f, true));

  // 5. Goo between the dragged bodies and the orbs they push.
  struct Body {
    float x, y, r;
    VizRGB col;
  };
  std::vector<Body> bodies{{g.x, g.y, g.r, g.col}};
  for (const DragKid& k : g.kids) bodies.push_back({k.x, k.y, k.r, k.col});
  for (const Laid& o : laid_) {
    if (dragKeys_.count(o.key)) continue;
    const VizRGB oc = o.style.fill;
    for (const Body& b : bodies) {
      const float Dx = o.x - b.x, Dy = o.y - b.y, dist = std::hypot(Dx, Dy), sum = o.dotR + b.r;
      // Only overlapping discs make goo. Near-coincident centres are skipped, as they give the
      // bridge no length.
      if (!(dist < sum && dist > 0.001f)) continue;
      // Share of the radii that overlaps: radii 20 and 12 at distance 24 give (32 - 24) / 32 =
      // 0.25, where alpha just reaches its full 0.85.
      const float k = fxClamp01((sum - dist) / sum);
      const VizRGB M{(oc.r + b.col.r) / 2, (oc.g + b.col.g) / 2, (oc.b + b.col.b) / 2};
      const float alpha = 0.85f * fxSmooth(fxClamp01(4 * k));
      fxSprite(sprites_, fxDisc(b.x, b.y, b.r * (1 + 0.1f * k), 2, 0, 0, fxMix(b.col, M, 0.55f * k), alpha, false));
      fxSprite(sprites_, fxDisc(o.x, o.y, o.dotR * (1 + 0.1f * k), 2, 0, 0, fxMix(oc, M, 0.55f * k), alpha, false));
      const float beta = 0.85f * fxSmooth(fxClamp01(k / 0.2f));
      for (int j = 1; j <= 5; ++j) {
        const float u = float(j) / 6;
        // Five discs bridge the centres, thinnest around the middle while the overlap is small.
        // With radii 20 and 12 and k = 0.25, the middle one is 16 * 0.25 * 0.5875 = 2.35.
        const float rho = (b.r + (o.dotR - b.r) * u) * k * (1 + 0.55f * (1 - k) * std::sin(-3.1415925f * u));
        if (rho > 0.8f)
          fxSprite(sprites_, fxDisc(b.x + u * Dx, b.y + u * Dy, rho, 2, 0, 0, fxMix(b.col, oc, u), beta, false));
      }
      fxSprite(sprites_, fxDisc(b.x + Dx / 2, b.y + Dy / 2, 0.8f * sum, 0, 0, 0, M, 0.1f * k, true));
    }
  }
}

void RadialRenderer::emitSpool(const FxCtx& ctx) {
  if (!ctx.spool) return;
  const auto S = *ctx.spool;
  const float T = ctx.T;
  // Squaring the time fraction makes the orb speed up: halfway through its time it has covered a
  // quarter of the way. After tArrive only a flash at the sink remains, fading over 0.14 s.
  const auto body = [&](float x, float y, float r, VizRGB col, float tArrive, float delay) {
    if (T >= tArrive) {
      const float f = 1 - (T - tArrive) / 0.14f;
      if (f > 0) fxSprite(sprites_, fxDisc(S[0], S[1], 2 * r, 0, 0, 0, fxWhiten(col, 0.5f), 0.3f * f, true));
      return;
    }
    float span = tArrive - delay;
    if (span <= 0.001f) span = 0.001f;
    const float a = fxClamp01((T - delay) / span), a2 = a * a;
    const float px = x + (S[0] - x) * a2, py = y + (S[1] - y) * a2;
    fxSprite(sprites_, fxDisc(px, py, r * (1 - 0.55f * a2), 2, 0, 0, col, 0.95f, false));
  };
  // The delay of 0.04 s matches the amount spoolFire adds to tDie, so the kids start just after
  // the lifted orb without losing flight time.
  for (const FxSub& s : ctx.subs) body(s.x, s.y, s.r, s.col, s.tDie, 0.04f);
  body(ctx.x, ctx.y, ctx.r, ctx.col, ctx.tFin, 0.f);
}

}  // namespace tw
