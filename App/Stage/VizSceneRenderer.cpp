/*
 * Gives the optional scene operations neutral bodies, so that a renderer overrides just those it
 * has a use for and the stage can call them without asking first.
 */
#include "App/Stage/VizSceneRenderer.hpp"

namespace tw {

// What a scene with no use for an operation does: nothing, false, nothing.

void VizSceneRenderer::prePass(GpuCommandBuffer&) {}
bool VizSceneRenderer::isQuiet() { return false; }
void VizSceneRenderer::releaseIdleMemory() {}
std::optional<VizGlassEtch> VizSceneRenderer::glassEtch() { return std::nullopt; }
bool VizSceneRenderer::hitRestore(QPointF) { return false; }
void VizSceneRenderer::restoreFire(const VizNodePtr&) {}
// An empty optional is not a zero offset: it says that the scene has no offset of its own to give.
std::optional<QSizeF> VizSceneRenderer::dragLabelOffset() { return std::nullopt; }
void VizSceneRenderer::setTrashRect(QRectF) {}
bool VizSceneRenderer::trashStreamBusy() { return false; }
// This setter and those below drop their argument, so an override that needs the value in later
// frames has to store it itself.
void VizSceneRenderer::setSandSize(float) {}
void VizSceneRenderer::setGrainSize(float) {}
void VizSceneRenderer::setSprayAmount(float) {}
void VizSceneRenderer::setOrbScale(float) {}
void VizSceneRenderer::setBoomSpeed(float) {}
void VizSceneRenderer::setGlassAmount(float) {}
void VizSceneRenderer::setRevealFrames(float) {}
void VizSceneRenderer::setLiquidGlass(bool) {}
void VizSceneRenderer::setTouchSand(bool) {}
void VizSceneRenderer::setDragReturn(float) {}
void VizSceneRenderer::setShedSize(float) {}
void VizSceneRenderer::setTrashStyle(int64_t) {}
void VizSceneRenderer::setShrinkRing(bool) {}
void VizSceneRenderer::setDebugTuning(const VizDebugTuning&) {}
void VizSceneRenderer::setResultsHighlights(const VizNodes&) {}

}  // namespace tw
