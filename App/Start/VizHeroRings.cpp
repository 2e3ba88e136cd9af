/*
 * Works out the ring geometry of the disk and paints its wedges with a grain on top. drawRings()
 * gets the radii from ringBounds() and the side gaps from seamGap(), fills one sector() path per
 * wedge and collects the same paths. The collected shape then clips the single grain image, so the
 * texture has to come after the last wedge.
 */
#include "App/Start/VizHeroRings.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "App/Start/VizHeroGrain.hpp"
#include "App/Start/VizQColor.hpp"

namespace tw {

namespace {

constexpr double kHalfSeam = 0.75;   // half the 1.5-point seam between rings
constexpr double kMaxGapShare = 0.1; // of the wedge's sweep, at each side
constexpr double kGrainOpacity = 0.72;

// The canvas point at `radius` and `angle` (clockwise from 12 o'clock, y down).
QPointF polar(QPointF centre, double radius, double angle) {
  return {centre.x() + radius * std::sin(angle), centre.y() - radius * std::cos(angle)};
}

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// QPainterPath angles run counter-clockwise from 3 o'clock.
double painterAngle(double clockwiseFromTop) { return 90.0 - degrees(clockwiseFromTop); }

// Traces the outer arc clockwise, steps in to the inner radius and returns along the inner arc. Qt
// counts positive spans counter-clockwise, hence the minus on the way out and the plus on the way
// back.
QPainterPath sector(QPointF centre, double inner, double outer, double from, double to) {
  const QRectF outerRect(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
  const QRectF innerRect(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
  const double span = degrees(to - from);
  QPainterPath path;
  path.moveTo(polar(centre, outer, from));
  path.arcTo(outerRect, painterAngle(from), -span);
  path.lineTo(polar(centre, inner, to));
  path.arcTo(innerRect, painterAngle(to), span);
  path.closeSubpath();
  return path;
}

}  // namespace

QColor VizHeroWedge::color() const { return vizQColor(rgb); }

std::array<VizHeroRings::Band, 3> VizHeroRings::ringBounds(double radius) {
  double total = 0;
  for (double weight : ringWeights) total += weight;
  const double hub = kHubShare * radius;
  const double rest = radius - hub;
  std::array<Band, 3> bands{};
  double edge = hub;
  for (size_t i = 0; i < bands.size(); ++i) {
    // The last ring ends at the radius itself, so rounding cannot leave it short. A radius of 100
    // has its hub edge at 40 and ring edges at about 65.7, 84.8 and 100.
    const double outer = i + 1 == bands.size() ? radius : edge + rest * ringWeights[i] / total;
    bands[i] = Band{edge, outer};
    edge = outer;
  }
  return bands;
}

double VizHeroRings::seamGap(double sweep, double inner) {
  // About one point of arc at the ring's inner edge.
  const double r = inner + kHalfSeam;
  // The floor at radius 1 keeps a tiny disk from dividing by almost nothing. For an inner edge of
  // 40, one point is 1 / 40.75, about 0.025 rad; a sweep of 0.1 takes the smaller 0.01 instead.
  const double onePoint = r <= 1 ? 1.0 : 1.0 / r;
  return std::min(sweep * kMaxGapShare, onePoint);
}

void VizHeroRings::drawRings(QPainter& painter, QSizeF size, const std::vector<VizHeroWedge>& wedges) {
  if (wedges.empty()) return;
  const double radius = std::min(size.width(), size.height()) / 2;
  const QPointF centre(size.width() / 2, size.height() / 2);
  const auto bands = ringBounds(radius);

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QPainterPath covered;
  // Winding fill joins the sectors into one area; under the default odd-even rule, spots where two
  // of them overlap would drop out of the clip.
  covered.setFillRule(Qt::WindingFill);
  for (const VizHeroWedge& wedge : wedges) {
    if (wedge.ring < 1 || wedge.ring > static_cast<int>(bands.size())) continue;
    const Band& band = bands[wedge.ring - 1];
    const double gap = seamGap(wedge.sweep, band.inner);
    const double from = wedge.start + gap;
    const double to = wedge.start + wedge.sweep - gap;
    // Skips sweeps of zero or less. Written as a negation so that a NaN angle, which fails each
    // comparison, is skipped too.
    if (!(to > from)) continue;
    const QPainterPath path = sector(centre, band.inner + kHalfSeam, band.outer - kHalfSeam, from, to);
    painter.fillPath(path, wedge.color());
    covered.addPath(path);
  }

  // The grain shows on the wedges only, lightening and darkening them.
  painter.setClipPath(covered, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  painter.setCompositionMode(QPainter::CompositionMode_Overlay);
  painter.setOpacity(kGrainOpacity);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRectF(QPointF(0, 0), size), VizHeroGrain::image());
  painter.restore();
}

}  // namespace tw
