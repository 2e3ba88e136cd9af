// SpotShape: a place the spotlight lights, in drawable pixels and radians.
//
// Three kinds cover what the scenes draw: a circle (a sand blob, a planet),
// a rounded rectangle (a treemap cell) and a ring wedge (a sunburst arc,
// its angle measured from +x toward +y, that is clockwise on screen).
// The effect only needs a shape's narrow and long extents and a way to map
// a square of coordinates into it, so that the light's pools can wander
// inside without leaving it.
#pragma once

namespace tw {

struct SpotPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const SpotPoint&, const SpotPoint&) = default;
};

struct SpotShape {
  enum class Kind { circle = 1, rrect = 2, wedge = 3 };

  Kind kind = Kind::circle;
  float cx = 0;
  float cy = 0;
  // circle: r; rrect: hx, hy, corner; wedge: rMid, halfW, angMid, angHalf.
  float a = 0;
  float b = 0;
  float c = 0;
  float d = 0;

  static SpotShape circle(float cx, float cy, float r) { return {Kind::circle, cx, cy, r, 0, 0, 0}; }
  static SpotShape rrect(float cx, float cy, float hx, float hy, float corner) {
    return {Kind::rrect, cx, cy, hx, hy, corner, 0};
  }
  // A ring piece: mid radius, half the radial thickness, mid angle, half the
  // angular extent.
  static SpotShape wedge(float cx, float cy, float rMid, float halfW, float angMid, float angHalf) {
    return {Kind::wedge, cx, cy, rMid, halfW, angMid, angHalf};
  }

  // The narrow extent: r, min(hx, hy), min(halfW, rMid * angHalf).
  float size() const noexcept;
  // The long extent: r, max(hx, hy), max(halfW, rMid * angHalf).
  float longSide() const noexcept;

  // The point at (u, v) in -1...1 of the shape shrunk by the margin R;
  // u runs along the long side of rectangles and wedges.
  SpotPoint point(float u, float v, float R) const noexcept;

  friend bool operator==(const SpotShape&, const SpotShape&) = default;
};

}  // namespace tw
