/*
 * Draws the breadcrumb's two buttons and turns mouse input on a crumb into its action. One capsule
 * path gives both the crumb's hover background and its hit area, and a left press and release that
 * both land on it lead to click(). The size hints and the painting share one font and padding, so
 * the room asked for matches the text drawn. The pill handles no events here: it passes its title,
 * symbol, action and clock to its base class and describes its appearance through look().
 */
#include "App/Map/Chrome/VizBreadcrumbButtons.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

constexpr double kCrumbPoints = 12;
constexpr double kCrumbPadX = 5;
constexpr double kCrumbPadY = 2;

QPainterPath capsule(const QRectF& rect) {
  QPainterPath path;
  // Half the shorter side makes the short ends full half circles: a 40 x 20 rectangle gets radius
  // 10.
  const double radius = std::min(rect.width(), rect.height()) / 2;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

}  // namespace

// ---- VizCrumbButton ---------------------------------------------------------------

VizCrumbButton::VizCrumbButton(const QString& name, const QString& fullName, std::function<void()> action,
                               QWidget* parent)
    : QWidget(parent), name_(name), fullName_(fullName), action_(std::move(action)) {
  // Without tracking, Qt sends move events only while a button is held, and hover would not follow
  // the pointer.
  setMouseTracking(true);
  setToolTip(QStringLiteral("Jump to ") + fullName_);
  setAccessibleName(fullName_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QFont VizCrumbButton::labelFont() const { return vizFont(*this, kCrumbPoints, QFont::Normal, font()); }

QSize VizCrumbButton::sizeHint() const {
  const QFontMetricsF metrics(labelFont());
  // Rounded up so that a fraction of a pixel never cuts the name: a text 40.2 wide plus 2 x 5
  // padding asks for 51.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(name_) + 2 * kCrumbPadX)),
          static_cast<int>(std::ceil(metrics.height() + 2 * kCrumbPadY))};
}

QSize VizCrumbButton::minimumSizeHint() const {
  // Room for the ellipsis and a letter each side; the rest may be elided.
  const QFontMetricsF metrics(labelFont());
  // The smaller of the two, so a name shorter than the sample is not given more than it needs.
  const double least = std::min(metrics.horizontalAdvance(name_), metrics.horizontalAdvance(QStringLiteral("W…W")));
  return {static_cast<int>(std::ceil(least + 2 * kCrumbPadX)), sizeHint().height()};
}

bool VizCrumbButton::onCapsule(QPointF point) const { return capsule(QRectF(rect())).contains(point); }

void VizCrumbButton::setHovering(bool hovering) {
  // Moves arrive in quick succession; only a real change asks for a repaint.
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  update();
}

void VizCrumbButton::click() {
  if (!action_) return;
  const std::function<void()> action = action_;  // the action may delete this button
  action();
}

void VizCrumbButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (hovering_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(vizWhite(0.10));
    painter.drawPath(capsule(QRectF(rect())));
  }
  const QColor ink = hovering_ ? QColor::fromRgbF(0.81f, 0.78f, 1.0f) : QColor::fromRgbF(0.6f, 0.63f, 0.71f);
  painter.setPen(ink);
  painter.setFont(labelFont());
  const QRectF text = QRectF(rect()).adjusted(kCrumbPadX, 0, -kCrumbPadX, 0);
  // Measured against the width inside the padding; a name that fits comes back unchanged.
  const QString shown = QFontMetricsF(labelFont()).elidedText(name_, Qt::ElideMiddle, text.width());
  painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void VizCrumbButton::mouseMoveEvent(QMouseEvent* event) {
  // Judged by position on every move, because the pointer can be inside the widget's rectangle yet
  // outside the rounded ends.
  setHovering(onCapsule(event->position()));
  QWidget::mouseMoveEvent(event);
}

void VizCrumbButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !onCapsule(event->position())) {
    // An ignored press goes on to the parent widget, so the corners outside the capsule do not
    // swallow clicks.
    event->ignore();
    return;
  }
  pressed_ = true;
}

void VizCrumbButton::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasPressed = pressed_;
  // Cleared before click(), whose action may delete this button; no member is touched after that
  // call.
  pressed_ = false;
  if (event->button() != Qt::LeftButton || !wasPressed) return;
  // Dragging off the capsule before letting go cancels the click.
  if (onCapsule(event->position())) click();
}

void VizCrumbButton::leaveEvent(QEvent* event) {
  // No moves arrive once the pointer is outside, so the highlight has to be cleared here.
  setHovering(false);
  QWidget::leaveEvent(event);
}

// ---- VizBackPill -------------------------------------------------------------------

VizBackPill::VizBackPill(const QString& parentName, bool onStage, std::function<void()> action, QWidget* parent,
                         VizFrameTimeline::Clock clock)
    : VizCapsuleControl(QStringLiteral("Back"), QStringLiteral("chevron.left"), std::move(action), parent,
                        std::move(clock)),
      onStage_(onStage) {
  setParentName(parentName);
}

// Changes the tooltip alone; the title stays "Back", so a pill can be kept while the level it
// leads to changes.
void VizBackPill::setParentName(const QString& parentName) {
  setToolTip(QStringLiteral("Back to ") + parentName + QStringLiteral(" (Esc)"));
}

VizCapsuleControl::Look VizBackPill::look(double hover) const {
  Look l;
  l.spacing = 5;
  l.symbolPoints = 10.5;
  l.symbolWeight = QFont::Bold;
  l.titlePoints = 12.5;
  l.titleWeight = QFont::DemiBold;
  l.padX = 11;
  l.padY = 7;
  l.foreground = QColor::fromRgbF(0.81f, 0.78f, 1.0f);
  // Only the fill follows the hover level; fonts, spacing and padding are fixed, so the look asks
  // for the same size throughout the fade.
  if (onStage_) {
    l.fill = QColor::fromRgbF(0, 0, 0, static_cast<float>(vizMix(0.62, 0.78, hover)));
    l.border = vizWhite(0.16);
  } else {
    l.fill = vizWhite(vizMix(0.10, 0.18, hover));
    l.border = vizWhite(0.10);
  }
  return l;
}

}  // namespace tw
