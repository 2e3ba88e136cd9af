// VizCleanConfirmPanel and VizCollectorLayer: the confirmation a clean
// asks for before its countdown.
//
// The card, VizCleanConfirmPanel, 440 points wide on a dark rounded card:
// the title "Clean <n> group(s) · <staged bytes>", the staged groups (the
// review model's visible groups that are staged, in its order) each with
// its tier dot, label, ticked item count and ticked bytes, in a list at
// most 220 points high; an explanation (the re-clone text when every
// staged group re-clones duplicates, else the Trash text); and "Cancel"
// (also Escape) and "Start countdown" (also Return). It is as tall as its
// texts wrapped at its width need. Its list and totals follow staging and
// ticks live.
//
// The layer, VizCollectorLayer, covers its parent (the map screen) while
// the session is confirming: the card centred on black at 55 %, fading in
// and out over kFadeSeconds (at once with reduce motion). It makes the
// card when confirming begins and drops it once faded out; in every other
// state it is hidden and takes no clicks.
//
// Both read the session and its review model after each of their change
// signals. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

#include "App/Results/VizResultsSession.hpp"

class QLabel;
class QVariantAnimation;
class QVBoxLayout;

namespace tw {

class CleanupViewModel;
class VizCapsuleControl;

class VizCleanConfirmPanel final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 440;
  static constexpr int kListMaxHeight = 220;

  static QString trashExplanation();
  static QString recloneExplanation();
  static QString title(size_t groups, int64_t stagedBytes);

  // `session` must have its review model (vm()).
  explicit VizCleanConfirmPanel(VizResultsSession& session, QWidget* parent = nullptr);
  ~VizCleanConfirmPanel() override;

  std::vector<CleanupGroup> stagedGroups() const;
  void refresh();

  // kWidth wide and the height its texts take at that width.
  QSize sizeHint() const override;

  QLabel* titleLabel() const noexcept { return title_; }
  QLabel* explanationLabel() const noexcept { return explanation_; }
  // One widget per listed group, in order; each holds its texts as labels.
  std::vector<QWidget*> groupRows() const;
  VizCapsuleControl* cancelButton() const noexcept { return cancel_; }
  VizCapsuleControl* startButton() const noexcept { return start_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<VizResultsSession> session_;
  CleanupViewModel& vm_;
  QLabel* title_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QWidget* scroll_ = nullptr;
  QLabel* explanation_ = nullptr;
  VizCapsuleControl* cancel_ = nullptr;
  VizCapsuleControl* start_ = nullptr;
};

class VizCollectorLayer final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kFadeSeconds = 0.2;

  // Covers `parent` (the map screen) and follows its size.
  VizCollectorLayer(VizResultsSession& session, QWidget* parent);
  ~VizCollectorLayer() override;

  // The card, null while the layer shows nothing.
  VizCleanConfirmPanel* card() const noexcept { return card_; }
  // Shown, or fading in.
  bool showing() const noexcept { return showing_; }
  // Ends a running fade at once.
  void settle();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void fade(bool in);

  QPointer<VizResultsSession> session_;
  VizCleanConfirmPanel* card_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QVariantAnimation* fading_ = nullptr;
  bool showing_ = false;
};

}  // namespace tw
