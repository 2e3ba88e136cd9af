/*
 * Derives lightness, chroma and hue from a cell's place in the rings and leaves the fitting into
 * sRGB to CategoricalPalette.
 */
#include "TarnwickCore/Present/HierarchicalPalette.hpp"

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

// The fractional part of -arcCenter, in degrees.
double sweep(double arcCenter) {
  double x = -arcCenter;
  return (x - std::floor(x)) * 360.0;
}

}  // namespace

CategoricalColor HierarchicalPalette::color(double arcCenter, int depth, int siblingIndex) {
  const double k = depth < 2 ? 0.0 : static_cast<double>(depth) - 1.0;
  // Depth 3 gives k = 2, so lightness is 0.4 + 0.13 = 0.53 and chroma 0.16 - 0.016 = 0.144.
  // Lightness reaches its cap at depth 8, chroma its floor at depth 9.
  double lightness = std::min(maximumLightness, innerLightness + depthLightnessStep * k);
  lightness += siblingIndex % 2 == 0 ? siblingLightnessNudge : -siblingLightnessNudge;
  const double chroma = std::max(minimumChroma, innerChroma - depthChromaStep * k);
  return CategoricalPalette::gamutMappedOKLCH(lightness, chroma, sweep(arcCenter));
}

const CategoricalColor& HierarchicalPalette::outOfScope() {
  static const CategoricalColor colour = CategoricalPalette::gamutMappedOKLCH(0.28, 0.03, 285);
  return colour;
}

}  // namespace tw
