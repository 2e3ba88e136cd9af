// AIAnalysisPreflightView: the content of the sheet that asks before an AI
// analysis starts. 440 pt wide, padded 24, sections 16 apart:
//
//   consent  (when a recipient is named) "Send scan details to R?", what
//            is sent, whose policy applies, and a "Learn more" link to the
//            privacy policy
//   effort   (when asked) a heading ("Choose AI analysis effort" alone, or
//            a divider and "Analysis effort" under the consent section),
//            a line on the trade-off, the effort slider, the "Always use
//            this effort" toggle and its caption
//   buttons  "Cancel" (Esc) and the start button (Return): "Send to R"
//            when a recipient is named, else "Start Analysis"
//
// The chosen effort and the toggle live only in this view; the start
// button hands them to `start` (no effort when none was asked), Cancel
// calls `cancel`. It stores nothing itself.
//
// Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "TarnwickCore/Providers/AIReasoningEffort.hpp"

class QCheckBox;
class QKeyEvent;
class QLabel;
class QPushButton;

namespace tw {

class AIReasoningEffortSlider;

class AIAnalysisPreflightView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 440;
  static constexpr int kPadding = 24;
  static constexpr int kSpacing = 16;

  struct Actions {
    std::function<void(std::optional<AIReasoningEffort> effort, bool alwaysUse)> start;
    std::function<void()> cancel;
  };

  // `effort` is where the slider starts; it is shown only when `asksEffort`.
  AIAnalysisPreflightView(AIReasoningEffort effort, bool asksEffort, std::optional<QString> recipient,
                          Actions actions, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  AIReasoningEffort effort() const { return effort_; }
  bool alwaysUse() const;
  bool asksEffort() const { return asksEffort_; }
  const std::optional<QString>& recipient() const { return recipient_; }

  // The parts a test reads; the consent and effort parts are null when
  // their section is not shown.
  QLabel* consentTitle() const { return consentTitle_; }
  QLabel* effortHeading() const { return effortHeading_; }
  QWidget* effortDivider() const { return effortDivider_; }
  AIReasoningEffortSlider* slider() const { return slider_; }
  QCheckBox* alwaysUseToggle() const { return alwaysUse_; }
  QPushButton& startButton() const { return *startButton_; }
  QPushButton& cancelButton() const { return *cancelButton_; }
  // Every label's text, top to bottom.
  QStringList texts() const;

  void confirm();
  void dismiss();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  AIReasoningEffort effort_;
  bool asksEffort_;
  std::optional<QString> recipient_;
  Actions actions_;
  QLabel* consentTitle_ = nullptr;
  QLabel* effortHeading_ = nullptr;
  QWidget* effortDivider_ = nullptr;
  AIReasoningEffortSlider* slider_ = nullptr;
  QCheckBox* alwaysUse_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

}  // namespace tw
