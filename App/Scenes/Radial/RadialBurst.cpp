// The burst of a hold to delete, frame by frame: the target swells and
// explodes (flash, shock ring, debris), a white death front runs down the
// links, each descendant flashes, rings and bursts into dust as the front
// reaches it, and every link burns into ash and sparks behind the front.
// Only draws: the timeline and the particles come from RadialDeletion.cpp.
#include <algorithm>
#include <cmath>

#include "App/Scenes/Mulberry32.hpp"
#include "App/Scenes/Radial/RadialFxMath.hpp"
#include "App/Scenes/Radial/RadialRenderer.hpp"
#include "App/Stage/Services/VizDebug.hpp"

namespace tw {

using namespace radial;

namespace {

struct BurnLink {
  std::array<float, 2> P, E;
  float W;
  VizRGB col;
  float t0, t1;  // burn time at f = 0 and at f = 1
  uint32_t seed;
};

// A link turning to ash behind the front: glowing white just ahead of it,
// ash and a spark at every third point behind it. The sparks' stream is
// reseeded per link, so the link burns the same way on every frame.
void burnLink(std::vector<Pt>& points, const FxCtx& fx, const BurnLink& b) {
  const float L = std::hypot(b.E[0] - b.P[0], b.E[1] - b.P[1]);
  const int n = std::clamp(int(L / std::max(1.6f, 0.7f * b.W)), 4, 72);
  Mulberry32 rng(b.seed);
  for (int i = 0; i <= n; ++i) {
    const float uA = rng.next(), uB = rng.next();
    const float f = float(i) / float(n);
    const auto p = fxPolar(fx.C, b.P, b.E, f);
    const float base = std::max(2.f, b.W * (1 - 0.45f * f));
    const float t = b.t0 + (b.t1 - b.t0) * f;
    if (t > fx.T) {
      const float g = std::exp(-9 * (t - fx.T) * fx.bs);
      fxPoint(points, p[0], p[1], base * (1 + 0.7f * g), fxMix(b.col, kHotWhite, g), 0.18f + 0.55f * g);
      continue;
    }
    const float ab = (fx.T - t) * fx.bs / 0.26f;
    if (ab >= 1) continue;
    const float q = (1 - ab) * (1 - ab);
    fxPoint(points, p[0], p[1], base * (1.8f * q + 0.7f), fxMix(b.col, kHotWhite, 0.8f * q), 0.75f * q);
    if (i % 3 == 0) {
      const float off = (fx.T - t) * fx.bs * (16 + 30 * uA), ang = 6.2831853f * uB;
      const VizRGB mid{(b.col.r + kHotWhite.r) / 2, (b.col.g + kHotWhite.g) / 2, (b.col.b + kHotWhite.b) / 2};
      fxPoint(points, p[0] + off * std::cos(ang), p[1] + off * std::sin(ang), 1.2f + 1.3f * q, mid, 0.5f * q);
    }
  }
}

}  // namespace

void RadialRenderer::emitNova(const FxCtx& fx) {
  const float T = fx.T, bs = fx.bs;
  const float H = float(VizDebug::shared().holdSeconds());
  const auto parPos = [&](const FxSub& s) {
    return s.par < 0 ? std::array<float, 2>{fx.x, fx.y}
                     : std::array<float, 2>{fx.subs[size_t(s.par)].x, fx.subs[size_t(s.par)].y};
  };

  // 1. Descendants.
  for (const FxSub& s : fx.subs) {
    const float e = (T - s.tDie) * bs;
    if (e < 0) {
      fxSprite(sprites_, fxDisc(s.x, s.y, s.r, 2, 0, 0, s.col, 0.95f, false));
      if (T > s.tA) igniteGlyphs(s.x, s.y, s.r, s.a * 17, s.col, fxClamp01((T - s.tA) / H));
      continue;
    }
    if (0.85f * std::exp(-8 * e) > 0.02f)
      fxSprite(sprites_, fxDisc(s.x, s.y, 3.4f * s.r, 0, 0, 0, fxWhiten(s.col, 0.7f), 0.85f * std::exp(-8 * e), true));
    if (const float u = e / 0.3f; u < 1)
      fxSprite(sprites_, fxDisc(s.x, s.y, 4.5f * s.r, 1, 0.9f * u, 2 / (4.5f * s.r), fxWhiten(s.col, 0.6f),
                                0.5f * std::pow(1 - u, 1.4f), true));
    if (const float w = e / 0.6f; w < 1) {
      const VizRGB c = fxScale(s.col, 1.3f);
      const float grow = 1 - std::exp(-3 * e), alpha = std::pow(1 - w, 1.3f) * 0.7f;
      for (const Debris& d : s.dust) {
        if (points_.size() >= size_t(kRadMaxPoints)) break;
        const float dist = d.sp / 3 * grow, ang = std::atan2(d.dy, d.dx) + d.swirl * e;
        fxPoint(points_, s.x + dist * std::cos(ang), s.y + dist * std::sin(ang), d.sz * (1 - 0.6f * w),
                fxMix(c, VizRGB{1.18f, 1.1f, 0.95f}, d.tint * (1 - 0.7f * w)),
                (0.25f * std::sin(d.tw + 24 * e) + 0.75f) * alpha);
      }
    }
  }

  // 2. The target.
  if (T < fx.tFin) {
    const float lead = 0.08f / bs;
    const float u = fxClamp01((T - (fx.tFin - lead)) / lead);
    const float size = (0.3f * fxSmooth(u) + 1 + 0.06f * std::sin(11 * timeNow_)) * fx.r;
    const float L = fxLum(fx.col);
    const VizRGB hot{(L + (fx.col.r - L) * 3.2f) * 1.55f, (L + (fx.col.g - L) * 3.2f) * 1.55f,
                     (L + (fx.col.b - L) * 3.2f) * 1.55f};
    fxSprite(sprites_, fxDisc(fx.x, fx.y, size, 2, 0, 0, hot, 0.95f, true));
    fxSprite(sprites_, fxDisc(fx.x, fx.y, 2.2f * size, 0, 0, 0, hot, 0.3f, true));
  } else {
    const float e = (T - fx.tFin) * bs;
    if (std::exp(-6.5f * e) > 0.02f)
      fxSprite(sprites_, fxDisc(fx.x, fx.y, 7.5f * fx.r, 0, 0, 0, kHotWhite, std::exp(-6.5f * e), true));
    if (const float u = e / 0.62f; u < 1)
      fxSprite(sprites_, fxDisc(fx.x, fx.y, 1.06f * fx.shR, 1, (1 - (1 - u) * (1 - u)) / 1.06f,
                                (3 * (1 - u) + 2) / (1.06f * fx.shR), fxWhiten(fx.col, 0.65f),
                                0.55f * std::pow(1 - u, 1.6f), true));
    if (const float w = e / 0.95f; w < 1) {
      const float grow = 1 - std::exp(-2.4f * e), alpha = std::pow(1 - w, 1.35f) * 0.85f;
      const VizRGB base = fxMix(kHotWhite, fx.col, fxClamp01(2.6f * e));
      for (const Debris& d : fx.deb) {
        if (points_.size() >= size_t(kRadMaxPoints)) break;
        const float dist = d.sp / 2.4f * grow, ang = std::atan2(d.dy, d.dx) + d.swirl * e;
        fxPoint(points_, fx.x + dist * std::cos(ang), fx.y + dist * std::sin(ang), d.sz * (1.6f - w),
                fxScale(fxMix(base, VizRGB{1.2f, 1.12f, 0.95f}, d.tint * (1 - 0.6f * w)), 1 - 0.5f * w),
                (0.25f * std::sin(d.tw + 24 * e) + 0.75f) * alpha);
      }
    }
  }

  // 3. Links of the descendants, and the fronts running down them.
  for (const FxSub& s : fx.subs) {
    const auto P = parPos(s);
    const float tp = s.par < 0 ? fx.tFin : fx.subs[size_t(s.par)].tDie;
    const float ta = s.par < 0 ? 0.f : fx.subs[size_t(s.par)].tA;
    const float L = std::hypot(s.x - P[0], s.y - P[1]);
    if ((T - std::max(tp, s.tDie)) * bs <= 0.26f && L > 1)
      burnLink(points_, fx, {P, {s.x, s.y}, s.w, s.col, tp, s.tDie, radHash(s.key) | 1u});
    if (T > tp && s.tDie > T) emitFront(fx, P, {s.x, s.y}, (T - tp) / (s.tDie - tp), false);
    if (T > ta && s.tA > T) emitFront(fx, P, {s.x, s.y}, (T - ta) / (s.tA - ta), true);
  }

  // 4. The target's own link burns back from the target to its parent.
  if (fx.fired) {
    const float back = 0.34f / bs;
    const float L = std::hypot(fx.x - fx.pX, fx.y - fx.pY);
    if ((T - (fx.tFin + back)) * bs <= 0.26f && L > 1)
      burnLink(points_, fx,
               {{fx.pX, fx.pY}, {fx.x, fx.y}, fx.pW, fx.col, fx.tFin + back, fx.tFin,
                (radHash(fx.key) & ~1u) ^ 0x9E37u});
  }
}

}  // namespace tw
