// Colours of the ring scenes' cells from their position: the hue follows the
// angular centre of the cell's arc, lightness rises and chroma falls with the
// ring depth, and neighbouring siblings differ slightly in lightness.
//
// Pure functions, safe on any thread.
#pragma once

#include "TarnwickCore/Present/CategoricalPalette.hpp"

namespace tw {

class HierarchicalPalette {
 public:
  static constexpr double innerLightness = 0.4;         // depth 1
  static constexpr double depthLightnessStep = 0.065;   // per ring outwards
  static constexpr double maximumLightness = 0.85;      // before the sibling nudge
  static constexpr double siblingLightnessNudge = 0.015;  // + for even, - for odd indices
  static constexpr double innerChroma = 0.16;
  static constexpr double depthChromaStep = 0.008;      // removed per ring outwards
  static constexpr double minimumChroma = 0.1;

  // arcCenter is a fraction of a full turn; its hue runs against the arc's
  // direction (0.25 gives 270 degrees). depth is 1 for the innermost ring;
  // smaller depths colour as depth 1.
  static CategoricalColor color(double arcCenter, int depth, int siblingIndex);

  // The colour of cells outside the scanned scope (OKLCH 0.28, 0.03, 285).
  static const CategoricalColor& outOfScope();
};

}  // namespace tw
