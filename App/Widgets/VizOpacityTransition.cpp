/*
 * Fades a widget in and out and keeps its hidden state in step with the fade. setPresented() sets
 * the target, and step(), run then and on every timeline frame, turns the present level into an
 * opacity effect or a hide.
 */
#include "App/Widgets/VizOpacityTransition.hpp"

#include <QGraphicsOpacityEffect>

#include "App/Platform/ReduceMotion.hpp"

namespace tw {

VizOpacityTransition::VizOpacityTransition(QWidget& widget, VizFrameTimeline::Clock clock, double seconds)
    : QObject(&widget),
      widget_(&widget),
      timeline_(new VizFrameTimeline(&widget, std::move(clock))),
      fade_(*timeline_, seconds) {
  setObjectName(QStringLiteral("VizOpacityTransition"));
  fade_.setReduceMotion([] { return ReduceMotion::current(); });
  // isHidden() is false for a child whose window is not shown yet, so such a widget starts
  // presented.
  fade_.jump(!widget.isHidden());
  connect(timeline_, &VizFrameTimeline::frame, this, &VizOpacityTransition::step);
}

VizOpacityTransition& VizOpacityTransition::of(QWidget& widget) {
  if (auto* made = widget.findChild<VizOpacityTransition*>(QStringLiteral("VizOpacityTransition"),
                                                           Qt::FindDirectChildrenOnly)) {
    return *made;
  }
  return *new VizOpacityTransition(widget);
}

void VizOpacityTransition::setReduceMotion(std::function<bool()> reduceMotion) {
  fade_.setReduceMotion(std::move(reduceMotion));
}

void VizOpacityTransition::setPresented(bool presented) {
  if (!widget_) return;
  if (presented && widget_->isHidden()) {
    // A widget hidden by someone else comes back from transparent.
    fade_.jump(false);
    widget_->show();
  }
  fade_.set(presented);
  // With reduce motion no frames are asked for, so this call is what shows or hides the widget.
  step();
}

void VizOpacityTransition::applyOpacity(QWidget& widget, double opacity) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
  if (opacity >= 1) {
    if (effect) widget.setGraphicsEffect(nullptr);
    return;
  }
  if (!effect) {
    effect = new QGraphicsOpacityEffect(&widget);
    widget.setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

void VizOpacityTransition::step() {
  if (!widget_) return;
  const double level = opacity();
  // A fade in also starts at level 0, so the target has to be checked before hiding.
  if (!presented() && level <= 0) {
    widget_->hide();
    // Without its effect, the widget is opaque if other code shows it again.
    applyOpacity(*widget_, 1);
  } else {
    applyOpacity(*widget_, level);
  }
  fade_.drawn();
}

}  // namespace tw
