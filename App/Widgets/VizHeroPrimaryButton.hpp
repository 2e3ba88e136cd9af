// VizHeroPrimaryButton: the start screen's accent capsule button: the hero's
// scan button (the window's default button) and the chooser's folder
// button.
//
// A bold 12 pt symbol and a semibold 14 pt title, 6 pt apart, inset 17 pt
// left and right and 9 pt above and below, white at 0.94 (1.0 hovering) on
// a capsule of the accent at 0.34 (0.5) with a 1 pt accent border at 0.66
// (0.9) and an accent shadow at 0.18 (0.35), blur radius 10 pt, 2 pt down.
// The four opacities fade together (VizCapsuleControl). The shadow needs
// room the layout does not see in the design: the widget is larger than its
// capsule by shadowMargins(), which a layout aligning the capsule's edges
// takes into account.
//
// With `isDefault` the button is the window's default: Return or Enter
// pressed anywhere in its window presses it (while it is enabled and
// shown). Without it the button has no keyboard shortcut.
//
// Main thread only.
#pragma once

#include "App/Widgets/VizCapsuleControl.hpp"

class QShortcut;

namespace tw {

class VizHeroPrimaryButton final : public VizCapsuleControl {
  Q_OBJECT

 public:
  VizHeroPrimaryButton(const QString& title, const QString& icon, bool isDefault, std::function<void()> action,
                       QWidget* parent = nullptr, VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  bool isDefault() const noexcept { return isDefault_; }

  QMargins shadowMargins() const override { return {12, 10, 12, 14}; }

 protected:
  Look look(double hover) const override;

 private:
  const bool isDefault_;
};

}  // namespace tw
