/*
 * Splits a radius range into weighted rings, and separately works out how far a particle's centre
 * must stay from a ring cell's edges.
 */
#include "TarnwickCore/Present/RingLayout.hpp"

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

double nonNegative(double x) { return x > 0 ? x : 0.0; }  // NaN -> 0

}  // namespace

std::vector<AdaptiveRingBand> AdaptiveRingLayout::bands(int depth, double innerRadius, double outerRadius,
                                                        double decay) {
  // The test on decay is negated so that NaN is rejected too.
  if (depth < 1 || !std::isfinite(innerRadius) || !std::isfinite(outerRadius) || innerRadius >= outerRadius ||
      !(decay > 0) || !std::isfinite(decay)) {
    return {};
  }
  std::vector<double> weights(static_cast<std::size_t>(depth));
  double total = 0;
  for (int k = 0; k < depth; ++k) {
    weights[static_cast<std::size_t>(k)] = std::pow(decay, k);
    total += weights[static_cast<std::size_t>(k)];
  }
  // An overflowing total would turn the outer widths into NaN.
  if (!(total > 0) || !std::isfinite(total)) return {};

  const double span = outerRadius - innerRadius;
  std::vector<AdaptiveRingBand> out;
  out.reserve(weights.size());
  double r = innerRadius;
  for (std::size_t k = 0; k < weights.size(); ++k) {
    // Radii 0 to 70 with depth 3 and decay 0.5 give weights 1, 0.5, 0.25 and widths 40, 20, 10.
    // The last edge is outerRadius itself, so accumulated rounding leaves no gap.
    double edge = k + 1 == weights.size() ? outerRadius : r + weights[k] * span / total;
    out.push_back({r, edge});
    r = edge;
  }
  return out;
}

PolarCellFootprintInsets PolarCellFootprint::insets(double innerRadius, double outerRadius,
                                                    double visibleParticleRadius, double safety) {
  const double margin = nonNegative(safety) + nonNegative(visibleParticleRadius);
  PolarCellFootprintInsets out;
  out.minimumCenterRadius = innerRadius + margin;
  out.maximumCenterRadius = outerRadius - margin;
  // The lower bound of 1 prevents division by zero, and the cap keeps the argument inside asin's
  // domain.
  out.angularInset = std::asin(std::min(margin / std::max(out.minimumCenterRadius, 1.0), 0.999999));
  return out;
}

}  // namespace tw
