#include "App/Start/VizChooserChipRow.hpp"

#include <QApplication>
#include <QGraphicsEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace tw {

// Draws the row with its content faded out toward each edge that more
// chips lie beyond: the chips' own pixels lose their opacity, so the card
// shows through as it does beside the row.
class VizChooserChipRow::EdgeFade final : public QGraphicsEffect {
 public:
  explicit EdgeFade(QObject* parent) : QGraphicsEffect(parent) {}

  void setEdges(bool before, bool after) {
    if (before == before_ && after == after_) return;
    before_ = before;
    after_ = after;
    update();
  }

 protected:
  void draw(QPainter* painter) override {
    if (!before_ && !after_) {
      drawSource(painter);
      return;
    }
    QPoint offset;
    QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) return;
    const qreal ratio = pixmap.devicePixelRatio();
    const QRectF area(QPointF(0, 0), QSizeF(pixmap.size()) / ratio);
    {
      QPainter mask(&pixmap);
      mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      const double share = area.width() > 0 ? std::min(0.5, kFade / area.width()) : 0;
      QLinearGradient ramp(area.topLeft(), area.topRight());
      ramp.setColorAt(0, before_ ? Qt::transparent : Qt::black);
      ramp.setColorAt(share, Qt::black);
      ramp.setColorAt(1 - share, Qt::black);
      ramp.setColorAt(1, after_ ? Qt::transparent : Qt::black);
      mask.fillRect(area, ramp);
    }
    painter->drawPixmap(offset, pixmap);
  }

 private:
  bool before_ = false;
  bool after_ = false;
};

VizChooserChipRow::VizChooserChipRow(QWidget* parent) : QScrollArea(parent), fade_(new EdgeFade(this)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(false);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  setFocusPolicy(Qt::NoFocus);
  horizontalScrollBar()->setSingleStep(kWheelStep);
  setGraphicsEffect(fade_);
  // A scroll moves the pixels already drawn, faded edges with them: the
  // whole row is drawn again instead.
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    refreshFade();
    fade_->update();
  });
  connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &VizChooserChipRow::refreshFade);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
}

VizChooserChipRow::~VizChooserChipRow() = default;

void VizChooserChipRow::setRow(QWidget* row) {
  delete takeWidget();
  row->adjustSize();
  setWidget(row);
  // After setWidget, which makes the row fill its background.
  row->setAutoFillBackground(false);
  setFixedHeight(row->sizeHint().height());
  refreshFade();
}

int VizChooserChipRow::offset() const { return horizontalScrollBar()->value(); }

bool VizChooserChipRow::moreBefore() const { return horizontalScrollBar()->value() > horizontalScrollBar()->minimum(); }

bool VizChooserChipRow::moreAfter() const { return horizontalScrollBar()->value() < horizontalScrollBar()->maximum(); }

void VizChooserChipRow::wheelEvent(QWheelEvent* event) {
  QScrollBar* bar = horizontalScrollBar();
  if (bar->maximum() <= bar->minimum()) {
    event->ignore();
    return;
  }
  // A touchpad says how far it moved; a wheel says notches (120 each).
  // Either axis moves the row: most wheels turn only up and down.
  const QPoint pixels = event->pixelDelta();
  const QPoint angle = event->angleDelta();
  int delta = 0;
  if (!pixels.isNull()) {
    delta = std::abs(pixels.x()) >= std::abs(pixels.y()) ? pixels.x() : pixels.y();
  } else {
    const int eighths = std::abs(angle.x()) >= std::abs(angle.y()) ? angle.x() : angle.y();
    delta = eighths * kWheelStep / 120;
  }
  bar->setValue(bar->value() - delta);
  event->accept();
}

void VizChooserChipRow::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  refreshFade();
}

void VizChooserChipRow::focusMoved(QWidget* now) {
  // A chip reached with Tab comes whole into view, clear of the fade.
  QWidget* row = widget();
  if (!now || !row || !row->isAncestorOf(now)) return;
  const QRect at(now->mapTo(row, QPoint(0, 0)), now->size());
  QScrollBar* bar = horizontalScrollBar();
  const int shown = viewport()->width();
  int value = bar->value();
  if (at.right() + kFade >= value + shown) value = at.right() + kFade - shown + 1;
  if (at.left() - kFade < value) value = at.left() - kFade;
  bar->setValue(value);
}

void VizChooserChipRow::refreshFade() { fade_->setEdges(moreBefore(), moreAfter()); }

}  // namespace tw
