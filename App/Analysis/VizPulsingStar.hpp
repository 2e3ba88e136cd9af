// VizPulsingStar: the "✦" that breathes at the head of the newest line of
// the live analysis feed.
//
// The glyph is set in the system font at 12 pt semibold, link blue (0.45,
// 0.62, 0.82). It rests at opacity 0.35 until it comes on screen; from
// then on it eases in and out between 0.35 and 1.0, 0.8 s each way, for as
// long as it is shown. The breath runs on the widget's display-rate
// timeline, whose clock a test may set by hand.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw {

class VizPulsingStar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kDim = 0.35;
  static constexpr double kLit = 1.0;
  static constexpr double kHalfBreath = 0.8;  // seconds each way
  static QColor color() { return QColor::fromRgbF(0.45f, 0.62f, 0.82f); }

  explicit VizPulsingStar(QWidget* parent = nullptr, VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  // The opacity `seconds` after the star came on screen.
  static double opacityAt(double seconds);

  // Whether the star has come on screen (and breathes).
  bool lit() const noexcept { return litAt_.has_value(); }
  // The opacity at the timeline's present.
  double opacity() const;
  VizFrameTimeline& timeline() noexcept { return *timeline_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  VizFrameTimeline* timeline_;  // child of this
  std::optional<double> litAt_;
};

}  // namespace tw
