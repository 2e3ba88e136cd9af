#include "App/Widgets/VizHoverFade.hpp"

#include <algorithm>

#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {

VizHoverFade::VizHoverFade(VizFrameTimeline& timeline, double seconds) : timeline_(timeline), seconds_(seconds) {}

bool VizHoverFade::set(bool on) {
  const double target = on ? 1 : 0;
  if (target == to_) return false;
  const bool instant = reduceMotion_ && reduceMotion_();
  const double now = timeline_.now();
  from_ = instant ? target : level();
  to_ = target;
  at_ = now;
  timeline_.setWanted(!instant);
  return true;
}

void VizHoverFade::jump(bool on) {
  from_ = to_ = on ? 1 : 0;
  at_ = timeline_.now();
  timeline_.setWanted(false);
}

double VizHoverFade::level() const {
  if (settled()) return to_;
  const double progress = std::clamp((timeline_.now() - at_) / seconds_, 0.0, 1.0);
  return vizMix(from_, to_, vizEaseOut(progress));
}

bool VizHoverFade::settled() const {
  // A hair's allowance, so that a clock set to the change's end (start plus
  // its seconds, in floating point) finds it over.
  return seconds_ <= 0 || from_ == to_ || timeline_.now() - at_ >= seconds_ - 1e-9;
}

void VizHoverFade::drawn() {
  if (settled()) timeline_.setWanted(false);
}

}  // namespace tw
