// VizSandBar: the scan readout's progress gauge, a trough that fills with
// sand poured from above.
//
// The bar is 26 points high and as wide as its parent gives it (the readout
// caps it at 427). Every display frame while its window is visible (see
// VizFrameTimeline) it notes the frame on its PourClock, pouring exactly
// while the run is not finished and the fraction is below 0.999, and draws:
// the trough, the sand up to the fraction (at least a 3-point stub; a
// negative or NaN fraction counts as 0, above 1 fills the trough) with a
// small heap under the stream, the grain texture over the sand, a highlight,
// and the stream of falling and splashing grains with its landing glow. The
// grains are derived from the clock and their index alone, so no particle
// state is kept. With reduce motion on the bar draws the flat sand only (no
// heap, stream, grains or glow) while the clock still advances.
//
// The bar paints no background of its own. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw {

class VizSandBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 26;
  static constexpr int kPreferredWidth = 427;

  // The eased strength of the pour and the times its pours opened and closed,
  // in seconds of the timeline's clock. note() records one frame.
  struct PourClock {
    std::optional<double> openedAt;  // the current or last pour began; none before the first
    std::optional<double> closedAt;  // the last pour ended; none while one is open
    std::optional<double> last;      // the previous note()
    double flow = 0;                 // 0...1

    // A frame at `now`: opens a pour when pouring and none is open, closes
    // an open one when not, then eases `flow` towards 1 or 0. A gap of more
    // than 0.1 s counts as 0.1 s, so the first frame after a pause moves
    // the flow at most a third of the way; a clock running backwards moves
    // nothing.
    void note(double now, bool pouring);
    bool isOpen() const noexcept { return openedAt && !closedAt; }
  };

  explicit VizSandBar(QWidget* parent = nullptr, VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  // The fill, 0...1.
  void setFraction(double fraction);
  double fraction() const noexcept { return fraction_; }
  // The run is complete; no more sand is poured.
  void setFinished(bool finished);
  bool finished() const noexcept { return finished_; }

  // Read at every frame; none (the default) means motion is not reduced.
  void setReduceMotion(std::function<bool()> reduceMotion);

  const PourClock& pourClock() const noexcept { return clock_; }
  VizFrameTimeline& timeline() noexcept { return *timeline_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void draw(QPainter& painter, QSizeF size, double now, bool reduceMotion) const;
  void pour(QPainter& painter, double headX, double landY, double now) const;

  VizFrameTimeline* timeline_;  // child of this
  PourClock clock_;
  std::function<bool()> reduceMotion_;
  double fraction_ = 0;
  bool finished_ = false;
};

}  // namespace tw
