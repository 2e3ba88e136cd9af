// VizLongClickDeleteSwitch: the compact "Long-click to delete" switch of
// the ledger's bottom row.
//
// One setting, the preference "tw.gesture.longClickDelete" (default off),
// which the Edit menu's "Long-Click to Delete" item and the tuning console
// write too, and which arms the hold on the stage. The row is the label
// (white at 75% while on, 45% while off; a click on it flips the setting)
// and a mini switch tinted lilac bound to the same setting. Changes made
// elsewhere show at once. A change eases out over 0.15 s: the label's
// opacity, the track's colour and the knob move together (at once with
// reduce motion), and no frames are asked for once it has settled.
// Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>

#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/VizHoverFade.hpp"

class QAbstractButton;
class QLabel;

namespace tw {

namespace platform {
class Preferences;
}

// Calls `reread` on `receiver`'s thread, while it lives, after every change
// of the preference `key`, whoever made it. Answers the observer's token
// for removeObserver, 0 without a store.
int vizFollowPreference(const std::shared_ptr<platform::Preferences>& preferences, const char* key, QObject* receiver,
                        std::function<void()> reread);

class VizLongClickDeleteSwitch final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "tw.gesture.longClickDelete";
  static QColor lilac() { return QColor::fromRgbF(0.62f, 0.55f, 1.0f); }

  static constexpr double kEaseSeconds = 0.15;

  // Over the user's preferences.
  explicit VizLongClickDeleteSwitch(QWidget* parent = nullptr);
  // `clock` times the easing.
  VizLongClickDeleteSwitch(std::shared_ptr<platform::Preferences> preferences, QWidget* parent = nullptr,
                           VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());
  ~VizLongClickDeleteSwitch() override;

  bool longClickDelete() const;
  void setLongClickDelete(bool on);
  // Read at every change; ReduceMotion::current() until set.
  void setReduceMotion(std::function<bool()> reduceMotion);
  // Where the row stands between off (0) and on (1) at the clock's present.
  double onLevel() const { return on_.level(); }

  QLabel* label() const noexcept { return label_; }
  QAbstractButton* toggle() const noexcept { return toggle_; }

 signals:
  void longClickDeleteChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void reread();

  std::shared_ptr<platform::Preferences> preferences_;
  VizFrameTimeline* timeline_;  // child of this
  VizHoverFade on_;
  int observer_ = 0;
  QLabel* label_ = nullptr;
  QAbstractButton* toggle_ = nullptr;
};

}  // namespace tw
