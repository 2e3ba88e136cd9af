// VizStageInputHandler: what the stage view hands its input to.
//
// The view turns its widget events into these calls, every location first
// converted into the view's points (origin top left, y down). The stage
// coordinator is the one implementation. All calls on the main thread.
#pragma once

#include <QPointF>
#include <memory>

class QMenu;

namespace tw {

class VizStageInputHandler {
 public:
  virtual ~VizStageInputHandler() = default;

  virtual void pointerMoved(QPointF point) = 0;
  virtual void pointerDown(QPointF point) = 0;
  virtual void pointerDragged(QPointF point) = 0;
  virtual void pointerUp(QPointF point) = 0;
  virtual void pointerExited() = 0;
  // One full pinch step, in or out, at `at`.
  virtual void pinchStep(bool zoomIn, QPointF at) = 0;
  // The letters "debug" were typed on the stage.
  virtual void debugTyped() = 0;
  // The menu of a right click at `at`, or null when the stage offers none.
  virtual std::unique_ptr<QMenu> contextMenu(QPointF at) = 0;
  virtual void escapePressed() = 0;
  virtual void spacePressed() = 0;
};

}  // namespace tw
