// VizStageSurface: what the stage coordinator needs of the view it draws in.
//
// The stage view (a QOpenGLWidget) is the one real surface; tests drive the
// coordinator through a surface of their own with a recording GPU device,
// so the frame loop runs without a window. Sizes are read at the moment of
// the call; the framebuffer is the one the next frame is drawn into.
#pragma once

#include <QPointF>
#include <QSizeF>

#include <functional>
#include <optional>

namespace tw {

class VizStageView;

class VizStageSurface {
 public:
  virtual ~VizStageSurface() = default;

  // The view's bounds, in points.
  virtual QSizeF boundsSize() const = 0;
  // Its framebuffer, in pixels.
  virtual QSizeF drawableSize() const = 0;
  // Pixels per point of the view's window; nothing while it has none.
  virtual std::optional<double> backingScale() const = 0;
  // The GL framebuffer object frames are drawn into (0 = the window's).
  virtual unsigned framebuffer() const = 0;
  // The pointer in view points, sampled outside the event stream; nothing
  // unless the app is active and the view's window exists and is visible.
  virtual std::optional<QPointF> sampleCursor() const = 0;
  // Whether any mouse button is held down now, wherever the pointer is.
  virtual bool mouseButtonsPressed() const = 0;
  // Calls `handler` once, on the main thread, when the frame being drawn
  // now has been presented.
  virtual void whenPresented(std::function<void()> handler) = 0;
  // Makes the view's GL context current, when it has one, before work that
  // may touch the GPU outside a frame (building a renderer, forwarding a
  // setting). Cheap when it already is.
  virtual void makeGpuCurrent() = 0;
  // Handed to renderers' encode(); null for surfaces that are not a view.
  virtual VizStageView* stageView() = 0;
  // The frame loop came to rest (the coordinator's resting()) and something
  // changed what is drawn: ticks are wanted again. A surface that never
  // stops ticking has nothing to do.
  virtual void framesWanted() {}
};

}  // namespace tw
