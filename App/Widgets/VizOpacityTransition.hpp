// VizOpacityTransition: a widget that enters and leaves with an opacity
// transition.
//
// setPresented(true) shows the widget at once and fades it in;
// setPresented(false) fades it out and hides it at the end, so that a
// widget on its way out still shows what it showed last. A change half-way
// turns back from the opacity of that moment. A fade takes `seconds` on
// the ease-out curve; with reduce motion on the widget shows or hides at
// once. The widget carries an opacity effect only while it is partly
// transparent, and frames are asked for only while a fade runs
// (VizFrameTimeline), so nothing runs once a fade has ended.
//
// A transition is a child of its widget; of() finds it or makes it, so the
// widget's owner and the screen that shows it share one. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/VizHoverFade.hpp"

namespace tw {

class VizOpacityTransition final : public QObject {
  Q_OBJECT

 public:
  static constexpr double kSeconds = 0.2;

  // Starts presented when the widget is not hidden.
  explicit VizOpacityTransition(QWidget& widget, VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock(),
                                double seconds = kSeconds);

  // The transition of `widget`, made on the system clock at the first call.
  static VizOpacityTransition& of(QWidget& widget);
  // Draws `widget` at `opacity` through an opacity effect, or straight to
  // the window (no effect) when it is 1 or more.
  static void applyOpacity(QWidget& widget, double opacity);

  // Read at every change; ReduceMotion::current() until set.
  void setReduceMotion(std::function<bool()> reduceMotion);

  void setPresented(bool presented);
  bool presented() const noexcept { return fade_.on(); }
  // The opacity at the clock's present.
  double opacity() const { return fade_.level(); }
  // Puts the widget in the state of the clock's present; every frame does,
  // and a test that moved its clock.
  void step();

  VizFrameTimeline& timeline() noexcept { return *timeline_; }

 private:
  QPointer<QWidget> widget_;
  VizFrameTimeline* timeline_;  // child of the widget
  VizHoverFade fade_;
};

}  // namespace tw
