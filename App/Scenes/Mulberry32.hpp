// Mulberry32: the small seeded generator behind every "random" look of the
// scenes (sand grains, orbs' stars and dust, flakes), so that the same tree
// and the same gesture draw the same picture every time. Each draw first
// advances the state by 0x6D2B79F5 (wrapping at 32 bits), then mixes it;
// next() scales the mix to [0, 1).
#pragma once

#include <cstdint>

namespace tw {

struct Mulberry32 {
  uint32_t state = 0;

  explicit constexpr Mulberry32(uint32_t seed = 0) noexcept : state(seed) {}

  constexpr uint32_t nextBits() noexcept {
    state += 0x6D2B79F5u;
    uint32_t z = state;
    z = (z ^ (z >> 15)) * (z | 1u);
    z ^= z + (z ^ (z >> 7)) * (z | 61u);
    return z ^ (z >> 14);
  }

  // In [0, 1): outputs within half a float step of 1 round to 1 as floats,
  // so they are held just below it.
  constexpr float next() noexcept {
    const float u = float(double(nextBits()) / 4294967296.0);
    return u < 1.0f ? u : 0x1.fffffep-1f;
  }
};

}  // namespace tw
