#include "App/Widgets/VizWidgetStyle.hpp"

#include <QEasingCurve>
#include <QPaintDevice>

#include <algorithm>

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
  base.setPointSizeF(points * 72.0 / (dpi > 0 ? dpi : 96));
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

}  // namespace tw
