// AIReasoningEffortSlider: the four-stop control for how hard the AI
// analysis thinks: Low, Medium, High, Max (AIReasoningEffort's order), the
// stop names under the track and one line describing the chosen stop.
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

  AIReasoningEffort effort() const { return effort_; }
  void setEffort(AIReasoningEffort effort);
  QString descriptionText() const;
  QSlider& slider() const { return *slider_; }

 signals:
  void effortChanged(AIReasoningEffort effort);

 private:
  void showEffort();

  AIReasoningEffort effort_;
  QSlider* slider_;
  QLabel* description_;
};

}  // namespace tw
