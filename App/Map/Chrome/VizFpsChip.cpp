/*
 * Turns a frame rate and a tier name into a coloured capsule of text. The live chip rereads both
 * from the frame bridge at each fpsChanged and hands them to setValues(), which drops unchanged
 * values and otherwise asks for a repaint. Measuring and painting share text() and font(), so the
 * size asked for fits the string drawn.
 */
#include "App/Map/Chrome/VizFpsChip.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {

QString VizFpsChip::text(int fps, const QString& tier) {
  QString out = fps < 1 ? QStringLiteral("\u2014 fps") : QString::number(fps) + QStringLiteral(" fps");
  if (!tier.isEmpty()) out += QStringLiteral(" \u00B7 ") + tier;
  return out;
}

QColor VizFpsChip::color(int fps) {
  if (fps < 28) return QColor::fromRgbF(0.94f, 0.54f, 0.54f);
  if (fps < 55) return QColor::fromRgbF(0.96f, 0.78f, 0.42f);
  return QColor::fromRgbF(0.50f, 0.89f, 0.65f);
}

VizFpsChip::VizFpsChip(int fps, QString tier, QWidget* parent) : QWidget(parent), fps_(fps), tier_(std::move(tier)) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void VizFpsChip::setValues(int fps, QString tier) {
  if (fps == fps_ && tier == tier_) return;
  // True for a narrower text as well. With a fixed-pitch font only the number of digits matters:
  // 59 to 60 just repaints, 99 to 100 also asks the layout for a new size.
  const bool wider = tier != tier_ || QString::number(fps).size() != QString::number(fps_).size();
  fps_ = fps;
  tier_ = std::move(tier);
  if (wider) updateGeometry();
  update();
}

// Hides QWidget::font(), so sizeHint() and paintEvent() both get the fixed-pitch face.
QFont VizFpsChip::font() const {
  QFont base = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  return vizFont(*this, 11, QFont::Normal, base);
}

QSize VizFpsChip::sizeHint() const {
  const QFontMetricsF metrics(font());
  // The 18 is the padding of both sides together; a text up to 40 wide leaves the chip at its
  // minimum of 58.
  const double width = std::max(58.0, metrics.horizontalAdvance(text(fps_, tier_)) + 18);
  return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 12)));
}

void VizFpsChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = QRectF(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(vizWhite(0.06));
  painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
  painter.setFont(font());
  painter.setPen(color(fps_));
  painter.drawText(shape, Qt::AlignCenter, text(fps_, tier_));
}

VizFpsChipLive::VizFpsChipLive(VizFrameBridge& frame, QWidget* parent)
    : VizFpsChip(frame.fps(), QString::fromStdString(frame.gpuTier), parent) {
  // The raw pointer is used only inside the bridge's own signal, so it cannot outlive the bridge
  // there; `this` as context ends the connection with the chip.
  VizFrameBridge* source = &frame;
  // The tier is a plain field; it is read again with every rate.
  connect(source, &VizFrameBridge::fpsChanged, this,
          [this, source] { setValues(source->fps(), QString::fromStdString(source->gpuTier)); });
}

}  // namespace tw
