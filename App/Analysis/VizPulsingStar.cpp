/*
 * Draws a star whose opacity is computed afresh at each paint from the time since it was first
 * shown, so no animation state is stored besides that start time. The timeline supplies the clock
 * and is switched on by showEvent().
 */
#include "App/Analysis/VizPulsingStar.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

constexpr double kPoints = 12;

}  // namespace

VizPulsingStar::VizPulsingStar(QWidget* parent, VizFrameTimeline::Clock clock)
    : QWidget(parent), timeline_(new VizFrameTimeline(this, std::move(clock))) {
  timeline_->setWanted(false);
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

double VizPulsingStar::opacityAt(double seconds) {
  if (seconds <= 0) return kDim;
  // Up for one half breath, down for the next, and so on.
  const double phase = std::fmod(seconds, 2 * kHalfBreath) / kHalfBreath;
  const double rising = phase <= 1 ? phase : 2 - phase;
  return kDim + (kLit - kDim) * vizEaseInOut(rising);
}

double VizPulsingStar::opacity() const { return litAt_ ? opacityAt(timeline_->now() - *litAt_) : kDim; }

QSize VizPulsingStar::sizeHint() const {
  const QFontMetricsF metrics(vizFont(*this, kPoints, QFont::DemiBold, font()));
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("\u2726")))),
          static_cast<int>(std::ceil(metrics.height()))};
}

void VizPulsingStar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Set on the first showing only: a star hidden and shown again continues by the clock instead of
  // restarting dim.
  if (!litAt_) litAt_ = timeline_->now();
  timeline_->setWanted(true);
}

void VizPulsingStar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setFont(vizFont(*this, kPoints, QFont::DemiBold, font()));
  QColor ink = color();
  ink.setAlphaF(static_cast<float>(opacity()));
  painter.setPen(ink);
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("\u2726"));
}

}  // namespace tw
