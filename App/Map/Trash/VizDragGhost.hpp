// VizDragGhost: the small label that follows a node dragged on the stage,
// and VizDragOverlay, the stage-sized layer that shows it while the frame
// bridge publishes a drag.
//
// The ghost shows the condensed name (12 pt semibold, at most 220 pt) over
// "<size> — drop on the can to trash", or "release to trash" in red while
// the drag is over the Trash chip, which also reddens its hairline. Its
// centre: without a corner, at the pointer's x and 30 pt above it, never
// closer than 18 pt to the top; with a corner, up and to the right of it
// (x = corner.x + w/2 + 10, y = corner.y - h/2 - 8), kept 6 pt inside the
// right edge and 6 pt below the top. Neither takes clicks. Main thread only.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include "App/Stage/VizStageGestureTypes.hpp"

namespace tw {

class VizStageBridge;

class VizDragGhost final : public QWidget {
  Q_OBJECT

 public:
  // The pill size assumed before the ghost is measured.
  static constexpr QSizeF kSeedSize{180, 42};

  // Where the ghost's centre goes for `drag` in an area of `bounds`.
  static QPointF centre(const VizDragState& drag, QSizeF bounds, QSizeF pill);
  static QString subtitle(const VizDragState& drag, bool overTrash);

  explicit VizDragGhost(QWidget* parent = nullptr);

  void setDrag(const VizDragState& drag, bool overTrash);
  const VizDragState& drag() const noexcept { return drag_; }
  bool overTrash() const noexcept { return overTrash_; }
  QString title() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  VizDragState drag_;
  bool overTrash_ = false;
};

class VizDragOverlay final : public QWidget {
  Q_OBJECT

 public:
  explicit VizDragOverlay(VizStageBridge& bridge, QWidget* parent = nullptr);

  VizDragGhost* ghost() const noexcept { return ghost_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();

  VizStageBridge& bridge_;
  VizDragGhost* ghost_ = nullptr;
};

}  // namespace tw
