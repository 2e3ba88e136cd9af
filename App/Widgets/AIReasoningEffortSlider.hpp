// AIReasoningEffortSlider: the four-stop control for how hard the AI
// analysis thinks: Low, Medium, High, Max (AIReasoningEffort's order).
// Top to bottom, 7 pt apart: "Effort" with the chosen stop's name at the
// right, the slider, the four stop names in equal shares of the width (the
// first at the left, the last at the right, the others centred; the chosen
// one in the primary colour, the others dimmer) and the chosen stop's
// description, wrapped.
//
// The slider works on a position: a stop reads as its index, and a
// position x selects the stop at x rounded half away from zero and clamped
// to the four stops (effortAt).
//
// The AI analysis preflight sheet asks with it, and the settings window's
// General tab shows the stored effort with it.
//
// It stores nothing itself: setEffort() only shows a value, and
// `effortChanged` is emitted when the user moves the knob to another stop
// (so the first display of a stored value writes nothing back).
//
// Main thread only.
#pragma once

#include <QWidget>

#include <array>

#include "TarnwickCore/Providers/AIReasoningEffort.hpp"

class QLabel;
class QSlider;

namespace tw {

class AIReasoningEffortSlider final : public QWidget {
  Q_OBJECT

 public:
  explicit AIReasoningEffortSlider(AIReasoningEffort effort, QWidget* parent = nullptr);

  static QString name(AIReasoningEffort effort);
  static QString description(AIReasoningEffort effort);
  // The stop at position `x` and the position of a stop.
  static AIReasoningEffort effortAt(double x);
  static double position(AIReasoningEffort effort);

  AIReasoningEffort effort() const { return effort_; }
  void setEffort(AIReasoningEffort effort);
  QString descriptionText() const;
  // The chosen stop's name beside "Effort".
  QString currentNameText() const;
  QSlider& slider() const { return *slider_; }
  // The name under stop `index` (0 ... 3).
  QLabel& stopLabel(int index) const { return *stops_[static_cast<size_t>(index)]; }

 signals:
  void effortChanged(AIReasoningEffort effort);

 private:
  void showEffort();

  AIReasoningEffort effort_;
  QLabel* current_;
  QSlider* slider_;
  std::array<QLabel*, allAIReasoningEfforts.size()> stops_{};
  QLabel* description_;
};

}  // namespace tw
