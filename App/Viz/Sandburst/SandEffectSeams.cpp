// The scene's effects as they stand before the hold-to-delete black hole,
// the slice drag, the spotlights and the grain flights are drawn: the frame
// update, the encoder and the stage call these hooks in their fixed places,
// and each answers as a scene with nothing of that effect on screen would.
// An effect's own file takes over its hooks from here.
#include "App/Viz/Sandburst/SandburstRenderer.hpp"
#include "App/Viz/SpotlightFX.hpp"

namespace tw {

bool SandburstRenderer::deletionInFlight() const { return false; }
bool SandburstRenderer::sliceDragActive() const { return false; }
bool SandburstRenderer::effectsQuiet() const { return true; }
void SandburstRenderer::dropSliceDrag() {}
void SandburstRenderer::shiftRestoreFlights(float) {}
void SandburstRenderer::dragStep(float) {}

void SandburstRenderer::finishDragRewind() {
  transDir_ = 1;
  dragEase_ = false;
  dragExclude_.reset();
  dragMorphStamp_ = -1;
  preDragG_.reset();
  preDragLaid_.reset();
  trans_ = 1;
  transOn_ = false;
  ngrains_ = ngrainsLive_;
}

void SandburstRenderer::spotlightDrive(float h, float time) {
  spot_->clearTargets();
  spot_->step(h, time);
}

void SandburstRenderer::fillSpotlightUniforms(SandUniforms&) {}
void SandburstRenderer::fling() {}
void SandburstRenderer::flingStep(float) {}

void SandburstRenderer::writeDynamics(float) {
  // Rotate even with nothing to write, so a buffer the GPU may still read
  // is never the one written next.
  frameIndex_ = (frameIndex_ + 1) % 3;
  dynCounts_ = {};
}

std::optional<DynVertex> SandburstRenderer::blackHoleVertex() { return std::nullopt; }
void SandburstRenderer::encodeSlice(GpuRenderEncoder&) {}

// ---- Stage gestures ------------------------------------------------------------------

void SandburstRenderer::delCharge(const VizNodePtr&, float) {}

void SandburstRenderer::delFire(const VizNodePtr&, std::function<void()> completion) {
  // Nothing is armed, so nothing has to leave the screen first.
  fxBand_.reset();
  if (completion) completion();
}

void SandburstRenderer::restoreFire(const VizNodePtr&) {}
void SandburstRenderer::dragBegan(const VizNodePtr&, QPointF) {}
void SandburstRenderer::dragMoved(const VizNodePtr&, QPointF) {}
void SandburstRenderer::dragCancelled(const VizNodePtr&, QPointF) {}
void SandburstRenderer::dragCommitted(const VizNodePtr&, QPointF) {
  dragExclude_.reset();
  preDragG_.reset();
  preDragLaid_.reset();
  dragMorphStamp_ = -1;
}
std::optional<QSizeF> SandburstRenderer::dragLabelOffset() { return std::nullopt; }
void SandburstRenderer::setTrashRect(QRectF rect) { trashRect_ = rect; }
bool SandburstRenderer::trashStreamBusy() { return false; }

}  // namespace tw
