/*
 * Lays out a fixed notice, a painted warning triangle above a title and a message, centred in
 * whatever space it is given. The constructor builds it all once, taking both labels from line();
 * after that only the triangle has code to run, when it is painted.
 */
#include "App/Flow/VizMetalUnsupportedView.hpp"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QVBoxLayout>

namespace tw {
namespace {

// The warning triangle with its exclamation mark, drawn in light strokes
// so it looks the same under every icon theme.
class WarningTriangle final : public QWidget {
 public:
  explicit WarningTriangle(QWidget* parent) : QWidget(parent) { setFixedSize(48, 44); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor yellow(Qt::yellow);
    yellow.setAlphaF(0.8f);
    const double stroke = 2.2;
    // The pen is centred on the path, so half its width, 1.1, falls outside. Insetting by the full
    // 2.2 leaves a 43.6 by 39.6 box and keeps the rounded corners from being clipped at the
    // widget's edge.
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QPainterPath triangle;
    triangle.moveTo(box.center().x(), box.top());
    triangle.lineTo(box.right(), box.bottom());
    triangle.lineTo(box.left(), box.bottom());
    triangle.closeSubpath();
    painter.setPen(QPen(yellow, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(triangle);
    const double x = box.center().x();
    // The mark is placed in fractions of the box height: the bar runs from about 16.5 to 29.9, and
    // the dot is centred near 35.5, which leaves a gap between them.
    painter.drawLine(QPointF(x, box.top() + box.height() * 0.36), QPointF(x, box.top() + box.height() * 0.70));
    painter.setBrush(yellow);
    // With the pen still set, its outline would make the dot larger than its radius of 1.76.
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(x, box.top() + box.height() * 0.84), stroke * 0.8, stroke * 0.8);
  }
};

QLabel* line(const QString& text, QWidget* parent, int pixels, QFont::Weight weight, double opacity) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  label->setFont(font);
  QPalette palette = label->palette();
  QColor colour(Qt::white);
  colour.setAlphaF(static_cast<float>(opacity));
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

VizMetalUnsupportedView::VizMetalUnsupportedView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(60, 60, 60, 60);
  layout->setSpacing(12);
  // This stretch and the equal one at the end share the spare height, which keeps the group in the
  // vertical middle.
  layout->addStretch(1);
  layout->addWidget(new WarningTriangle(this), 0, Qt::AlignHCenter);
  QLabel* title = line(QString::fromUtf8(kTitle), this, 18, QFont::DemiBold, 1.0);
  title->setWordWrap(false);
  layout->addWidget(title, 0, Qt::AlignHCenter);
  QLabel* message = line(QString::fromUtf8(kMessage), this, 13, QFont::Normal, 0.65);
  // The fixed width decides where the wrapped message breaks, whatever the window's size; the
  // title, with wrapping off, stays on one line.
  message->setFixedWidth(460);
  layout->addWidget(message, 0, Qt::AlignHCenter);
  layout->addStretch(1);
}

}  // namespace tw
