// Ring geometry of the layered polar scene: rings of shrinking (or growing)
// width from the inside out, and the room a drawn particle's centre has inside
// one ring cell. Pure functions, safe on any thread.
#pragma once

#include <vector>

namespace tw {

struct AdaptiveRingBand {
  double innerRadius = 0;
  double outerRadius = 0;

  double width() const { return outerRadius - innerRadius; }
  friend bool operator==(const AdaptiveRingBand&, const AdaptiveRingBand&) = default;
};

class AdaptiveRingLayout {
 public:
  // `depth` rings from innerRadius to outerRadius, ring k weighted decay^k
  // (the innermost ring weighs 1); the last ring ends exactly at outerRadius.
  // Empty when depth < 1, a radius is not finite, innerRadius >= outerRadius,
  // decay is not a positive finite number, or the weights do not add up to a
  // positive finite total.
  static std::vector<AdaptiveRingBand> bands(int depth, double innerRadius, double outerRadius, double decay);
};

// Where a particle's centre may lie inside a ring cell: radially between the
// two centre radii, and angularly `angularInset` radians in from each edge.
struct PolarCellFootprintInsets {
  double angularInset = 0;
  double minimumCenterRadius = 0;
  double maximumCenterRadius = 0;

  bool hasRadialRoom() const { return minimumCenterRadius <= maximumCenterRadius; }
  friend bool operator==(const PolarCellFootprintInsets&, const PolarCellFootprintInsets&) = default;
};

class PolarCellFootprint {
 public:
  // Margin M = max(0, safety) + max(0, visibleParticleRadius), NaN as 0; the
  // centre stays M inside both radii, and the angular inset is the angle M
  // subtends at the innermost allowed radius (taken as at least 1), capped
  // at arcsine(0.999999).
  static PolarCellFootprintInsets insets(double innerRadius, double outerRadius, double visibleParticleRadius,
                                         double safety);
};

}  // namespace tw
