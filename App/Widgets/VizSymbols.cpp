/*
 * Draws small one-colour icons from vector outlines written in code. A table pairs each name with
 * a function that adds lines and solid shapes, in units of a common grid, to an empty Outline.
 * paint() looks the name up, runs that function, and scales the result into the caller's box;
 * icon() does the same into pixmaps at two resolutions. Nothing is cached, so each call builds the
 * outline anew. An unknown name draws nothing and gives an empty icon.
 */
#include "App/Widgets/VizSymbols.hpp"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>

#include <algorithm>
#include <initializer_list>

namespace tw {
namespace {

// Side of the square design grid, with y growing downwards as in QPainter. Stroked points stay
// between 2 and 22: the widest stroke, 2.6 units, adds 1.3 on each side and so still fits inside
// the grid.
constexpr double kGrid = 24;

// A symbol's outlines on the design grid: lines that are stroked and
// shapes that are filled.
struct Outline {
  // Drawn with a round pen whose width depends on the weight asked for.
  QPainterPath stroked;
  // Drawn without a pen, so these shapes look the same at every weight.
  QPainterPath filled;
};

using Draw = void (*)(Outline&);

// The name is Latin-1 text and must stay valid for the whole run, as a string literal does; find()
// and names() read it each time.
struct Symbol {
  const char* name;
  Draw draw;
};

void polyline(QPainterPath& path, std::initializer_list<QPointF> points) {
  // The list must hold at least one point, since the first is read unchecked. Starting with
  // moveTo() opens a new subpath, so several calls on one path are not joined to each other.
  auto it = points.begin();
  path.moveTo(*it);
  for (++it; it != points.end(); ++it) path.lineTo(*it);
}

// An open eye: the lids and the pupil.
void eye(QPainterPath& p) {
  p.moveTo(2.5, 12);
  // A quadratic curve goes only halfway towards its control point: with the control at y 2 and the
  // ends at y 12, the lid peaks at y 7. The lower lid mirrors it at y 17.
  p.quadTo(12, 2, 21.5, 12);
  p.quadTo(12, 22, 2.5, 12);
  p.closeSubpath();
  p.addEllipse(QPointF(12, 12), 3, 3);
}

// A four-pointed sparkle around `centre`.
void sparkle(QPainterPath& p, QPointF centre, double reach) {
  // The inner corners sit close to the centre, which gives the slim points: a reach of 4 puts them
  // 1.2 units away along both axes.
  const double waist = reach * 0.3;
  p.moveTo(centre.x(), centre.y() - reach);
  p.lineTo(centre.x() + waist, centre.y() - waist);
  p.lineTo(centre.x() + reach, centre.y());
  p.lineTo(centre.x() + waist, centre.y() + waist);
  p.lineTo(centre.x(), centre.y() + reach);
  p.lineTo(centre.x() - waist, centre.y() + waist);
  p.lineTo(centre.x() - reach, centre.y());
  p.lineTo(centre.x() - waist, centre.y() - waist);
  p.closeSubpath();
}

// A solid shape with a check cut out of it, so it shows what lies beneath.
QPainterPath withCheckCut(const QPainterPath& solid, std::initializer_list<QPointF> check) {
  QPainterPath line;
  polyline(line, check);
  // Subtracting needs an area, so the check line is first widened into a closed shape 2.4 units
  // wide. This width is fixed and does not follow the stroke weight.
  QPainterPathStroker cut;
  cut.setWidth(2.4);
  cut.setCapStyle(Qt::RoundCap);
  cut.setJoinStyle(Qt::RoundJoin);
  return solid.subtracted(cut.createStroke(line));
}

// Looked up by name from the top, and listed by names() in this order. Names must be unique, as a
// second entry of the same name would never be found. The lambdas capture nothing, which is what
// lets them convert to Draw.
const Symbol kSymbols[] = {
    {"chevron.down", [](Outline& o) { polyline(o.stroked, {{4, 8.5}, {12, 16.5}, {20, 8.5}}); }},
    {"chevron.right", [](Outline& o) { polyline(o.stroked, {{8.5, 4}, {16.5, 12}, {8.5, 20}}); }},
    {"chevron.left", [](Outline& o) { polyline(o.stroked, {{15.5, 4}, {7.5, 12}, {15.5, 20}}); }},
    {"chevron.backward", [](Outline& o) { polyline(o.stroked, {{15.5, 4}, {7.5, 12}, {15.5, 20}}); }},
    {"xmark",
     [](Outline& o) {
       polyline(o.stroked, {{5.5, 5.5}, {18.5, 18.5}});
       polyline(o.stroked, {{18.5, 5.5}, {5.5, 18.5}});
     }},
    {"checkmark", [](Outline& o) { polyline(o.stroked, {{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}}); }},
    {"arrow.right",
     [](Outline& o) {
       polyline(o.stroked, {{3.5, 12}, {20, 12}});
       polyline(o.stroked, {{13, 5}, {20, 12}, {13, 19}});
     }},
    {"folder",
     [](Outline& o) {
       QPainterPath& p = o.stroked;
       p.moveTo(3, 17.5);
       p.lineTo(3, 7);
       p.quadTo(3, 5, 5, 5);
       p.lineTo(9.5, 5);
       p.lineTo(11.5, 7.5);
       p.lineTo(19, 7.5);
       p.quadTo(21, 7.5, 21, 9.5);
       p.lineTo(21, 17.5);
       p.quadTo(21, 19.5, 19, 19.5);
       p.lineTo(5, 19.5);
       p.quadTo(3, 19.5, 3, 17.5);
       p.closeSubpath();
       // The front edge of the folder, a separate line from side to side below the tab.
       polyline(p, {{3, 10.5}, {21, 10.5}});
     }},
    {"lightbulb",
     [](Outline& o) {
       QPainterPath& p = o.stroked;
       // The glass: an arc open at the bottom, clockwise from lower left
       // over the top to lower right, then the neck.
       const QRectF glass(6, 3, 12, 12);
       // Angles run counter-clockwise from three o'clock, so 235 is at the lower left, and the
       // sweep of -290 goes clockwise to -55, at the lower right. The current positions are taken
       // so that the neck starts exactly at the ends of the arc.
       p.arcMoveTo(glass, 235);
       const QPointF left = p.currentPosition();
       p.arcTo(glass, 235, -290);
       const QPointF right = p.currentPosition();
       p.lineTo(right.x(), 17);
       p.lineTo(left.x(), 17);
       p.closeSubpath();
       polyline(p, {{9.5, 19.5}, {14.5, 19.5}});
       polyline(p, {{10.5, 22}, {13.5, 22}});
     }},
    {"chart.pie",
     [](Outline& o) {
       o.stroked.addEllipse(QPointF(12, 12), 8.5, 8.5);
       // Two radii from the centre: one straight up, the other to (19.4, 16.2), which is about 8.5
       // units away and so ends on the rim.
       polyline(o.stroked, {{12, 3.5}, {12, 12}, {19.4, 16.2}});
     }},
    {"magnifyingglass",
     [](Outline& o) {
       o.stroked.addEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
       // The handle begins where the lens ends: its rim crosses the diagonal near (15.1, 15.1).
       polyline(o.stroked, {{15.3, 15.3}, {20.5, 20.5}});
     }},
    {"externaldrive",
     [](Outline& o) {
       o.stroked.addRoundedRect(QRectF(3, 7, 18, 10), 3, 3);
       o.filled.addEllipse(QPointF(16.8, 12), 1.3, 1.3);
     }},
    {"gearshape",
     [](Outline& o) {
       // Eight teeth around a ring, with the hub as a hole.
       QPainterPath& p = o.stroked;
       for (int i = 0; i < 8; ++i) {
         // Each tooth is a line pointing outwards from radius 6.5 to 9.5, one every 45 degrees;
         // the first runs from (18.5, 12) to (21.5, 12). Polar lines start at the origin, so they
         // are moved to the grid's centre before their end point is used.
         const QLineF tooth = QLineF::fromPolar(9.5, i * 45.0).translated(12, 12);
         p.moveTo(QLineF::fromPolar(6.5, i * 45.0).translated(12, 12).p2());
         p.lineTo(tooth.p2());
       }
       p.addEllipse(QPointF(12, 12), 6.5, 6.5);
       p.addEllipse(QPointF(12, 12), 2.5, 2.5);
     }},
    {"eye.slash",
     [](Outline& o) {
       eye(o.stroked);
       polyline(o.stroked, {{4, 3.5}, {20, 20.5}});
     }},
    {"key",
     [](Outline& o) {
       o.stroked.addEllipse(QPointF(7.5, 12), 4.5, 4.5);
       polyline(o.stroked, {{12, 12}, {21, 12}, {21, 15.5}});
       polyline(o.stroked, {{17.5, 12}, {17.5, 15}});
     }},
    {"exclamationmark.triangle",
     [](Outline& o) {
       QPainterPath& p = o.stroked;
       polyline(p, {{12, 3}, {22, 20.5}, {2, 20.5}});
       // Must come before the next polyline, which opens a new subpath; closing later would act on
       // the exclamation mark's line and leave the triangle open.
       p.closeSubpath();
       polyline(p, {{12, 9}, {12, 14}});
       o.filled.addEllipse(QPointF(12, 17.3), 1.2, 1.2);
     }},
    {"minus.circle",
     [](Outline& o) {
       o.stroked.addEllipse(QPointF(12, 12), 9, 9);
       polyline(o.stroked, {{7.5, 12}, {16.5, 12}});
     }},
    {"checkmark.circle",
     [](Outline& o) {
       o.stroked.addEllipse(QPointF(12, 12), 9, 9);
       polyline(o.stroked, {{7.5, 12.5}, {10.8, 15.8}, {16.5, 9}});
     }},
    {"checkmark.circle.fill",
     [](Outline& o) {
       QPainterPath disc;
       disc.addEllipse(QPointF(12, 12), 10, 10);
       // The check is a hole and not a second colour, so the glyph works on any background.
       o.filled = withCheckCut(disc, {{7.5, 12.5}, {10.8, 15.8}, {16.5, 9}});
     }},
    {"eye", [](Outline& o) { eye(o.stroked); }},
    // Radio and check glyphs of choice rows.
    {"circle", [](Outline& o) { o.stroked.addEllipse(QPointF(12, 12), 9, 9); }},
    {"largecircle.fill.circle",
     [](Outline& o) {
       o.stroked.addEllipse(QPointF(12, 12), 9, 9);
       o.filled.addEllipse(QPointF(12, 12), 4.5, 4.5);
     }},
    {"square", [](Outline& o) { o.stroked.addRoundedRect(QRectF(3.5, 3.5, 17, 17), 3.5, 3.5); }},
    {"checkmark.square.fill",
     [](Outline& o) {
       QPainterPath square;
       square.addRoundedRect(QRectF(2.5, 2.5, 19, 19), 4, 4);
       o.filled = withCheckCut(square, {{7, 12.5}, {10.5, 16}, {17, 8.5}});
     }},
    {"clock.arrow.circlepath",
     [](Outline& o) {
       // A clock face whose rim turns back on itself as an arrow.
       QPainterPath& p = o.stroked;
       const QRectF rim(3.5, 3.5, 17, 17);
       // Starts at the left, a little below the middle, and sweeps 300 degrees clockwise over the
       // top, leaving a 60 degree gap at the lower left. The arrowhead below sits at the start of
       // this arc.
       p.arcMoveTo(rim, 200);
       p.arcTo(rim, 200, -300);
       polyline(p, {{3.2, 9.5}, {4.3, 14.2}, {8.6, 12.6}});
       polyline(p, {{12, 7.5}, {12, 12}, {15, 14}});
     }},
    {"stop.fill", [](Outline& o) { o.filled.addRoundedRect(QRectF(5, 5, 14, 14), 3, 3); }},
    {"checklist",
     [](Outline& o) {
       // Each y is the middle of one row; for 5.5 the tick goes through (2.5, 5.5), (4.5, 7.5) and
       // (7.8, 3.7), with the row's line beside it.
       for (const double y : {5.5, 12.0, 18.5}) {
         polyline(o.stroked, {{2.5, y}, {4.5, y + 2}, {7.8, y - 1.8}});
         polyline(o.stroked, {{11, y}, {21.5, y}});
       }
     }},
    {"wand.and.stars",
     [](Outline& o) {
       polyline(o.stroked, {{3.5, 20.5}, {14.5, 9.5}});
       sparkle(o.filled, {17.5, 5.5}, 4);
       sparkle(o.filled, {20.5, 13}, 2.6);
       sparkle(o.filled, {9.5, 4}, 2.2);
     }},
    {"doc.on.doc",
     [](Outline& o) {
       // The copy in front, and the edges of the original behind it.
       o.stroked.addRoundedRect(QRectF(4, 8, 11, 13.5), 2, 2);
       // Begins on the front sheet's top edge and ends on its right edge at x 15, so the part of
       // the back sheet that would be covered is not drawn.
       polyline(o.stroked, {{8.5, 8}, {8.5, 4.5}, {20, 4.5}, {20, 17}, {15, 17}});
     }},
};

const Symbol* find(QStringView name) {
  for (const Symbol& symbol : kSymbols) {
    // The comparison is exact, including case.
    if (name == QLatin1StringView(symbol.name)) return &symbol;
  }
  return nullptr;
}

// Grid units of a stroke at each weight.
double strokeFor(QFont::Weight weight) {
  // Tested from heaviest to lightest, so weights in between take the step below them: Black draws
  // like Bold, and Light like Normal.
  if (weight >= QFont::Bold) return 2.6;
  if (weight >= QFont::DemiBold) return 2.3;
  if (weight >= QFont::Medium) return 2.0;
  return 1.7;
}

}  // namespace

bool VizSymbols::has(QStringView name) { return find(name) != nullptr; }

QStringList VizSymbols::names() {
  QStringList out;
  for (const Symbol& symbol : kSymbols) out << QString::fromLatin1(symbol.name);
  return out;
}

void VizSymbols::paint(QPainter& painter, QStringView name, const QRectF& box, const QColor& color,
                       QFont::Weight weight) {
  const Symbol* symbol = find(name);
  if (!symbol || box.isEmpty()) return;
  Outline outline;
  symbol->draw(outline);

  // The symbol stays square and centred when the box is not: in a box of 30 by 20 it is 20 wide,
  // with 5 free on the left and right.
  const double side = std::min(box.width(), box.height());
  // Paired with restore() at the end, so the caller's transform, pen, brush and render hints come
  // back unchanged.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  // The pen is scaled along with the outline: in a box of 14, the lightest stroke of 1.7 units
  // comes out about one pixel wide.
  painter.scale(side / kGrid, side / kGrid);
  QPen pen(color, strokeFor(weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline.stroked);
  if (!outline.filled.isEmpty()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(outline.filled);
  }
  painter.restore();
}

QIcon VizSymbols::icon(QStringView name, const QColor& color, int side) {
  // A side of zero or less would give a pixmap that cannot be painted on, so it is turned away
  // together with unknown names.
  if (!has(name) || side <= 0) return {};
  QIcon icon;
  for (const qreal ratio : {1.0, 2.0}) {
    // For a side of 14 this makes pixmaps of 14 and 28 device pixels. With the ratio set, both are
    // painted in the same logical box of 14 by 14, and QIcon can pick the sharper one on a dense
    // screen.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so it must be cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, name, QRectF(0, 0, side, side), color);
    // Finishes the drawing before the pixmap is handed to the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace tw
