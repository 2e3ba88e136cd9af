/*
 * Draws a text whose changed characters slide and fade from the old text to the new one. setText()
 * records the old text, the direction and the start time and turns the frame timeline on. Each
 * paint asks glyphs() where the characters stand at the clock's present, and the first paint after
 * the spring has settled turns the timeline off and draws the text at rest. Nothing is advanced
 * from frame to frame: a frame is worked out afresh from the start time.
 */
#include "App/Widgets/RollingNumberText.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {

RollingNumberText::RollingNumberText(const QString& text, double value, QWidget* parent,
                                     VizFrameTimeline::Clock clock)
    : QWidget(parent),
      text_(text),
      value_(value),
      valueAtText_(value),
      timeline_(new VizFrameTimeline(this, std::move(clock))) {
  timeline_->setWanted(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(text_);
}

double RollingNumberText::springProgress(double seconds) { return vizSpringProgress(seconds, kResponse, 1); }

bool RollingNumberText::rolling() const {
  return hasRolled_ && 1 - springProgress(timeline_->now() - changedAt_) > kSettled;
}

void RollingNumberText::setText(const QString& text) {
  if (text == text_) return;
  previous_ = text_;
  text_ = text;
  // Compares with the value at the last text change, not at the last setValue(): a text set at 5,
  // followed by values 7 and then 4, rolls downward.
  direction_ = value_ >= valueAtText_ ? 1 : -1;
  valueAtText_ = value_;
  setAccessibleName(text_);
  hasRolled_ = !(reduceMotion_ && reduceMotion_());
  if (hasRolled_) {
    changedAt_ = timeline_->now();
    timeline_->setWanted(true);
  }
  // The size hint is measured from the text, so the layout has to ask again.
  updateGeometry();
  update();
}

void RollingNumberText::setValue(double value) { value_ = value; }

void RollingNumberText::setContent(const QString& text, double value) {
  setValue(value);
  setText(text);
}

void RollingNumberText::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

double RollingNumberText::cellWidth(QChar c) const { return vizTabularAdvance(QFontMetricsF(font()), c); }

double RollingNumberText::textWidth(const QString& text) const { return vizTabularWidth(QFontMetricsF(font()), text); }

std::vector<double> RollingNumberText::layout(const QString& text) const {
  // With a width of 100 and a text of 60, the first cell starts at 40, 20 or 0 for right, centred
  // or left. A text wider than the widget makes the spare negative and, unless left-aligned,
  // starts beyond the left edge.
  const double spare = width() - textWidth(text);
  double x = alignment_ & Qt::AlignRight ? spare : alignment_ & Qt::AlignHCenter ? spare / 2 : 0;
  std::vector<double> edges;
  edges.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) {
    edges.push_back(x);
    x += cellWidth(c);
  }
  return edges;
}

std::vector<RollingNumberText::Glyph> RollingNumberText::glyphs() const {
  const std::vector<double> now = layout(text_);
  std::vector<Glyph> out;
  if (!rolling()) {
    for (qsizetype i = 0; i < text_.size(); ++i) out.push_back({text_[i], now[static_cast<size_t>(i)]});
    return out;
  }
  const double progress = springProgress(timeline_->now() - changedAt_);
  const std::vector<double> before = layout(previous_);
  // From "99" to "100", the two 9s pair with the two 0s, while the 1 has no partner and only
  // slides in.
  const qsizetype places = std::max(text_.size(), previous_.size());
  // Characters are matched by their place counted from the right, as the
  // digits of a number are.
  for (qsizetype place = 0; place < places; ++place) {
    const qsizetype i = text_.size() - 1 - place;
    const qsizetype j = previous_.size() - 1 - place;
    const bool hasNew = i >= 0;
    const bool hasOld = j >= 0;
    const double newX = hasNew ? now[static_cast<size_t>(i)] : 0;
    const double oldX = hasOld ? before[static_cast<size_t>(j)] : 0;
    if (hasNew && hasOld && text_[i] == previous_[j] && std::abs(newX - oldX) < 0.01) {
      out.push_back({text_[i], newX});
      continue;
    }
    // The pair stays one line height apart: at progress 0.25 of an upward roll the old character
    // is 0.25 lines up at opacity 0.75, the new one 0.75 lines down at opacity 0.25.
    if (hasOld) out.push_back({previous_[j], oldX, -direction_ * progress, 1 - progress, true});
    if (hasNew) out.push_back({text_[i], newX, direction_ * (1 - progress), progress, false});
  }
  return out;
}

QSize RollingNumberText::sizeHint() const {
  const QFontMetricsF metrics(font());
  return {static_cast<int>(std::ceil(textWidth(text_))), static_cast<int>(std::ceil(metrics.height()))};
}

void RollingNumberText::paintEvent(QPaintEvent*) {
  if (hasRolled_ && !rolling()) {
    hasRolled_ = false;
    timeline_->setWanted(false);
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setClipRect(rect());
  painter.setFont(font());
  const QFontMetricsF metrics(font());
  const double line = metrics.height();
  const double baseline = (height() - line) / 2 + metrics.ascent();
  const QColor ink = palette().color(QPalette::WindowText);
  for (const Glyph& glyph : glyphs()) {
    if (glyph.opacity <= 0) continue;
    QColor colour = ink;
    colour.setAlphaF(static_cast<float>(ink.alphaF() * std::clamp(glyph.opacity, 0.0, 1.0)));
    painter.setPen(colour);
    // Centres a character in its cell: a cell of 8 and an advance of 5 shift it by 1.5.
    const double inset = (cellWidth(glyph.character) - metrics.horizontalAdvance(glyph.character)) / 2;
    painter.drawText(QPointF(glyph.x + inset, baseline + glyph.offset * line), QString(glyph.character));
  }
}

void RollingNumberText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

}  // namespace tw
