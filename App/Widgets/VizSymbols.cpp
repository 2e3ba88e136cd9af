#include "App/Widgets/VizSymbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <initializer_list>

namespace tw {
namespace {

constexpr double kGrid = 24;

// A symbol's outlines on the design grid: lines that are stroked and
// shapes that are filled.
struct Outline {
  QPainterPath stroked;
  QPainterPath filled;
};

using Draw = void (*)(Outline&);

struct Symbol {
  const char* name;
  Draw draw;
};

void polyline(QPainterPath& path, std::initializer_list<QPointF> points) {
  auto it = points.begin();
  path.moveTo(*it);
  for (++it; it != points.end(); ++it) path.lineTo(*it);
}

const Symbol kSymbols[] = {
    {"chevron.down", [](Outline& o) { polyline(o.stroked, {{4, 8.5}, {12, 16.5}, {20, 8.5}}); }},
    {"chevron.right", [](Outline& o) { polyline(o.stroked, {{8.5, 4}, {16.5, 12}, {8.5, 20}}); }},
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
       polyline(p, {{3, 10.5}, {21, 10.5}});
     }},
    {"lightbulb",
     [](Outline& o) {
       QPainterPath& p = o.stroked;
       // The glass: an arc open at the bottom, clockwise from lower left
       // over the top to lower right, then the neck.
       const QRectF glass(6, 3, 12, 12);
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
       polyline(o.stroked, {{12, 3.5}, {12, 12}, {19.4, 16.2}});
     }},
    {"magnifyingglass",
     [](Outline& o) {
       o.stroked.addEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
       polyline(o.stroked, {{15.3, 15.3}, {20.5, 20.5}});
     }},
    {"externaldrive",
     [](Outline& o) {
       o.stroked.addRoundedRect(QRectF(3, 7, 18, 10), 3, 3);
       o.filled.addEllipse(QPointF(16.8, 12), 1.3, 1.3);
     }},
};

const Symbol* find(QStringView name) {
  for (const Symbol& symbol : kSymbols) {
    if (name == QLatin1StringView(symbol.name)) return &symbol;
  }
  return nullptr;
}

// Grid units of a stroke at each weight.
double strokeFor(QFont::Weight weight) {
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

  const double side = std::min(box.width(), box.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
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
  if (!has(name) || side <= 0) return {};
  QIcon icon;
  for (const qreal ratio : {1.0, 2.0}) {
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, name, QRectF(0, 0, side, side), color);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace tw
