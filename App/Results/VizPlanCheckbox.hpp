// VizPlanCheckbox: the small square checkbox of the results panel, the
// staging box of every group row and the tick box of every item row.
//
// It keeps no state of its own: it shows `on` and a click only runs the
// owner's action; the box changes when the owner calls setOn(). 14 x 14
// points, the whole square takes clicks. On: a rounded square (corner
// 3.5) filled with the tint and a black checkmark at 80 %; off: empty,
// with a 1-point border inside its edge in white at 35 %.
// Main thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace tw {

class VizPlanCheckbox final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSide = 14;

  VizPlanCheckbox(bool on, QColor tint, std::function<void()> action, QWidget* parent = nullptr);

  bool on() const noexcept { return on_; }
  void setOn(bool on);
  const QColor& tint() const noexcept { return tint_; }
  void setTint(const QColor& tint);
  void setAction(std::function<void()> action) { action_ = std::move(action); }

  QSize sizeHint() const override { return {kSide, kSide}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_;
  QColor tint_;
  std::function<void()> action_;
};

}  // namespace tw
