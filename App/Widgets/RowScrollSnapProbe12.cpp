/*
 * Brings a vertical scroll bar to rest on a multiple of the row height. A value change restarts a
 * single-shot timer; its timeout, like the release of the handle, leads to snap(), which asks
 * target() for a position and moves the bar there. isSnapping_ marks that move, so the
 * valueChanged it causes does not start the timer again.
 */
#include "App/Widgets/RowScrollSnapProbe12.hpp"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tw {

RowScrollSnapProbe12::RowScrollSnapProbe12(QAbstractScrollArea* area, double rowHeight)
    : QObject(area), bar_(area->verticalScrollBar()), rowHeight_(rowHeight) {
  pending_.setSingleShot(true);
  pending_.setInterval(static_cast<int>(std::lround(kSettleSeconds * 1000)));
  connect(&pending_, &QTimer::timeout, this, &RowScrollSnapProbe12::snap);
  connect(bar_, &QScrollBar::valueChanged, this, &RowScrollSnapProbe12::scheduleSnap);
  connect(bar_, &QScrollBar::sliderReleased, this, &RowScrollSnapProbe12::snap);
  setRowHeight(rowHeight);
}

void RowScrollSnapProbe12::setRowHeight(double rowHeight) {
  rowHeight_ = rowHeight;
  if (bar_ && rowHeight_ > 0) bar_->setSingleStep(std::max(1, static_cast<int>(std::lround(rowHeight_))));
}

std::optional<int> RowScrollSnapProbe12::target(double value, double minimum, double maximum, double rowHeight) {
  if (!(rowHeight > 0)) return std::nullopt;
  // With rows of 20 from 0, 47 gives round(2.35) = 2 and so 40. At a maximum of 50, 50 gives 60,
  // which the clamp brings back to 50, so the bar stays.
  double y = minimum + std::round((value - minimum) / rowHeight) * rowHeight;
  y = std::clamp(y, minimum, std::max(minimum, maximum));
  if (std::abs(y - value) <= kThreshold) return std::nullopt;
  const int moved = static_cast<int>(std::lround(y));
  // The bar holds whole numbers: with rows of 20.4, a value of 20 has its target at 20.4, past the
  // threshold, yet both round to 20.
  if (moved == static_cast<int>(std::lround(value))) return std::nullopt;
  return moved;
}

void RowScrollSnapProbe12::scheduleSnap() {
  // The snap's own move, and a drag of the handle, wait for their end.
  if (isSnapping_ || !bar_ || bar_->isSliderDown()) return;
  pending_.start();
}

void RowScrollSnapProbe12::snap() {
  pending_.stop();
  if (isSnapping_ || !bar_) return;
  const std::optional<int> to = target(bar_->value(), bar_->minimum(), bar_->maximum(), rowHeight_);
  if (!to) return;
  isSnapping_ = true;
  bar_->setValue(*to);
  isSnapping_ = false;
}

}  // namespace tw
