#include "App/Stage/Services/VizLabelPlacement.hpp"

#include "TarnwickCore/Text/Graphemes.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tw {

namespace {

struct Offset {
  double x;
  double y;
};

// In units of the pill's half-size: straight up first (pills read best just
// above what they name), then down, then sideways, then the diagonals; the
// close ring before the far one.
constexpr std::array<Offset, 17> kCandidates = {{
    {0, 0},
    {0, -1.2}, {0, 1.2}, {1.2, 0}, {-1.2, 0}, {1, -1}, {-1, -1}, {1, 1}, {-1, 1},
    {0, -2.4}, {0, 2.4}, {2.4, 0}, {-2.4, 0}, {2, -2}, {-2, -2}, {2, 2}, {-2, 2},
}};

constexpr double kAnchorDistance = 8;
// Rounding of the clamp below may leave a pill a hair outside the bounds it
// was clamped into; that must not count as outside.
constexpr double kContainSlack = 1e-9;

struct Box {
  double minX, minY, maxX, maxY;
};

Box boxOf(const QRectF& r) {
  const QRectF n = r.normalized();
  return {n.left(), n.top(), n.right(), n.bottom()};
}

bool overlaps(const Box& a, const Box& b) {
  return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY;
}

bool contains(const Box& outer, const Box& inner) {
  return inner.minX >= outer.minX - kContainSlack && inner.maxX <= outer.maxX + kContainSlack &&
         inner.minY >= outer.minY - kContainSlack && inner.maxY <= outer.maxY + kContainSlack;
}

// Lower bound first, then the upper: a pill wider than the space ends up
// hanging over the low side, where the containment test rejects it.
double clampLowThenHigh(double value, double low, double high) { return std::min(std::max(value, low), high); }

}  // namespace

QSizeF vizLabelHalfSize(std::string_view text, std::string_view sub) {
  const double textChars = static_cast<double>(graphemeCount(text));
  const double subChars = static_cast<double>(graphemeCount(sub));
  const double halfWidth = std::max(textChars, 0.85 * subChars) * 3.4 + 10;
  const double halfHeight = sub.empty() ? 11 : 17;
  return {halfWidth, halfHeight};
}

std::vector<VizLabel> vizResolveLabelOverlaps(std::vector<VizLabel> labels, const QRectF& bounds,
                                              const std::vector<QRectF>& obstacles) {
  const Box area = boxOf(bounds);
  std::vector<Box> taken;
  taken.reserve(obstacles.size() + labels.size());
  for (const QRectF& obstacle : obstacles) taken.push_back(boxOf(obstacle));

  std::vector<VizLabel> placed;
  placed.reserve(labels.size());
  for (VizLabel& label : labels) {
    const QSizeF half = vizLabelHalfSize(label.text, label.sub);
    const double hw = half.width();
    const double hh = half.height();
    const QPointF wanted = label.pos;

    for (const Offset& offset : kCandidates) {
      const double cx = clampLowThenHigh(wanted.x() + offset.x * hw * 1.1, area.minX + hw, area.maxX - hw);
      const double cy = clampLowThenHigh(wanted.y() + offset.y * hh * 1.35, area.minY + hh, area.maxY - hh);
      const Box candidate{cx - hw, cy - hh, cx + hw, cy + hh};
      if (!contains(area, candidate)) continue;
      if (std::any_of(taken.begin(), taken.end(), [&](const Box& t) { return overlaps(candidate, t); })) continue;

      taken.push_back(candidate);
      const QPointF centre((candidate.minX + candidate.maxX) / 2, (candidate.minY + candidate.maxY) / 2);
      if (std::hypot(centre.x() - wanted.x(), centre.y() - wanted.y()) > kAnchorDistance && !label.anchor) {
        label.anchor = wanted;
      }
      label.pos = centre;
      placed.push_back(std::move(label));
      break;
    }
  }
  return placed;
}

}  // namespace tw
