// VizCapsuleButton: the small capsule push button of the start screen, the
// map screen's banners and chips and the results review: a symbol and a
// title, neutral or accent-coloured ("prominent"), in two sizes.
//
//                      large      small
//   spacing            5 pt       4 pt
//   symbol, semibold   11 pt      9.5 pt
//   title, medium      12.5 pt    10.5 pt
//   padding            13 x 8 pt  8 x 4 pt
//
//   at rest / hovering   prominent            plain
//   fill                 accent 0.3 / 0.42    white 0.07 / 0.16
//   border               accent 0.56 / 0.78   white 0.1 / 0.22
//   symbol and title     white 0.92 / 0.98    white 0.72 / 0.98
//
// The accent is vizAccentBlue(). The tooltip is the title. Hover, hit area,
// press and the rest: VizCapsuleControl. Main thread only.
#pragma once

#include "App/Widgets/VizCapsuleControl.hpp"

namespace tw {

class VizCapsuleButton final : public VizCapsuleControl {
  Q_OBJECT

 public:
  VizCapsuleButton(const QString& title, const QString& icon, bool prominent, bool large,
                   std::function<void()> action, QWidget* parent = nullptr,
                   VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  bool prominent() const noexcept { return prominent_; }
  bool large() const noexcept { return large_; }

 protected:
  Look look(double hover) const override;

 private:
  const bool prominent_;
  const bool large_;
};

}  // namespace tw
