// VizHoverFade: a level between 0 and 1 that follows a switch (the pointer
// is over a control, say) with an ease-out curve, so that every colour a
// control derives from it changes together.
//
// set() starts a change at the timeline's present from wherever the level
// is at that moment towards 0 or 1, taking `seconds`; with reduce motion on
// the level jumps. While a change runs the fade asks its host's timeline
// for frames; the host calls drawn() from its paint, which lets the
// timeline rest once the change is over. A clock that goes back reads the
// level as at the start of the change. Main thread only.
#pragma once

#include <QColor>

#include <functional>

#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw {

class VizHoverFade final {
 public:
  static constexpr double kSeconds = 0.12;

  // `timeline` belongs to the host and outlives the fade.
  explicit VizHoverFade(VizFrameTimeline& timeline, double seconds = kSeconds);

  // Read at every change; none (the default) means motion is not reduced.
  void setReduceMotion(std::function<bool()> reduceMotion) { reduceMotion_ = std::move(reduceMotion); }

  // Answers whether the switch changed.
  bool set(bool on);
  // Puts the level at 0 or 1 at once, as with reduce motion.
  void jump(bool on);
  bool on() const noexcept { return to_ == 1; }

  double level() const;
  // No change is under way at the timeline's present.
  bool settled() const;
  // The host painted a frame.
  void drawn();

 private:
  VizFrameTimeline& timeline_;
  double seconds_;
  std::function<bool()> reduceMotion_;
  double from_ = 0;
  double to_ = 0;
  double at_ = 0;
};

// a + (b - a) * t.
inline double vizMix(double a, double b, double t) { return a + (b - a) * t; }
// The same for each channel of a colour, its opacity included.
inline QColor vizMixColor(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(vizMix(a.redF(), b.redF(), t)),
                          static_cast<float>(vizMix(a.greenF(), b.greenF(), t)),
                          static_cast<float>(vizMix(a.blueF(), b.blueF(), t)),
                          static_cast<float>(vizMix(a.alphaF(), b.alphaF(), t)));
}

}  // namespace tw
