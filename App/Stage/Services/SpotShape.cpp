/*
 * Measures the three shape kinds and maps a square of coordinates into each, shrunk by a margin.
 * Extents are half lengths, and a margin larger than the shape collapses it to its centre or mid
 * line rather than turning it inside out.
 */
#include "App/Stage/Services/SpotShape.hpp"

#include <algorithm>
#include <cmath>

namespace tw {

float SpotShape::size() const noexcept {
  switch (kind) {
    case Kind::circle: return a;
    case Kind::rrect: return std::min(a, b);
    // a * d is half the arc's length: with a = 100, d = 0.5 and b = 20 the halves are 50 and 20,
    // so size() is 20 and longSide() 50.
    case Kind::wedge: return std::min(b, a * d);
  }
  return 0;
}

float SpotShape::longSide() const noexcept {
  switch (kind) {
    case Kind::circle: return a;
    case Kind::rrect: return std::max(a, b);
    case Kind::wedge: return std::max(b, a * d);
  }
  return 0;
}

SpotPoint SpotShape::point(float u, float v, float R) const noexcept {
  switch (kind) {
    case Kind::circle: {
      // The square maps onto the disc without bunching at the rim.
      const float rho = std::max(a - R, 0.0f);
      return {cx + rho * u * std::sqrt(std::max(0.0f, 1 - v * v / 2)),
              cy + rho * v * std::sqrt(std::max(0.0f, 1 - u * u / 2))};
    }
    case Kind::rrect: {
      const float ax = std::max(a - R, 0.0f);
      const float ay = std::max(b - R, 0.0f);
      if (a >= b) return {cx + ax * u, cy + ay * v};
      return {cx + ax * v, cy + ay * u};
    }
    case Kind::wedge: {
      const float rMid = a, halfW = b, angMid = c, angHalf = d;
      const bool alongArc = halfW <= rMid * angHalf;
      const float along = alongArc ? u : v;
      const float radial = alongArc ? v : u;
      const float rho = rMid + radial * std::max(halfW - R, 0.0f);
      // The margin becomes an angle by dividing by the radius; the floor of 1 keeps that division
      // finite near the centre.
      const float theta = angMid + along * std::max(0.0f, angHalf - R / std::max(1.0f, rho));
      return {cx + rho * std::cos(theta), cy + rho * std::sin(theta)};
    }
  }
  return {cx, cy};
}

}  // namespace tw
