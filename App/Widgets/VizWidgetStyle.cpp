/*
 * Turns design sizes and elapsed time into fonts, eased progress, spring positions and evenly
 * spaced digits. Nothing is kept between calls except the three ease curves, each built on first
 * use. The tabular functions share one digit cell, so a measured width matches what is drawn in
 * the same font.
 */
#include "App/Widgets/VizWidgetStyle.hpp"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tw {
namespace {

QEasingCurve bezier(double x1, double y1, double x2, double y2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return curve;
}

}  // namespace

QFont vizFont(const QPaintDevice& device, double points, QFont::Weight weight, QFont base) {
  const int dpi = device.logicalDpiY();
  // Qt multiplies a point size by dpi / 72, so this cancels it: 13 points at 96 dpi become 9.75,
  // which Qt renders 13 pixels high. A device that reports no dpi is taken as 96.
  base.setPointSizeF(points * 72.0 / (dpi > 0 ? dpi : 96));
  base.setWeight(weight);
  return base;
}

QFont vizPixelFont(QFont base, double pixels, QFont::Weight weight) {
  base.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  base.setWeight(weight);
  return base;
}

double vizEaseOut(double progress) {
  static const QEasingCurve curve = bezier(0, 0, 0.58, 1);
  return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

double vizEaseIn(double progress) {
  static const QEasingCurve curve = bezier(0.42, 0, 1, 1);
  return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

double vizEaseInOut(double progress) {
  static const QEasingCurve curve = bezier(0.42, 0, 0.58, 1);
  return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

double vizDigitCellWidth(const QFontMetricsF& metrics) {
  double widest = 0;
  for (char digit = '0'; digit <= '9'; ++digit) widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
  return widest;
}

double vizTabularAdvance(const QFontMetricsF& metrics, QChar c) {
  return c.isDigit() ? vizDigitCellWidth(metrics) : metrics.horizontalAdvance(c);
}

double vizTabularWidth(const QFontMetricsF& metrics, const QString& text) {
  // Measured once for the whole text, since finding the cell takes ten advance lookups.
  const double cell = vizDigitCellWidth(metrics);
  double width = 0;
  for (const QChar c : text) width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
  return width;
}

double vizDrawTabular(QPainter& painter, QPointF origin, const QString& text) {
  const QFontMetricsF metrics(painter.font());
  const double cell = vizDigitCellWidth(metrics);
  double x = origin.x();
  for (const QChar c : text) {
    const double own = metrics.horizontalAdvance(c);
    const double advance = c.isDigit() ? cell : own;
    // Half the spare width goes on each side: a digit 5 wide in a cell of 8 starts 1.5 further
    // right. For other characters the shift is 0.
    painter.drawText(QPointF(x + (advance - own) / 2, origin.y()), QString(c));
    x += advance;
  }
  return x - origin.x();
}

// `response` must be above zero, as it divides. Damping above 1 moves exactly as damping 1 does.
double vizSpringProgress(double seconds, double response, double damping) {
  if (seconds <= 0) return 0;
  const double omega = 2 * std::numbers::pi / response;
  // At damping 1 `ringing` would be 0 and the quotient below would divide by it, so this case
  // needs its own formula.
  if (damping >= 1) {
    // Critically damped: 1 - (1 + wt) e^(-wt).
    const double wt = omega * seconds;
    return 1 - (1 + wt) * std::exp(-wt);
  }
  const double decay = damping * omega;
  const double ringing = omega * std::sqrt(1 - damping * damping);
  return 1 - std::exp(-decay * seconds) *
                 (std::cos(ringing * seconds) + decay / ringing * std::sin(ringing * seconds));
}

bool vizSpringSettled(double seconds, double response, double damping, double tolerance) {
  if (seconds <= 0) return false;
  const double omega = 2 * std::numbers::pi / response;
  // Without overshoot the remaining distance only shrinks, so once within tolerance it stays
  // there.
  if (damping >= 1) return 1 - vizSpringProgress(seconds, response, damping) <= tolerance;
  // The envelope bounds every later swing.
  const double decay = damping * omega;
  const double ringing = omega * std::sqrt(1 - damping * damping);
  // Cosine and sine never exceed 1, which gives the factor: damping 0.6 makes it 1 + 0.6 / 0.8 =
  // 1.75. With response 0.5, after one second the bound is about 0.0009.
  return std::exp(-decay * seconds) * (1 + decay / ringing) <= tolerance;
}

}  // namespace tw
