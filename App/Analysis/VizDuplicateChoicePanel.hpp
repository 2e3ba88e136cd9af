// VizDuplicateChoicePanel: the card in which the user picks the one rule a
// duplicate plan applies to every set. The map screen shows it over the
// open plan, behind a dimming scrim, while the flow model's chooser is
// open; it is built afresh for each showing with the review's rule and
// the stored "always" choice, and keeps its picks to itself until Apply.
//
// Top to bottom, exactly 460 pt wide, padded 24 pt, on a rounded card
// (corner 14, sRGB 0.08/0.08/0.10, 1 pt white 12% inner line, black 33%
// shadow of radius 30):
//   title      "What should happen to your duplicates?" (17 pt semibold)
//   message    how many sets were found and that nothing is deleted yet
//   options    one row per rule, in rule order, with a radio glyph, the
//              rule's title and its explanation; 10 pt apart, 16 pt
//              above and below; a click selects, nothing is applied
//   always     the "Always do this" check; a click toggles it
//   footnote   that applying only marks copies and Ctrl+Z takes it back
//   buttons    "Cancel" (Escape) and "Apply" (Return) at the right
//
// Cancel closes the chooser and changes nothing. Apply closes the chooser
// first and then, on the next turn of the event loop, applies the picked
// rule and "always" choice through the flow model with an undo step; the
// flow model stores both and re-plans only when the rule changed.
//
// Main thread only.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

#include "App/Flow/DuplicateReclaimStrategy.hpp"
#include "App/Flow/VizFlowModel.hpp"

class QPushButton;

namespace tw {

class VizDuplicateChoicePanel final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 460;

  VizDuplicateChoicePanel(VizFlowModel& model, std::shared_ptr<const VizFlowModel::DuplicateReview> review,
                          int setCount, DuplicateReclaimStrategy choice, bool always, QWidget* parent = nullptr);
  ~VizDuplicateChoicePanel() override;

  // ---- Texts and colours -----------------------------------------------------------
  static QString titleText();
  // "Quillmoor found <n> set(s) of the same file saved more than once. ..."
  static QString message(int setCount);
  static QString alwaysText();
  static QString footnote();
  // The selected glyphs' tint: the desktop's teal in dark appearance.
  static QColor teal();

  // ---- State -----------------------------------------------------------------------
  const std::shared_ptr<const VizFlowModel::DuplicateReview>& review() const noexcept { return review_; }
  int setCount() const noexcept { return setCount_; }
  DuplicateReclaimStrategy choice() const noexcept { return choice_; }
  bool always() const noexcept { return always_; }

  // ---- Controls (for the screen's focus and for tests) -----------------------------
  QAbstractButton* optionRow(DuplicateReclaimStrategy strategy) const;
  QAbstractButton* alwaysCheck() const noexcept { return alwaysCheck_; }
  QPushButton* cancelButton() const noexcept { return cancel_; }
  QPushButton* applyButton() const noexcept { return apply_; }

  // The buttons' actions.
  void cancel();
  void apply();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setChoice(DuplicateReclaimStrategy strategy);
  void setAlways(bool on);

  QPointer<VizFlowModel> model_;
  std::shared_ptr<const VizFlowModel::DuplicateReview> review_;
  int setCount_ = 0;
  DuplicateReclaimStrategy choice_;
  bool always_ = false;
  std::array<QAbstractButton*, 4> rows_{};
  QAbstractButton* alwaysCheck_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace tw
