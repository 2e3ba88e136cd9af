// VizSceneRenderer: what the stage asks of every scene.
//
// The stage drives exactly one renderer per frame and never knows which
// one: it creates a scene's renderer the first time the scene is shown
// (VizRendererFactories.hpp), configures it, and from then on reaches it
// only through this interface, on the main thread, with the stage view's GL
// context current whenever GPU work can happen.
//
// Order of calls on a new renderer: setFrameRequest, setPaletteContext,
// setTree, resize (only when the stage is measured), the scene's own setters,
// setDebugTuning, setSpotlights, setLedgerHover, setResultsMode,
// setResultsHighlights. Order within a drawn frame: isQuiet (only when the
// stage considers skipping), delCharge or delFire (during a delete hold),
// hover (when the sampled pointer moved), setTrashRect (when the Trash
// chip's frame is known), update, prePass, encode, labels, glassEtch,
// trashStreamBusy, hoverNode. A renderer whose scene is not shown keeps
// receiving its own setters and the state sent to every created renderer
// (ledger hover, tuning, spotlights, tints, results mode and highlights),
// but no frames, trees or layouts until its scene is shown again.
//
// The pure virtual operations are ones every scene has its own answer to.
// The others have the behaviour of a scene that has no use for them: no
// effect, false, or nothing. A renderer that cannot answer isQuiet() is
// never quiet, so the stage keeps drawing it.
//
// Construction may throw (a missing shader function, a buffer that cannot
// be made); the stage then remembers the scene as failed and shows only the
// clear colour for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "App/Stage/VizStageTypes.hpp"
#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizPalette.hpp"

namespace tw {

class GpuCommandBuffer;
class GpuRenderEncoder;
class VizStageView;

class VizSceneRenderer {
 public:
  virtual ~VizSceneRenderer() = default;

  // ---- Set-up and tree ----------------------------------------------------

  // The stage's colour cache, shared by all renderers of one stage. Once,
  // right after creation.
  virtual void setPaletteContext(std::shared_ptr<VizPaletteContext> palette) = 0;
  // After creation, after every drill and after every tree change while the
  // scene is shown.
  virtual void setTree(VizNodePtr root, VizNodePtr drillRoot) = 0;
  // After creation when measured; on every relayout of the shown scene; on
  // a scene switch when the layout differs from the one last received.
  virtual void resize(const StageLayout& layout) = 0;

  // ---- Frames ---------------------------------------------------------------

  // dt: this frame's step in seconds (at most 1/15); time: the stage clock.
  virtual void update(float dt, float time) = 0;
  // Draw calls into the frame's one render pass. `view` is the stage view
  // (absent when the stage runs without a window, as in tests).
  virtual void encode(GpuRenderEncoder& encoder, VizStageView* view) = 0;
  // Before the frame's render pass is opened: off-screen passes.
  virtual void prePass(GpuCommandBuffer& commandBuffer);
  // No animation is running; consulted only to decide whether a frame may
  // be skipped.
  virtual bool isQuiet();
  // The stage came to rest (it skips frames until something changes): what
  // the scene keeps only for animations may go, to be made again when one
  // starts. Nothing by default.
  virtual void releaseIdleMemory();

  // ---- Pointer and overlays ---------------------------------------------------

  virtual std::optional<VizPick> pick(QPointF at) = 0;
  // Nothing when the pointer left the view or a drag is in progress.
  virtual void hover(std::optional<QPointF> at) = 0;
  virtual VizNodePtr hoverNode() = 0;
  // The node hovered in the ledger column, or null.
  virtual void setLedgerHover(VizNodePtr node) = 0;
  // Name pills in drawing order, read after every drawn frame.
  virtual std::vector<VizLabel> labels() = 0;
  virtual std::optional<VizGlassEtch> glassEtch();

  // ---- Deletion ---------------------------------------------------------------

  // k: 0...1 while a hold builds up, 1 when it fires, -1 to cancel.
  virtual void delCharge(const VizNodePtr& node, float k) = 0;
  // Runs the deletion effect; `completion` is called exactly once when it
  // has run (maybe from a later frame), and only then is the node removed.
  virtual void delFire(const VizNodePtr& node, std::function<void()> completion) = 0;
  // Whether a point hits something the scene can put back.
  virtual bool hitRestore(QPointF at);
  // A node that was just put back after a failed or undone clean.
  virtual void restoreFire(const VizNodePtr& node);

  // ---- Drag to the Trash ----------------------------------------------------

  virtual void dragBegan(const VizNodePtr& node, QPointF at) = 0;
  virtual void dragMoved(const VizNodePtr& node, QPointF at) = 0;
  virtual void dragCancelled(const VizNodePtr& node, QPointF at) = 0;
  virtual void dragCommitted(const VizNodePtr& node, QPointF at) = 0;
  // Where the dragged label sits relative to the pointer.
  virtual std::optional<QSizeF> dragLabelOffset();
  // The Trash chip's frame moved by (-1, -1); every drawn frame while known.
  virtual void setTrashRect(QRectF rect);
  // Deleted material is still flying toward the Trash.
  virtual bool trashStreamBusy();

  // ---- Scene settings (each sent only to the scene that uses it) --------------

  virtual void setSandSize(float value);
  virtual void setGrainSize(float value);
  virtual void setSprayAmount(float value);
  virtual void setOrbScale(float value);
  virtual void setBoomSpeed(float value);
  virtual void setGlassAmount(float value);
  virtual void setRevealFrames(float value);
  virtual void setLiquidGlass(bool on);
  virtual void setTouchSand(bool on);
  virtual void setDragReturn(float value);
  virtual void setShedSize(float value);
  virtual void setTrashStyle(int64_t style);
  virtual void setShrinkRing(bool on);
  virtual void setDebugTuning(const VizDebugTuning& tuning);

  // ---- State sent to every created renderer -------------------------------------

  // Nodes the analysis is looking at; empty to clear.
  virtual void setSpotlights(const VizNodes& nodes) = 0;
  // The nodes' results tints changed.
  virtual void tintsDidChange() = 0;
  virtual void setResultsMode(bool on) = 0;
  virtual void setResultsHighlights(const VizNodes& nodes);

  // ---- Frames asked for by the scene ------------------------------------------

  // How the scene asks the stage for frames when its picture changes
  // outside the stage's calls (a build handed over from a worker): the
  // stage may have stopped ticking meanwhile. Set by the stage right after
  // creation.
  void setFrameRequest(std::function<void()> request) { frameRequest_ = std::move(request); }

 protected:
  void requestFrames() const {
    if (frameRequest_) frameRequest_();
  }

 private:
  std::function<void()> frameRequest_;
};

}  // namespace tw
