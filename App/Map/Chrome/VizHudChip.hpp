// The capsule chips the breadcrumb trail's action row and trailing slot
// hold.
//
// VizHudChip: an optional symbol (11.5 pt semibold) and a one-line text
// (12 pt, semibold when tinted), spacing 6, padded 10 x 6 pt, no border.
// A tinted chip is the prominent one: white on its tint at 85%, 100% while
// hovered. An untinted chip, and a disabled one, is soft lavender grey
// (0.79, 0.78, 0.84) on white at 7%, 16% hovered. Hover switches at once; the caller adds any
// tooltip.
//
// VizBackToFilesChip: "Back to Files" (14 pt semibold) after a backward
// chevron (12 pt bold), spacing 7, padded 13 x 7 pt, white at 92% (100%
// hovered) on white at 8% (16% hovered), no border; it leaves the cleanup
// plan for browsing. Tooltip "Hide the plan and browse files — reopen it
// from the AI button".
//
// Both run their action on click and act on nothing themselves; the
// capsule is their hit shape. Main thread only.
#pragma once

#include <QColor>
#include <optional>

#include "App/Widgets/VizCapsuleControl.hpp"

namespace tw {

class VizHudChip final : public VizCapsuleControl {
  Q_OBJECT

 public:
  VizHudChip(const QString& text, const QString& icon, std::optional<QColor> tint, std::function<void()> action,
             QWidget* parent = nullptr, VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  const std::optional<QColor>& tint() const noexcept { return tint_; }

 protected:
  Look look(double hover) const override;

 private:
  const std::optional<QColor> tint_;
};

class VizBackToFilesChip final : public VizCapsuleControl {
  Q_OBJECT

 public:
  static constexpr const char* kTooltip = "Hide the plan and browse files \u2014 reopen it from the AI button";

  explicit VizBackToFilesChip(std::function<void()> action, QWidget* parent = nullptr,
                              VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

 protected:
  Look look(double hover) const override;
};

}  // namespace tw
