/*
 * Paints a small tick box that never changes its own state: a click only runs the given action,
 * and the look follows when the owner calls setOn() or setTint().
 */
#include "App/Results/VizPlanCheckbox.hpp"

#include <QPainter>
#include <QPainterPath>

#include <utility>

#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {

VizPlanCheckbox::VizPlanCheckbox(bool on, QColor tint, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), on_(on), tint_(std::move(tint)), action_(std::move(action)) {
  setFixedSize(kSide, kSide);
  setCursor(Qt::ArrowCursor);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The action may replace this box; keep it for the call.
    const std::function<void()> action = action_;
    if (action) action();
  });
}

void VizPlanCheckbox::setOn(bool on) {
  if (on == on_) return;
  // The action is not run from here, so an owner can set the state from its model without starting
  // a loop.
  on_ = on;
  update();
}

void VizPlanCheckbox::setTint(const QColor& tint) {
  if (tint == tint_) return;
  tint_ = tint;
  update();
}

void VizPlanCheckbox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF box(0, 0, kSide, kSide);
  constexpr double kCorner = 3.5;
  if (on_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint_);
    painter.drawRoundedRect(box, kCorner, kCorner);
    // The symbol's side is halved around the box's centre to keep the tick in the middle.
    const double side = VizSymbols::symbolSide(8);
    VizSymbols::paint(painter, u"checkmark", QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side),
                      QColor::fromRgbF(0, 0, 0, 0.8f), QFont::Bold);
  } else {
    // Stroked inside the edge: the line's centre half a point in.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(vizWhite(0.35), 1));
    // The radius shrinks with the inset, 3.5 to 3, so the stroke's outer edge matches the filled
    // box's corners.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCorner - 0.5, kCorner - 0.5);
  }
}

}  // namespace tw
