// VizLongClickDeleteSwitch: the compact "Long-click to delete" switch of
// the ledger's bottom row.
//
// One setting, the preference "tw.gesture.longClickDelete" (default off),
// which the Edit menu's "Long-Click to Delete" item and the tuning console
// write too, and which arms the hold on the stage. The row is the label
// (white at 75% while on, 45% while off; a click on it flips the setting)
// and a mini switch tinted lilac bound to the same setting. Changes made
// elsewhere show at once. Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>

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

  // Over the user's preferences.
  explicit VizLongClickDeleteSwitch(QWidget* parent = nullptr);
  VizLongClickDeleteSwitch(std::shared_ptr<platform::Preferences> preferences, QWidget* parent = nullptr);
  ~VizLongClickDeleteSwitch() override;

  bool longClickDelete() const;
  void setLongClickDelete(bool on);

  QLabel* label() const noexcept { return label_; }
  QAbstractButton* toggle() const noexcept { return toggle_; }

 signals:
  void longClickDeleteChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void reread();

  std::shared_ptr<platform::Preferences> preferences_;
  int observer_ = 0;
  QLabel* label_ = nullptr;
  QAbstractButton* toggle_ = nullptr;
};

}  // namespace tw
