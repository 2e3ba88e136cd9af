// VizSymbols: the small line symbols that buttons, chips and rows put in
// front of their titles, named as the interface names them ("xmark",
// "chevron.down", "lightbulb", ...).
//
// Every symbol is drawn by us as vector outlines on a 24 x 24 design grid,
// so it looks the same on every desktop and icon theme and takes any
// colour; the table below is the one place that maps a name to its
// drawing. A symbol is drawn centred in the square that fits the box, its
// strokes scaled with it; `weight` thickens strokes the way a heavier font
// weight does. Unknown names draw nothing (has() tells them apart).
//
// Sizes follow type: symbolSide(points) is the square a symbol set "in the
// system font at <points>" occupies, so a symbol and its title line up.
// Pure painting; any thread that owns the painter.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QStringList>
#include <QStringView>

class QPainter;

namespace tw {

class VizSymbols final {
 public:
  VizSymbols() = delete;

  static bool has(QStringView name);
  // Every name the table holds, in table order.
  static QStringList names();

  static void paint(QPainter& painter, QStringView name, const QRectF& box, const QColor& color,
                    QFont::Weight weight = QFont::Medium);

  // The side of the square of a symbol set at `points`.
  static double symbolSide(double points) { return points * 1.15; }

  // The symbol as an icon of `side` device-independent pixels, for menus
  // and other places that take icons.
  static QIcon icon(QStringView name, const QColor& color, int side = 16);
};

}  // namespace tw
