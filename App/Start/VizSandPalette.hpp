// VizSandPalette: the colours of the sand gauge, the odometers and the scan
// readout's phase line. Opaque sRGB; callers add opacity with vizQColor().
#pragma once

#include <array>

#include "App/Tree/VizRGB.hpp"

namespace tw {

struct VizSandPalette {
  static constexpr VizRGB ivory{0.94f, 0.9f, 0.81f};        // odometer digits, separators, units
  static constexpr VizRGB amber{0.85f, 0.66f, 0.35f};       // captions, the pouring stream, the phase line
  static constexpr VizRGB sandTop{0.89f, 0.72f, 0.43f};     // top of the sand, the landing glow
  static constexpr VizRGB sandBottom{0.64f, 0.46f, 0.19f};  // bottom of the sand
  static constexpr VizRGB trough{0.085f, 0.075f, 0.06f};    // the empty trough
  static constexpr VizRGB wheel{0.02f, 0.018f, 0.015f};     // behind an odometer wheel

  // Falling and splashing grains: one base sand tone in four brightnesses,
  // darkest first.
  static constexpr std::array<VizRGB, 4> grains = [] {
    constexpr double base[3] = {0.8, 0.67, 0.47};
    constexpr double scale[4] = {0.78, 0.9, 1.0, 1.1};
    std::array<VizRGB, 4> out{};
    for (int i = 0; i < 4; ++i) {
      out[i] = VizRGB{static_cast<float>(base[0] * scale[i]), static_cast<float>(base[1] * scale[i]),
                      static_cast<float>(base[2] * scale[i])};
    }
    return out;
  }();
};

}  // namespace tw
