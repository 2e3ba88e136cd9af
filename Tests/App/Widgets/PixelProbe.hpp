// Pixel checks for custom-painted widgets: a widget on the app's black
// card, grabbed, and the colours the painter should have produced there.
#pragma once

#include <QApplication>
#include <QColor>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tw::testing {

// `widget` grabbed at its current size on the app's black card, at one
// device pixel per point. A window's own background is the card; a child's
// grab is transparent where it paints nothing, and is laid over black.
inline QImage grabOnBlack(QWidget& widget) {
  const QPalette before = widget.palette();
  QPalette card = before;
  card.setColor(QPalette::Window, Qt::black);
  widget.setPalette(card);
  const QPixmap grabbed = widget.grab();
  widget.setPalette(before);
  QImage out(grabbed.size(), QImage::Format_RGB32);
  out.fill(Qt::black);
  QPainter painter(&out);
  painter.drawPixmap(0, 0, grabbed);
  return out;
}

// `above` at its alpha over the opaque `below`, in 8-bit sRGB as the
// painter blends.
inline QColor over(QColor below, QColor above) {
  const double a = above.alphaF();
  auto mix = [a](int b, int t) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
  return QColor(mix(below.red(), above.red()), mix(below.green(), above.green()), mix(below.blue(), above.blue()));
}

// White and the interface accent blue (sRGB 0.04, 0.52, 1.0) at an opacity.
inline QColor white(double a) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(a)); }
inline QColor accentBlue(double a) { return QColor::fromRgbF(0.04f, 0.52f, 1.0f, static_cast<float>(a)); }

// Of a capsule filling the whole image: at mid-width its 1-point border
// (the top row) and the fill just inside it (two rows down).
inline QColor capsuleBorder(const QImage& image) { return image.pixelColor(image.width() / 2, 0); }
inline QColor capsuleFill(const QImage& image) { return image.pixelColor(image.width() / 2, 2); }

inline std::string describe(QColor c) {
  return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}

// Whether every channel is within `tolerance` of the expected one.
inline bool near(QColor seen, QColor expected, int tolerance = 3) {
  return std::abs(seen.red() - expected.red()) <= tolerance && std::abs(seen.green() - expected.green()) <= tolerance &&
         std::abs(seen.blue() - expected.blue()) <= tolerance;
}

// The brightest channel value inside `area` of `image`.
inline int brightest(const QImage& image, QRect area) {
  int best = 0;
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      best = std::max({best, c.red(), c.green(), c.blue()});
    }
  }
  return best;
}

inline void sendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
  QMouseEvent event(type, at, widget.mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

inline void enter(QWidget& widget, QPointF at) {
  QEnterEvent event(at, at, widget.mapToGlobal(at));
  QApplication::sendEvent(&widget, &event);
  sendMouse(widget, QEvent::MouseMove, at);
}

inline void leave(QWidget& widget) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(&widget, &event);
}

inline void clickAt(QWidget& widget, QPointF at) {
  sendMouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton);
  sendMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton);
}

}  // namespace tw::testing
