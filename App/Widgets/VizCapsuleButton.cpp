/*
 * Turns the two constructor flags into the Look that VizCapsuleControl measures and paints with:
 * large_ picks the sizes, prominent_ the colours. The sizes must not depend on the hover level,
 * because the base class takes its size hint from look(0) but lays out the label with the look of
 * the current level.
 */
#include "App/Widgets/VizCapsuleButton.hpp"

#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {

VizCapsuleButton::VizCapsuleButton(const QString& title, const QString& icon, bool prominent, bool large,
                                   std::function<void()> action, QWidget* parent, VizFrameTimeline::Clock clock)
    : VizCapsuleControl(title, icon, std::move(action), parent, std::move(clock)),
      prominent_(prominent),
      large_(large) {
  setToolTip(title);
}

VizCapsuleControl::Look VizCapsuleButton::look(double hover) const {
  Look l;
  l.spacing = large_ ? 5 : 4;
  l.symbolPoints = large_ ? 11 : 9.5;
  l.symbolWeight = QFont::DemiBold;
  l.titlePoints = large_ ? 12.5 : 10.5;
  l.titleWeight = QFont::Medium;
  l.padX = large_ ? 13 : 8;
  l.padY = large_ ? 8 : 4;
  l.foreground = vizWhite(vizMix(prominent_ ? 0.92 : 0.72, 0.98, hover));
  if (prominent_) {
    l.fill = vizAccentBlue(vizMix(0.3, 0.42, hover));
    l.border = vizAccentBlue(vizMix(0.56, 0.78, hover));
  } else {
    l.fill = vizWhite(vizMix(0.07, 0.16, hover));
    l.border = vizWhite(vizMix(0.1, 0.22, hover));
  }
  return l;
}

}  // namespace tw
