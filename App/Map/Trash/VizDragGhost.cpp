/*
 * Measures, paints and positions the label of a stage drag. The bridge holds the drag; when it
 * changes, or the overlay is resized, sync() reads it, hands it to the ghost, asks for the ghost's
 * size and then sets its geometry, in that order. title(), sizeHint() and paintEvent() use the
 * same fonts, which keeps the painted text inside the measured pill.
 */
#include "App/Map/Trash/VizDragGhost.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {
namespace {

constexpr double kMaxTitle = 220;
constexpr double kPadX = 10;
constexpr double kPadY = 6;

}  // namespace

QPointF VizDragGhost::centre(const VizDragState& drag, QSizeF bounds, QSizeF pill) {
  if (!drag.corner) return {drag.location.x(), std::max(drag.location.y() - 30, 18.0)};
  // With bounds 800 wide, a 180 x 42 pill and a corner at (700, 20), x comes back from 800 to 704
  // and y goes from -9 down to 27. An area that has no width yet sets no right limit, since
  // clamping to it would give a negative x.
  double x = drag.corner->x() + pill.width() / 2 + 10;
  double y = drag.corner->y() - pill.height() / 2 - 8;
  if (bounds.width() > 0) x = std::min(x, bounds.width() - pill.width() / 2 - 6);
  y = std::max(y, pill.height() / 2 + 6);
  return {x, y};
}

QString VizDragGhost::subtitle(const VizDragState& drag, bool overTrash) {
  if (overTrash) return QStringLiteral("release to trash");
  return QString::fromStdString(RankedRows::formatBytes(drag.bytes)) + QStringLiteral(" \u2014 drop on the can to trash");
}

VizDragGhost::VizDragGhost(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
}

void VizDragGhost::setDrag(const VizDragState& drag, bool overTrash) {
  // Compared before drag_ is overwritten. Both texts are made from these three values, so a drag
  // that merely moves repaints without asking for a new layout.
  const bool resized = drag.nodeName != drag_.nodeName || drag.bytes != drag_.bytes || overTrash != overTrash_;
  drag_ = drag;
  overTrash_ = overTrash;
  if (resized) updateGeometry();
  update();
}

QString VizDragGhost::title() const {
  const QString condensed = QString::fromStdString(vizCondensedName(drag_.nodeName));
  return QFontMetricsF(vizFont(*this, 12, QFont::DemiBold)).elidedText(condensed, Qt::ElideRight, kMaxTitle);
}

QSize VizDragGhost::sizeHint() const {
  const QFontMetricsF head(vizFont(*this, 12, QFont::DemiBold));
  const QFontMetricsF sub(vizFont(*this, 10, QFont::Normal));
  const double width =
      std::max(head.horizontalAdvance(title()), sub.horizontalAdvance(subtitle(drag_, overTrash_))) + 2 * kPadX;
  const double height = head.height() + 1 + sub.height() + 2 * kPadY;
  return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void VizDragGhost::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, so the 1 px outline falls on whole pixels and is not cut at the widget's
  // edge.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(overTrash_ ? QColor::fromRgbF(1, 0, 0, 0.65f) : vizWhite(0.15), 1));
  painter.setBrush(QColor::fromRgbF(8 / 255.0f, 10 / 255.0f, 16 / 255.0f, 0.92f));
  painter.drawRoundedRect(shape, 8, 8);
  const QFont headFont = vizFont(*this, 12, QFont::DemiBold);
  const QFont subFont = vizFont(*this, 10, QFont::Normal);
  const double headHeight = QFontMetricsF(headFont).height();
  painter.setFont(headFont);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(0, kPadY, width(), headHeight), Qt::AlignHCenter | Qt::AlignTop, title());
  painter.setFont(subFont);
  painter.setPen(overTrash_ ? QColor::fromRgbF(1.0f, 0.7f, 0.66f) : QColor::fromRgbF(0.79f, 0.78f, 0.84f, 0.85f));
  painter.drawText(QRectF(0, kPadY + headHeight + 1, width(), QFontMetricsF(subFont).height()),
                   Qt::AlignHCenter | Qt::AlignTop, subtitle(drag_, overTrash_));
}

VizDragOverlay::VizDragOverlay(VizStageBridge& bridge, QWidget* parent) : QWidget(parent), bridge_(bridge) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  ghost_ = new VizDragGhost(this);
  ghost_->hide();
  connect(&bridge_.frame(), &VizFrameBridge::stageDragChanged, this, &VizDragOverlay::sync);
  connect(&bridge_, &VizStageBridge::dragOverTrashChanged, this, &VizDragOverlay::sync);
  // Picks up a drag already under way when the overlay is made, which may send no signal until it
  // next changes.
  sync();
}

void VizDragOverlay::sync() {
  const std::optional<VizDragState>& drag = bridge_.frame().stageDrag();
  if (!drag) {
    ghost_->hide();
    return;
  }
  // setDrag() comes first because sizeHint() measures the stored drag; the other way round the
  // pill would have the previous text's size.
  ghost_->setDrag(*drag, bridge_.dragOverTrash());
  const QSize pill = ghost_->sizeHint();
  const QPointF centre = VizDragGhost::centre(*drag, QSizeF(size()), QSizeF(pill));
  ghost_->setGeometry(static_cast<int>(std::lround(centre.x() - pill.width() / 2.0)),
                      static_cast<int>(std::lround(centre.y() - pill.height() / 2.0)), pill.width(), pill.height());
  ghost_->show();
}

void VizDragOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The right-edge limit in centre() depends on the overlay's width.
  sync();
}

}  // namespace tw
