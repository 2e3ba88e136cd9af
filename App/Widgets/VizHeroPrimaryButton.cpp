/*
 * Works out the capsule's look for a given hover level and, for a default button, wires
 * window-wide keys to click().
 */
#include "App/Widgets/VizHeroPrimaryButton.hpp"

#include <QShortcut>

#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {

VizHeroPrimaryButton::VizHeroPrimaryButton(const QString& title, const QString& icon, bool isDefault,
                                           std::function<void()> action, QWidget* parent,
                                           VizFrameTimeline::Clock clock)
    : VizCapsuleControl(title, icon, std::move(action), parent, std::move(clock)), isDefault_(isDefault) {
  if (!isDefault_) return;
  // Qt tells Return and the keypad's Enter apart, so each gets its own shortcut; the button owns
  // both as their parent.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
      if (isVisible()) click();
    });
  }
}

VizCapsuleControl::Look VizHeroPrimaryButton::look(double hover) const {
  Look l;
  l.spacing = 6;
  l.symbolPoints = 12;
  l.symbolWeight = QFont::Bold;
  l.titlePoints = 14;
  l.titleWeight = QFont::DemiBold;
  l.padX = 17;
  l.padY = 9;
  // Each opacity runs between its two ends with the same hover level: at 0.5 the foreground is at
  // 0.97 and the fill at 0.42.
  l.foreground = vizWhite(vizMix(0.94, 1.0, hover));
  l.fill = vizAccentBlue(vizMix(0.34, 0.5, hover));
  l.border = vizAccentBlue(vizMix(0.66, 0.9, hover));
  l.shadow = vizAccentBlue(vizMix(0.18, 0.35, hover));
  l.shadowRadius = 10;
  l.shadowDown = 2;
  return l;
}

}  // namespace tw
