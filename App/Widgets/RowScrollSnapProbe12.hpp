// RowScrollSnapProbe12: makes a scroll area of equal rows come to rest on a
// whole row, so that no row is left cut in half at the top.
//
// The probe attaches to one scroll area (a child of it, dying with it) and
// works on the vertical scroll bar the area has then, whose values must be
// pixels of the content (an item view needs ScrollPerPixel). The bar's line step becomes
// one row. Every change of the scroll position pushes a snap back to
// kSettleSeconds after the last change; letting go of the bar's handle
// snaps at once, and no snap is scheduled while the handle is held.
//
// A snap counts rows from the top of the document (Qt's bars grow
// downward): target = minimum + round((value - minimum) / rowHeight) x
// rowHeight, rounded to the nearest row with halves away from zero, then
// kept between the bar's minimum and maximum, so the last rows stay in
// view. The bar moves only when the target is more than kThreshold points
// away; the move the snap itself makes schedules no further snap. A row
// height of 0 or less turns snapping off. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

class QAbstractScrollArea;
class QScrollBar;

namespace tw {

class RowScrollSnapProbe12 final : public QObject {
  Q_OBJECT

 public:
  static constexpr double kSettleSeconds = 0.14;
  static constexpr double kThreshold = 0.25;

  RowScrollSnapProbe12(QAbstractScrollArea* area, double rowHeight);

  double rowHeight() const noexcept { return rowHeight_; }
  void setRowHeight(double rowHeight);

  // Whether a snap is waiting for the scrolling to settle.
  bool pending() const { return pending_.isActive(); }

  // The position a snap moves `value` to, or nothing when it stays.
  static std::optional<int> target(double value, double minimum, double maximum, double rowHeight);

  // Snaps now.
  void snap();

 private:
  void scheduleSnap();

  QPointer<QScrollBar> bar_;
  double rowHeight_;
  QTimer pending_;
  bool isSnapping_ = false;
};

}  // namespace tw
