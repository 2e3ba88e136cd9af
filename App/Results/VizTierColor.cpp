/*
 * Maps a tint code to its display colour; the SafetyTier overload goes through vizTierTint(), so
 * both forms agree.
 */
#include "App/Results/VizTierColor.hpp"

#include "App/Tree/VizPalette.hpp"

namespace tw {

QColor vizTierColor(uint8_t code) {
  switch (code) {
    case 1:
      return VizResultsInk::rgb(0.30, 0.75, 0.45);
    case 2:
      return VizResultsInk::rgb(0.85, 0.72, 0.30);
    default:
      return VizResultsInk::rgb(0.85, 0.38, 0.36);
  }
}

QColor vizTierColor(SafetyTier tier) { return vizTierColor(vizTierTint(tier)); }

}  // namespace tw
