/*
 * Measures, paints and operates a capsule button whose sizes and colours come from the subclass's
 * look(). Mouse events are tested against the same capsule path that is painted; they set pressed_
 * and the hover fade, and paintEvent() reads both to choose the colours. A press and release on
 * the capsule end in click(), which runs the action. The blurred shadow is costly to make, so
 * shadowMask() keeps the last one between paints.
 */
#include "App/Widgets/VizCapsuleControl.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

// The radius is half the shorter side, so the short ends become half circles: a 40 x 20 rectangle
// gets a radius of 10.
QPainterPath capsulePath(const QRectF& rect) {
  QPainterPath path;
  const double radius = std::min(rect.width(), rect.height()) / 2;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// One pass of a box blur of `reach` pixels each side along rows (or
// columns) of an 8-bit mask.
void boxPass(std::vector<int>& values, int width, int height, int reach, bool alongRows) {
  const int lines = alongRows ? height : width;
  const int length = alongRows ? width : height;
  // Results are written back in place, so the sums are taken from this copy; reading through at()
  // would mix in pixels that are already blurred.
  std::vector<int> line(static_cast<size_t>(length));
  const int span = 2 * reach + 1;
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> int& {
      return alongRows ? values[static_cast<size_t>(l * width + i)] : values[static_cast<size_t>(i * width + l)];
    };
    for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = at(i);
    int sum = 0;
    for (int i = -reach; i <= reach; ++i) sum += (i >= 0 && i < length) ? line[static_cast<size_t>(i)] : 0;
    for (int i = 0; i < length; ++i) {
      at(i) = sum / span;
      const int out = i - reach;
      const int in = i + reach + 1;
      if (out >= 0) sum -= line[static_cast<size_t>(out)];
      if (in < length) sum += line[static_cast<size_t>(in)];
    }
  }
}

}  // namespace

VizCapsuleControl::VizCapsuleControl(QString title, QString icon, std::function<void()> action, QWidget* parent,
                                     VizFrameTimeline::Clock clock)
    : QWidget(parent),
      title_(std::move(title)),
      icon_(std::move(icon)),
      action_(std::move(action)),
      timeline_(new VizFrameTimeline(this, std::move(clock))),
      fade_(*timeline_) {
  // A new timeline wants frames from the start; nothing is moving yet, so it is switched off here.
  timeline_->setWanted(false);
  // Without tracking, Qt sends moves only while a button is held, and hover could not follow the
  // pointer between a corner and the capsule.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(title_);
}

VizCapsuleControl::~VizCapsuleControl() = default;

void VizCapsuleControl::setLabel(QString title, QString icon) {
  if (title == title_ && icon == icon_) return;
  title_ = std::move(title);
  icon_ = std::move(icon);
  setAccessibleName(title_);
  // The size hint depends on the label, so the parent layout has to ask for it again; update()
  // alone would repaint at the old size.
  updateGeometry();
  update();
}

double VizCapsuleControl::hoverLevel() const { return fade_.level(); }

QSizeF VizCapsuleControl::labelSize(const Look& look) const {
  const QFontMetricsF metrics(vizFont(*this, look.titlePoints, look.titleWeight, font()));
  const double side = icon_.isEmpty() ? 0 : VizSymbols::symbolSide(look.symbolPoints);
  // The gap counts only between a symbol and a title; a label with just one of them has no stray
  // space beside it.
  const double gap = icon_.isEmpty() || title_.isEmpty() ? 0 : look.spacing;
  const double titleWidth = std::ceil(metrics.horizontalAdvance(title_));
  return {side + gap + titleWidth, std::max(side, std::ceil(metrics.height()))};
}

QSize VizCapsuleControl::sizeHint() const {
  // Measured at rest, so the widget's natural size does not change while a hover fade runs.
  const Look rest = look(0);
  const QSizeF label = labelSize(rest);
  const QMargins margins = shadowMargins();
  return {static_cast<int>(std::ceil(label.width() + 2 * rest.padX)) + margins.left() + margins.right(),
          static_cast<int>(std::ceil(label.height() + 2 * rest.padY)) + margins.top() + margins.bottom()};
}

QRectF VizCapsuleControl::capsuleRect() const { return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())); }

bool VizCapsuleControl::onCapsule(QPointF point) const { return capsulePath(capsuleRect()).contains(point); }

void VizCapsuleControl::click() {
  if (!isEnabled() || !action_) return;
  // The action may take this control down; keep it alive for the call.
  const std::function<void()> action = action_;
  action();
}

void VizCapsuleControl::setHovering(bool hovering) {
  if (fade_.set(hovering && isEnabled())) update();
}

const QImage& VizCapsuleControl::shadowMask(QSizeF capsule, double radius, qreal ratio) const {
  if (shadowFor_ == capsule && !shadowMask_.isNull() && shadowMask_.devicePixelRatio() == ratio) return shadowMask_;
  // Three box passes approximate a Gaussian with a standard deviation of
  // half the radius.
  const int reach = std::max(1, static_cast<int>(std::lround(radius * ratio / 2)));
  // Each of the three passes spreads the shape by `reach` pixels, so this margin holds the whole
  // blur. A radius of 10 at a ratio of 2 gives a reach of 10 and a margin of 30 device pixels on
  // each side.
  const int pad = 3 * reach;
  const int width = static_cast<int>(std::ceil(capsule.width() * ratio)) + 2 * pad;
  const int height = static_cast<int>(std::ceil(capsule.height() * ratio)) + 2 * pad;
  QImage mask(width, height, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPath(capsulePath(QRectF(pad, pad, capsule.width() * ratio, capsule.height() * ratio)));
  }
  // Image rows may carry padding bytes at their end, so the pixels are copied row by row into an
  // array without gaps, which boxPass() indexes as y * width + x.
  std::vector<int> values(static_cast<size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    const uchar* row = mask.constScanLine(y);
    for (int x = 0; x < width; ++x) values[static_cast<size_t>(y * width + x)] = row[x];
  }
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(values, width, height, reach, true);
    boxPass(values, width, height, reach, false);
  }
  for (int y = 0; y < height; ++y) {
    uchar* row = mask.scanLine(y);
    for (int x = 0; x < width; ++x) row[x] = static_cast<uchar>(values[static_cast<size_t>(y * width + x)]);
  }
  // Everything above works in device pixels. The ratio is set last, since a painter opened on the
  // image would scale its coordinates by it; the cache test at the top compares it too.
  mask.setDevicePixelRatio(ratio);
  shadowMask_ = mask;
  shadowFor_ = capsule;
  return shadowMask_;
}

void VizCapsuleControl::paintEvent(QPaintEvent*) {
  fade_.drawn();
  const Look l = look(isEnabled() ? fade_.level() : 0);
  const QRectF capsule = capsuleRect();

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);

  if (l.shadow.alpha() > 0 && l.shadowRadius > 0) {
    const qreal ratio = devicePixelRatioF();
    const QImage& mask = shadowMask(capsule.size(), l.shadowRadius, ratio);
    QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
      QPainter tint(&tinted);
      tint.drawImage(0, 0, mask);
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(tinted.rect(), l.shadow);
    }
    tinted.setDevicePixelRatio(ratio);
    const double pad = (mask.width() / ratio - capsule.width()) / 2;
    painter.drawImage(QPointF(capsule.left() - pad, capsule.top() - pad + l.shadowDown), tinted);
  }

  painter.setPen(Qt::NoPen);
  painter.setBrush(l.fill);
  painter.drawPath(capsulePath(capsule));
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(l.border, 1));
  // The pen is centred on its path and 1 wide, so a path half a point in covers the strip from 0
  // to 1 inside the edge.
  painter.drawPath(capsulePath(capsule.adjusted(0.5, 0.5, -0.5, -0.5)));

  QColor foreground = l.foreground;
  if (!isEnabled()) {
    foreground.setAlphaF(foreground.alphaF() * kDisabledLabel);
  } else if (pressed_) {
    foreground.setAlphaF(foreground.alphaF() * kPressedLabel);
  }
  const QSizeF label = labelSize(l);
  // From here x is the left edge of what is drawn next: in a capsule 100 wide, a label of 60
  // starts 20 in, and the title follows the symbol and the gap.
  double x = capsule.center().x() - label.width() / 2;
  const double midY = capsule.center().y();
  if (!icon_.isEmpty()) {
    const double side = VizSymbols::symbolSide(l.symbolPoints);
    VizSymbols::paint(painter, icon_, QRectF(x, midY - side / 2, side, side), foreground, l.symbolWeight);
    x += side + (title_.isEmpty() ? 0 : l.spacing);
  }
  painter.setFont(vizFont(*this, l.titlePoints, l.titleWeight, font()));
  painter.setPen(foreground);
  // The box runs on to the capsule's right edge instead of ending at the measured width, so a
  // title that draws slightly wider than measured is not clipped.
  painter.drawText(QRectF(x, capsule.top(), capsule.right() - x, capsule.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title_);
}

void VizCapsuleControl::mouseMoveEvent(QMouseEvent* event) {
  setHovering(onCapsule(event->position()));
  QWidget::mouseMoveEvent(event);
}

void VizCapsuleControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !onCapsule(event->position())) {
    // An ignored press goes on to the parent widget, so a click beside the rounded corner can
    // still be handled there.
    event->ignore();
    return;
  }
  pressed_ = true;
  update();
}

void VizCapsuleControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) {
    event->ignore();
    return;
  }
  // Qt sends the release to the widget that took the press, even when the pointer has left it, so
  // the pressed state ends here whether or not a click follows.
  pressed_ = false;
  update();
  // This stays the last step: the action may destroy the control, so no member may be touched
  // after it.
  if (onCapsule(event->position())) click();
}

void VizCapsuleControl::enterEvent(QEnterEvent* event) {
  // The pointer can enter over a corner outside the capsule, so entering the widget does not by
  // itself mean hovering.
  setHovering(onCapsule(event->position()));
  QWidget::enterEvent(event);
}

void VizCapsuleControl::leaveEvent(QEvent* event) {
  setHovering(false);
  QWidget::leaveEvent(event);
}

void VizCapsuleControl::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    // Disabling in the middle of a press cancels it: the later release finds pressed_ false and
    // runs nothing, even if the control has been enabled again by then.
    pressed_ = false;
    setHovering(false);
  }
  QWidget::changeEvent(event);
}

}  // namespace tw
