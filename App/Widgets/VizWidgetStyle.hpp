// VizWidgetStyle: what the custom-painted controls share: type sized in
// points, the interface's standard ease curves, white at an opacity and the
// accent blue.
//
// Sizes in the interface are points of the screen's logical grid: one point
// is one device-independent pixel, whatever DPI the desktop reports, so
// text, padding and strokes keep their proportions. vizFont() converts a
// point size into the font size Qt wants for `device`.
//
// vizEaseOut() and vizEaseIn() are the cubic Bézier curves (0, 0, 0.58, 1)
// and (0.42, 0, 1, 1) over 0...1; outside that range they are clamped.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

class QFontMetricsF;
class QPaintDevice;
class QPainter;

namespace tw {

QFont vizFont(const QPaintDevice& device, double points, QFont::Weight weight, QFont base = QFont());
// `base` at `pixels` (rounded, at least 1) and `weight`, for type sized to
// the scene rather than the screen's grid.
QFont vizPixelFont(QFont base, double pixels, QFont::Weight weight);

double vizEaseOut(double progress);
double vizEaseIn(double progress);
// The ease-in-out curve (0.42, 0, 0.58, 1), clamped the same way.
double vizEaseInOut(double progress);

// A spring let go at 0 towards 1: where it is `seconds` later (0 before
// that). `response` is the period, in seconds, of the undamped motion;
// `damping` the damping fraction: 1 comes to rest without passing 1, less
// overshoots and rings down.
double vizSpringProgress(double seconds, double response, double damping);
// Whether the spring's motion after `seconds` stays within `tolerance` of
// its end for good.
bool vizSpringSettled(double seconds, double response, double damping, double tolerance);

// Numbers with monospaced digits: each digit stands centred in a cell as
// wide as the font's widest digit, so that a number keeps its width and
// its digits their places as it changes. Every other character keeps its
// own advance. (This Qt cannot ask the font for its tabular figures.)
double vizDigitCellWidth(const QFontMetricsF& metrics);
double vizTabularAdvance(const QFontMetricsF& metrics, QChar c);
double vizTabularWidth(const QFontMetricsF& metrics, const QString& text);
// Draws `text` in the painter's font and pen so, from `origin` (the left
// end of its baseline); answers the width it took.
double vizDrawTabular(QPainter& painter, QPointF origin, const QString& text);

inline QColor vizWhite(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

// The interface accent of buttons and chips: sRGB (0.04, 0.52, 1.0), the
// visualisation palette's accent blue. This layer sits below the palette,
// so the value is repeated here; a test keeps the two equal.
inline QColor vizAccentBlue(double opacity = 1) { return QColor::fromRgbF(0.04f, 0.52f, 1.0f, static_cast<float>(opacity)); }

}  // namespace tw
