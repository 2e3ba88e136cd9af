/*
 * Gives a floating card its shadow, as a graphics effect on the widget, and its filled, outlined
 * body, painted afresh on each call.
 */
#include "App/Widgets/VizCardSurface.hpp"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QWidget>

#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {

void vizCastCardShadow(QWidget& card) {
  auto* shadow = new QGraphicsDropShadowEffect(&card);
  shadow->setBlurRadius(30);
  shadow->setOffset(0, 0);
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.33f));
  // The widget takes ownership of the effect and deletes any effect set before, so a second call
  // replaces the shadow.
  card.setGraphicsEffect(shadow);
}

void vizPaintCard(QWidget& card, double corner) {
  QPainter painter(&card);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(QColor::fromRgbF(0.08f, 0.08f, 0.10f));
  painter.setPen(QPen(vizWhite(0.12), 1));
  // Half a point in, so the whole line lies inside the card.
  painter.drawRoundedRect(QRectF(card.rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner, corner);
}

}  // namespace tw
