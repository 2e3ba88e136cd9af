// Small helpers shared by the radial scene's effect emitters: easing,
// colour arithmetic, the polar path between two points around the centre,
// and appending to the frame's capped overlay queues.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "App/Scenes/Radial/RadialRecords.hpp"
#include "App/Scenes/Radial/RadialRenderer.hpp"

namespace tw::radial {

inline float fxSmooth(float h) { return h * h * (3 - 2 * h); }
inline float fxClamp01(float v) { return std::min(1.f, std::max(0.f, v)); }
inline float fxLum(VizRGB c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }
inline VizRGB fxMix(VizRGB a, VizRGB b, float m) {
  return {a.r + (b.r - a.r) * m, a.g + (b.g - a.g) * m, a.b + (b.b - a.b) * m};
}
inline VizRGB fxScale(VizRGB c, float m) { return {c.r * m, c.g * m, c.b * m}; }
inline VizRGB fxWhiten(VizRGB c, float m) { return fxMix(c, VizRGB{1, 1, 1}, m); }
inline constexpr VizRGB kHotWhite{1.28f, 1.24f, 1.12f};

// Angle difference wrapped into -pi...pi; 0 when not finite.
inline float fxWrap(float d) {
  if (!std::isfinite(d)) return 0;
  constexpr float pi = 3.14159265f;
  while (d > pi) d -= 2 * pi;
  while (d < -pi) d += 2 * pi;
  return d;
}

// The point at `h` on the path from `from` to `to` around `c`: the angle
// eased, the radius linear.
inline std::array<float, 2> fxPolar(std::array<float, 2> c, std::array<float, 2> from, std::array<float, 2> to,
                                    float h) {
  const float t0 = std::atan2(from[1] - c[1], from[0] - c[0]);
  const float t1 = std::atan2(to[1] - c[1], to[0] - c[0]);
  const float r0 = std::hypot(from[0] - c[0], from[1] - c[1]);
  const float r1 = std::hypot(to[0] - c[0], to[1] - c[1]);
  const float ang = t0 + fxWrap(t1 - t0) * fxSmooth(h);
  const float rad = r0 + (r1 - r0) * h;
  return {c[0] + rad * std::cos(ang), c[1] + rad * std::sin(ang)};
}

inline void fxSprite(std::vector<Sprite>& q, const Sprite& s) {
  if (q.size() < size_t(kRadMaxSprites)) q.push_back(s);
}
inline void fxPoint(std::vector<Pt>& q, float x, float y, float s, VizRGB col, float a) {
  if (q.size() < size_t(kRadMaxPoints)) q.push_back({x, y, s, col, a});
}
// A round sprite of half size `half`.
inline Sprite fxDisc(float x, float y, float half, float kind, float p0, float p1, VizRGB col, float a, bool add) {
  return Sprite{x, y, half, half, kind, p0, p1, col, a, add};
}

}  // namespace tw::radial
