/*
 * Turns a flight record and the clock into the vertex to draw: progress is the time since `t0`
 * over `dur`, the mode picks the path, and easing gives position, size, alpha and colour. Hole
 * flights take their pose from sandHolePose, and sandReturnFlight evaluates it again so that a
 * grain turned back sets off from the place it had reached. No state is kept between calls; a
 * record must come with `dur` above 0.
 */
#include "App/Scenes/Sandburst/SandFlightPaths.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "App/Scenes/Mulberry32.hpp"

namespace tw {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Does not clamp, so callers keep t within 0 ... 1: smooth(1.5) would fall back to 0.
float smooth(float t) { return t * t * (3 - 2 * t); }
float clamp01(float t) { return std::min(std::max(t, 0.f), 1.f); }

struct Pt {
  float x, y;
};

Pt bezier(Pt a, Pt c, Pt b, float u) {
  const float v = 1 - u;
  return {v * v * a.x + 2 * u * v * c.x + u * u * b.x, v * v * a.y + 2 * u * v * c.y + u * u * b.y};
}

DynVertex vertex(float x, float y, float size, float alpha, VizRGB c, float w) {
  DynVertex v;
  v.psa[0] = x;
  v.psa[1] = y;
  v.psa[2] = size;
  v.psa[3] = alpha;
  v.col[0] = c.r;
  v.col[1] = c.g;
  v.col[2] = c.b;
  v.col[3] = w;
  return v;
}

VizRGB scaled(VizRGB c, float k, float plus) { return {c.r * k + plus, c.g * k + plus, c.b * k + plus}; }

// The finish shared by hole and bin flights: the grain swells and brightens
// mid-flight, keeps a seat weight for its first 12 %, fades after `fade`.
DynVertex finish(const PileFly& f, float p, float x, float y, float size, float fade) {
  const float w = clamp01(1 - p / 0.12f);
  const float base = 0.97f + 0.03f * w;
  // A grain still waiting has p at or below 0, which puts `w` and `base` at 1, so it keeps its own
  // colour at full alpha until it departs.
  if (p <= 0) return vertex(x, y, std::max(1.3f, size), base, f.col, w);
  const float s = std::sin(p * kPi);
  // With `fade` at 0.94, p = 0.97 halves the alpha and p = 1 brings it to 0.
  const float alpha = base * (1 - std::max(0.f, (p - fade) / (1 - fade)));
  return vertex(x, y, std::max(1.3f, size * (1 + 0.35f * s)), alpha, scaled(f.col, 1 + 0.45f * s, 0.1f * s), w);
}

float holeShrinkStart(int64_t style) { return style == 1 ? 0.74f : 0.82f; }

}  // namespace

float sandDraw(uint32_t s, int n) {
  // Moving the seed on by n - 1 stream steps, with unsigned wrap-around, reaches output n without
  // producing the earlier ones.
  Mulberry32 m(s + uint32_t(n - 1) * 0x6D2B79F5u);
  return m.next();
}

uint32_t sandHashSeed(int64_t id, uint32_t salt) { return uint32_t(uint64_t(id) * 0x9E3779B1ull) ^ salt; }

std::pair<float, float> sandBinSlot(int64_t i) {
  const uint32_t s = sandHashSeed(i, 0x12C1);
  const float u1 = sandDraw(s, 1), u2 = sandDraw(s, 2);
  const float lat = 2 * u2 - 1;
  // At lat 0 the lift lies between 0.4 and 0.85, at lat -1 between 0 and 0.45.
  return {lat, std::min(1.f, 0.4f * (1 - lat * lat) + 0.45f * u1)};
}

float sandSignedFraction(float v) { return std::fmod(v, 1.f); }

SandFlightPose sandHolePose(const PileFly& f, float q, float dpr, int64_t style) {
  const float e = smooth(q);
  const float R = std::max(1.f, std::hypot(f.x0 - f.p1x, f.y0 - f.p1y));
  const float A = std::atan2(f.y0 - f.p1y, f.x0 - f.p1x);
  const float k = std::sin(7.13f * f.seed) * 0.5f + 0.5f;
  float r, a, v = 1;
  if (style == 1) {
    // Orbit radius, held to 14 ... 46 points: with k = 0.5 and dpr = 1, R = 400 gives 35, while R
    // = 1000 gives 87.5 and is cut to 46.
    const float D = std::min(46 * dpr, std::max(14 * dpr, (0.07f + 0.035f * k) * R));
    // Both branches give r = D, the same angle and v = 0.52 at e = 0.43; changing a constant in
    // one alone makes the grain jump there.
    if (e < 0.43f) {
      const float t = e / 0.43f, s = smooth(t);
      r = R + (D - R) * s;
      a = A + (1.2f + 0.8f * k) * t * t;
      v = 1 - 0.48f * s;
    } else {
      const float t = (e - 0.43f) / 0.57f;
      r = D * std::pow(std::max(0.f, 1 - t * t), 1.35f);
      a = A + 1.2f + 0.8f * k + (4.8f + 2 * k) * t;
      v = 0.52f + 0.48f * t * t;
    }
  } else if (style == 2) {
    // Pushes the grain slightly outward before it falls in: R = 100, dpr = 1 and q = 0.05 give r
    // of about 102.5. The push is gone from q = 0.42 on.
    const float b = std::min(0.09f * R, 18 * dpr) * std::sin(std::min(q / 0.42f, 1.f) * kPi);
    r = R * std::pow(std::max(0.f, 1 - e), 1.08f) + (1 - e) * b;
    a = A + (0.16f + 0.12f * k) * std::sin(q * kPi);
  } else {
    r = R * std::pow(std::max(0.f, 1 - e), 1.34f);
    a = A + std::pow(q, 1.35f) * (3.8f + 2.4f * k);
  }
  const float T = holeShrinkStart(style);
  const float size = 3 * f.szd * (1 - 0.9f * smooth(clamp01((q - T) / (1 - T))));
  return {f.p1x + r * std::cos(a), f.p1y + r * std::sin(a) * v, size};
}

DynVertex sandFlightVertex(const PileFly& f, const SandFlightEnv& env) {
  const float p = (env.clk - f.t0) / f.dur;
  switch (f.mode) {
    case PileFly::hole: {
      if (p <= 0) return vertex(f.x0, f.y0, std::max(3 * f.szd, 1.3f), 1, f.col, 1);
      const SandFlightPose pose = sandHolePose(f, std::min(p, 1.f), env.dpr, env.style);
      return finish(f, p, pose.x, pose.y, pose.size, env.style == 1 ? 0.84f : 0.89f);
    }
    case PileFly::bin: {
      const SandCan& c = env.can;
      Pt at{f.x0, f.y0};
      if (p > 0) {
        const float e = smooth(std::min(p, 1.f));
        // Three legs that share their end points: straight to the waypoint, an arc to the mouth,
        // then a drop whose squared `u` makes it speed up.
        if (e < 0.34f) {
          at = {f.x0 + (f.p1x - f.x0) * e / 0.34f, f.y0 + (f.p1y - f.y0) * e / 0.34f};
        } else {
          const float t = (e - 0.34f) / 0.66f;
          const Pt entry{c.mouthX + 0.5f * f.sx * c.mouthHalf, c.mouthY};
          if (t < 0.76f) {
            at = bezier({f.p1x, f.p1y}, {c.mouthX + f.bx * c.mouthHalf, c.mouthY - f.by}, entry, t / 0.76f);
          } else {
            const float u = (t - 0.76f) / 0.24f;
            // pileFrame places the landing flash with this same formula, so the two must change
            // together.
            const Pt slot{c.mouthX + 0.85f * f.sx * c.pileHalf, c.floorY - 9 * f.sy * env.dpr};
            at = {entry.x + (slot.x - entry.x) * u * u, entry.y + (slot.y - entry.y) * u * u};
          }
        }
      }
      const float size =
          3 * f.szd + (std::max(1.3f, f.cs * env.dpr) - 3 * f.szd) * smooth(clamp01((p - 0.85f) / 0.15f));
      return finish(f, p, at.x, at.y, size, 0.94f);
    }
    case PileFly::restore: {
      if (p <= 0) return vertex(f.x0, f.y0, std::max(1.3f, 1.25f * f.szd), 0.97f, f.col, 0);
      const Pt at = bezier({f.x0, f.y0}, {f.cx, f.cy}, {f.tx, f.ty}, smooth(p));
      const float s = std::sin(p * kPi);
      return vertex(at.x, at.y, std::max(1.3f, 1.25f * f.szd * (1 + 0.3f * s)),
                    0.97f * (1 - std::max(0.f, (p - 0.72f) / 0.28f)), scaled(f.col, 1 + 0.35f * s, 0.08f * s), 0);
    }
    default: {
      const float pc = std::max(p, 0.f);
      const Pt at = bezier({f.x0, f.y0}, {f.cx, f.cy}, {f.tx, f.ty}, smooth(pc));
      // Blends from the size at the turn to the seated size over the first fifth: `bx` = 6 and
      // `szd` = 1 give 4.5 at p = 0.1.
      const float size = std::max(1.3f, f.bx + (3 * f.szd - f.bx) * smooth(clamp01(p / 0.2f)));
      const float alpha = p >= 0.35f ? 0.97f * (1 - (p - 0.35f) / 0.65f) : 0.97f;
      return vertex(at.x, at.y, size, alpha, scaled(f.col, 1 + 0.3f * std::sin(pc * kPi), 0), 0);
    }
  }
}

PileFly sandReturnFlight(const PileFly& h, const SandFlightEnv& env) {
  const float p = (env.clk - h.t0) / h.dur;
  // Needs a flight that has departed: only the upper end of p is clamped, and a negative p would
  // give pow a negative base.
  const SandFlightPose at = sandHolePose(h, std::min(p, 1.f), env.dpr, env.style);
  const float f = sandSignedFraction(0.1591f * h.seed);
  const float d = std::hypot(h.x0 - at.x, h.y0 - at.y);
  PileFly r;
  r.mode = PileFly::back;
  r.x0 = at.x;
  r.y0 = at.y;
  r.bx = at.size;
  r.tx = h.x0;
  r.ty = h.y0;
  r.cx = (h.x0 + at.x) / 2 + (f - 0.5f) * 40 * env.dpr;
  // y grows downwards, so subtracting lifts the arc above the higher end: f = 0.5, d = 100 and dpr
  // = 1 put the control point 41 pixels above it.
  r.cy = std::min(h.y0, at.y) - (0.16f + 0.14f * f) * d - 18 * env.dpr;
  r.idx = -1;
  r.szd = h.szd;
  r.cs = std::clamp(h.szd / env.dpr * 1.35f, 2.1f, 4.4f);
  r.col = h.col;
  r.seed = h.seed;
  r.bat = 0;
  r.t0 = env.clk;
  r.dur = (0.85f + 0.3f * f) * 0.25f;
  return r;
}

}  // namespace tw
