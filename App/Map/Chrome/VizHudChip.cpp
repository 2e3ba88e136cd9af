/*
 * Defines the look of two capsule chips. Each hands its text, symbol and action to
 * VizCapsuleControl and overrides look(), which turns a hover value into sizes and colours; 0 is
 * the resting look and 1 the hovered one.
 */
#include "App/Map/Chrome/VizHudChip.hpp"

#include <utility>

#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

// Hover takes effect at once on these chips.
bool noFade() { return true; }

}  // namespace

VizHudChip::VizHudChip(const QString& text, const QString& icon, std::optional<QColor> tint,
                       std::function<void()> action, QWidget* parent, VizFrameTimeline::Clock clock)
    : VizCapsuleControl(text, icon, std::move(action), parent, std::move(clock)), tint_(std::move(tint)) {
  setReduceMotion(noFade);
}

VizCapsuleControl::Look VizHudChip::look(double hover) const {
  Look l;
  l.spacing = 6;
  l.symbolPoints = 11.5;
  l.symbolWeight = QFont::DemiBold;
  l.titlePoints = 12;
  // Follows the tint alone, not isEnabled(), so a tinted chip keeps its title weight, and with it
  // its text width, when it is disabled.
  l.titleWeight = tint_ ? QFont::DemiBold : QFont::Normal;
  l.padX = 10;
  l.padY = 6;
  l.border = Qt::transparent;
  // A chip that cannot be clicked loses its tint: only what acts stands out.
  if (tint_ && isEnabled()) {
    l.foreground = Qt::white;
    l.fill = *tint_;
    // Replaces any alpha the tint came with: 0.85 at rest, 1 under the pointer.
    l.fill.setAlphaF(static_cast<float>(vizMix(0.85, 1.0, hover)));
  } else {
    l.foreground = QColor::fromRgbF(0.79f, 0.78f, 0.84f);
    l.fill = vizWhite(vizMix(0.07, 0.16, hover));
  }
  return l;
}

VizBackToFilesChip::VizBackToFilesChip(std::function<void()> action, QWidget* parent, VizFrameTimeline::Clock clock)
    : VizCapsuleControl(QStringLiteral("Back to Files"), QStringLiteral("chevron.backward"), std::move(action), parent,
                        std::move(clock)) {
  setReduceMotion(noFade);
  setToolTip(QString::fromUtf8(kTooltip));
}

VizCapsuleControl::Look VizBackToFilesChip::look(double hover) const {
  Look l;
  l.spacing = 7;
  l.symbolPoints = 12;
  l.symbolWeight = QFont::Bold;
  l.titlePoints = 14;
  l.titleWeight = QFont::DemiBold;
  l.padX = 13;
  l.padY = 7;
  // Nothing here reads isEnabled(), so a disabled chip gets the same colours.
  l.foreground = vizWhite(vizMix(0.92, 1.0, hover));
  l.fill = vizWhite(vizMix(0.08, 0.16, hover));
  l.border = Qt::transparent;
  return l;
}

}  // namespace tw
