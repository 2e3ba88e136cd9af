// VizHeroWedge and VizHeroRings: the hero disk's three rings of wedges, as
// the disk draws them and as the sandstorm colours its grains and draws its
// under-layers.
//
// Rings are counted from the hub outwards (1, 2, 3). The hub takes the inner
// 0.4 of the radius; the rest is shared 1.35 : 1.0 : 0.8. Angles are radians
// clockwise from 12 o'clock. drawRings() fills each wedge as a sector of its
// ring, inset by a 1.5-point seam between rings and a small angular gap at
// each side (about one point at the ring's inner edge, never more than a
// tenth of the wedge), then lays the grain texture over the wedges only, in
// overlay blend at 0.72 opacity. An empty wedge list draws nothing.
#pragma once

#include <QColor>
#include <QSizeF>

#include <array>
#include <vector>

#include "App/Tree/VizRGB.hpp"

class QPainter;

namespace tw {

// One placed wedge of the hero disk.
struct VizHeroWedge {
  double start = 0;  // radians clockwise from 12 o'clock
  double sweep = 0;  // radians
  int ring = 1;      // 1...3 from the hub outwards
  VizRGB rgb;        // opaque sRGB

  QColor color() const;

  friend bool operator==(const VizHeroWedge&, const VizHeroWedge&) = default;
};

class VizHeroRings {
 public:
  struct Band {
    double inner = 0;
    double outer = 0;
  };

  // Relative widths of rings 1, 2 and 3.
  static constexpr std::array<double, 3> ringWeights{1.35, 1.0, 0.8};
  static constexpr double kHubShare = 0.4;

  // The bands of rings 1, 2 and 3 on a disk of `radius`.
  static std::array<Band, 3> ringBounds(double radius);

  // The angular gap at each side of a wedge whose ring starts at `inner`.
  static double seamGap(double sweep, double inner);

  // Draws `wedges` into the canvas of `size` at the painter's origin, centred,
  // on a disk of half the smaller side. Wedges naming no ring are skipped.
  // The painter's state is restored afterwards.
  static void drawRings(QPainter& painter, QSizeF size, const std::vector<VizHeroWedge>& wedges);
};

}  // namespace tw
