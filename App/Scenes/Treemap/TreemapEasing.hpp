// The smoothstep the treemap's renderer eases its fades, glows and drags
// with: 0 at or below 0, 1 at or above 1, with flat ends. Never throws.
#pragma once

#include <algorithm>

namespace tw::treemap {

inline float smooth01(float x) {
  const float k = std::clamp(x, 0.f, 1.f);
  return k * k * (3 - 2 * k);
}

}  // namespace tw::treemap
