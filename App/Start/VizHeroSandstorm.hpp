// VizHeroSandstorm: the sand that takes the hero disk's place while a scan
// runs. Grains lift off the rings of the previous map (or fade in, in depth
// colours, when there is none), swirl around the hub, settle back as the
// scan's paced progress (the fraction tap) rises and, once `landed`, land in
// a clockwise sweep from 12 o'clock that uncovers the new rings.
//
// Every frame draws one moment of a VizSandstormField, whose timings count
// from the first frame drawn. Standing alone, the widget draws on its own
// VizFrameTimeline (every display frame, at most ten a second with reduce
// motion), paused while its window cannot be seen. The hero disk instead
// keeps it hidden and draws it into its own rotated, faded layer with
// drawFrame(). Reduce motion is a seam read at every frame; none (the
// default) means motion is not reduced. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "App/Start/VizHeroRings.hpp"
#include "App/Start/VizSandstormField.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw {

class VizScanFractionTap;

class VizHeroSandstorm final : public QWidget {
  Q_OBJECT

 public:
  // `tap` may be null: no progress, the sand stays airborne.
  VizHeroSandstorm(std::vector<VizHeroWedge> wedges, std::shared_ptr<const VizScanFractionTap> tap, bool landed,
                   QWidget* parent = nullptr, VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  // The map the sand lands on once `landed`; before that, the old map.
  void setWedges(std::vector<VizHeroWedge> wedges);
  const std::vector<VizHeroWedge>& wedges() const noexcept { return wedges_; }
  void setLanded(bool landed);
  bool landed() const noexcept { return landed_; }
  void setReduceMotion(std::function<bool()> reduceMotion);
  bool reduceMotion() const { return reduceMotion_ && reduceMotion_(); }

  // Draws the frame at `now` into the square canvas of `size` at the
  // painter's origin, at display `scale` (device pixels per point).
  void drawFrame(QPainter& painter, QSizeF size, double scale, double now);

  VizSandstormField& field() noexcept { return field_; }
  const VizSandstormField& field() const noexcept { return field_; }
  VizFrameTimeline& timeline() noexcept { return *timeline_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:

  VizFrameTimeline* timeline_;  // child of this
  std::shared_ptr<const VizScanFractionTap> tap_;
  std::function<bool()> reduceMotion_;
  std::vector<VizHeroWedge> wedges_;
  bool landed_ = false;
  struct Frame {
    double now = 0;
    double fraction = 0;
    bool landed = false;
  };
  std::optional<Frame> lastFrame_;  // what the last frame showed
  VizSandstormField field_;
};

}  // namespace tw
