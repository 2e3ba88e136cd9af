/*
 * Measures and paints a text button whose appearance comes from its Look. Padding, symbol room and
 * font enter the size hints, textBounds() and paintEvent() alike, so a change to how one of them
 * counts must be made in all of these places, or the title no longer fits its box. A button that
 * allows several lines gets its height from its width; a one-line button has a fixed size.
 */
#include "App/Map/Ledger/VizLedgerTextButton.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "App/Map/Ledger/VizLedgerFileIcon.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {

VizLedgerTextButton::VizLedgerTextButton(const QString& title, Look look, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  // Fixed holds a one-line title at sizeHint(); a wrapping one may be narrowed down to
  // minimumSizeHint() and grows taller instead.
  QSizePolicy policy(look_.maxLines > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
  policy.setHeightForWidth(look_.maxLines > 1);
  setSizePolicy(policy);
}

// Hides QWidget::font() inside this class, so that measuring and painting use the same font.
QFont VizLedgerTextButton::font() const { return vizFont(*this, look_.points, look_.weight); }

namespace {

double symbolRoom(const VizLedgerTextButton::Look& look) {
  return look.symbol.isEmpty() ? 0 : VizSymbols::symbolSide(look.symbolPoints) + look.spacing;
}

}  // namespace

// The title's box when the whole button is `width` wide.
QRectF VizLedgerTextButton::textBounds(double width) const {
  const QFontMetricsF metrics(font());
  // The floor of 1 keeps the wrapping box valid when padding and symbol need more than the whole
  // width.
  const double room = std::max(1.0, width - 2 * look_.padX - symbolRoom(look_));
  QRectF box = metrics.boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap, text());
  // With maxLines 2 and a line spacing of 14, a title that wraps to three lines, about 42 high, is
  // reported as 28.
  const double cap = look_.maxLines * metrics.lineSpacing();
  box.setHeight(std::min(box.height(), cap));
  return box;
}

QSize VizLedgerTextButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  const double textWidth = metrics.horizontalAdvance(text());
  const double w = textWidth + 2 * look_.padX + symbolRoom(look_);
  const double h = metrics.height() + 2 * look_.padY;
  return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

QSize VizLedgerTextButton::minimumSizeHint() const {
  if (look_.maxLines <= 1) return sizeHint();
  // Leaves 40 for the title beside the padding and the symbol.
  return {static_cast<int>(std::ceil(symbolRoom(look_) + 2 * look_.padX + 40)), sizeHint().height()};
}

int VizLedgerTextButton::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(textBounds(width).height() + 2 * look_.padY));
}

void VizLedgerTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF all = rect();
  if (look_.capsule) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(*look_.capsule);
    const double radius = all.height() / 2;
    painter.drawRoundedRect(all, radius, radius);
  }
  QColor color = look_.color;
  if (isDown()) color = color.lighter(125);
  double x = look_.padX;
  if (!look_.symbol.isEmpty()) {
    const double side = VizSymbols::symbolSide(look_.symbolPoints);
    const QRectF box(x, all.center().y() - side / 2, side, side);
    if (VizSymbols::has(look_.symbol)) {
      VizSymbols::paint(painter, look_.symbol, box, color, QFont::Normal);
    } else {
      vizPaintLedgerSymbol(painter, look_.symbol, box, color);
    }
    x += side + look_.spacing;
  }
  painter.setFont(font());
  painter.setPen(color);
  const QRectF bounds = textBounds(all.width());
  // x already includes the left padding and the symbol, so this is the same room textBounds()
  // wrapped in: 44 for a button 60 wide with padX 8 and no symbol.
  const QRectF box(x, (all.height() - bounds.height()) / 2, all.width() - x - look_.padX, bounds.height());
  painter.save();
  // The whole title is drawn, so the clip keeps text beyond the capped height out of the padding.
  painter.setClipRect(box);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
  painter.restore();
}

}  // namespace tw
