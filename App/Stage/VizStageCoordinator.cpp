/*
 * Runs the stage on the main thread: it turns timer ticks, setting changes and layout changes into
 * updates and frames of the shown scene's renderer. Each setter stores its value before passing it
 * to renderers already built, and renderer() builds a missing one on demand and brings it up to
 * date from those stored values, so the two paths must stay in step. draw() lets advanceFrame()
 * decide whether the tick counts, then renderFrame() submits the GPU work and publishes labels,
 * frame rate and hover through the bridge. wake() and mayRest() share framesNeeded_ and resting_,
 * which decide when ticks stop drawing. Renderer calls that may touch the GPU are preceded by
 * makeGpuCurrent().
 */
#include "App/Stage/VizStageCoordinator.hpp"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "App/GPU/GpuDevice.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageSurface.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizHeapTrim.hpp"
#include "App/Tree/VizModel.hpp"
#include "Platform/VolumeStatistics.hpp"
#include "TarnwickCore/Scan/VolumeAccounting.hpp"

namespace tw {

namespace {

constexpr int kMaxFramesInFlight = 3;
// emaDt moves by a thirtieth of the difference each frame.
constexpr double kFpsSmoothing = 30;

// The node the stage really shows for `node`: its collapsed loose files when VizModel has such a
// collection, else the node itself. `node` is dereferenced, so it must not be null.
VizNodePtr standingNode(const VizNodePtr& node) {
  VizNodePtr collapsed = VizModel::collapsedLooseCollection(*node);
  return collapsed ? collapsed : node;
}

}  // namespace

// Built on steady_clock, so adjusting the wall clock cannot give the frame loop a negative or huge
// dt.
VizStageCoordinator::Clock VizStageCoordinator::systemClock() {
  return [] {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
  };
}

// `root` and `bridge` must not be null, as both are dereferenced here; an empty `clock` falls back
// to systemClock(). The coordinator registers in the bridge before setDrillRoot() announces the
// root, so a listener reacting to that signal can already reach it. attachMetal() comes last
// because it writes to the bridge and wakes the stage.
VizStageCoordinator::VizStageCoordinator(VizNodePtr root, std::optional<VizMetalContext> metal,
                                         std::shared_ptr<VizStageBridge> bridge, VizRendererFactories factories,
                                         Clock clock, QObject* parent)
    : QObject(parent),
      bridge_(std::move(bridge)),
      factories_(std::move(factories)),
      clock_(clock ? std::move(clock) : systemClock()),
      root_(std::move(root)) {
  drillRoot_ = standingNode(root_);
  palette_ = std::make_shared<VizPaletteContext>(drillRoot_, bridge_->treeVersion());

  bridge_->setCoordinator(this);
  bridge_->initialRootBytes = root_->bytes;
  if (VolumeAccounting::isVolumeRoot(root_->path)) {
    bridge_->rootVolumeStats = platform::fileSystemStatistics(root_->path);
  }
  bridge_->setDrillRoot(drillRoot_);
  if (metal) attachMetal(std::move(*metal));
}

VizStageCoordinator::~VizStageCoordinator() {
  delete labelPressMonitor_.data();
  // A bridge that has since been given another coordinator keeps that one.
  if (bridge_->coordinator() == this) bridge_->setCoordinator(nullptr);
  // Renderers hold GPU objects: the view destroys the coordinator with its
  // GL context current, and they must go while it is.
  renderers_.clear();
}

void VizStageCoordinator::attachMetal(VizMetalContext metal) {
  if (metal_) return;
  metal_ = std::move(metal);
  framesInFlight_ = std::make_unique<GpuFramesInFlight>(kMaxFramesInFlight);
  bridge_->frame().gpuTier = std::string(vizGPUTierText(metal_->tier));
  wake();
}

// Settings, tree and layout_ survive, so renderers built on the next context are configured from
// them. failedScenes_ is emptied because a scene that failed on the old context may build on the
// new one, and sizedTo_ because it describes renderers that no longer exist.
void VizStageCoordinator::detachMetal() {
  renderers_.clear();
  failedScenes_.clear();
  sizedTo_.clear();
  framesInFlight_.reset();
  metal_.reset();
}

// Neither wakes nor measures: the next drawn tick measures the stage if layout_ is still
// unmeasured. The raw pointer is used until it is replaced, so it must be set to null before the
// surface is destroyed.
void VizStageCoordinator::setSurface(VizStageSurface* surface) { surface_ = surface; }

// Raises the count to three rather than adding to it, so ten wakes between two ticks still ask for
// three frames. The surface is asked for frames just on the change from resting to awake; while
// awake its ticks are already running.
void VizStageCoordinator::wake() noexcept {
  framesNeeded_ = std::max(framesNeeded_, kWakeFrames);
  if (!std::exchange(resting_, false)) return;
  if (surface_) surface_->framesWanted();
}

// Called by advanceFrame() on the first skipped tick alone, since resting_ then stays true until
// wake() or a drawn frame. The flag is set before the early return so that the idle spell counts
// as begun even when there is nothing to release.
void VizStageCoordinator::comeToRest() {
  resting_ = true;
  if (!metal_ || !metal_->device || !surface_) return;
  forEachRenderer([](VizSceneRenderer& r) { r.releaseIdleMemory(); });
  surface_->makeGpuCurrent();
  metal_->device->releaseIdleMemory();
  // What the driver let go of goes back to the system.
  VizHeapTrim::shared().request();
}

// ---- Renderers ------------------------------------------------------------------

VizSceneRenderer* VizStageCoordinator::existingRenderer(VizSceneID scene) const {
  // find() rather than operator[], which would insert an empty entry that forEachRenderer() would
  // then dereference.
  const auto found = renderers_.find(scene);
  return found == renderers_.end() ? nullptr : found->second.get();
}

std::optional<StageLayout> VizStageCoordinator::sizedTo(VizSceneID scene) const {
  const auto found = sizedTo_.find(scene);
  if (found == sizedTo_.end()) return std::nullopt;
  return found->second;
}

// Returns the scene's renderer, building it on first use. Null means that there is no GPU context
// yet, or that building failed; a failure is remembered, so the frame loop does not try again and
// log on each tick.
VizSceneRenderer* VizStageCoordinator::renderer(VizSceneID scene) {
  if (VizSceneRenderer* made = existingRenderer(scene)) return made;
  if (failedScenes_.count(scene) != 0) return nullptr;
  // Without a GPU context nothing can be built yet; that is no failure.
  if (!metal_) return nullptr;
  if (surface_) surface_->makeGpuCurrent();
  std::unique_ptr<VizSceneRenderer> made;
  try {
    made = factories_.make(scene, *metal_);
  } catch (const std::exception& error) {
    vizOperationalLog("VizStage: " + std::string(vizSceneRawValue(scene)) + " renderer init failed: " + error.what());
    failedScenes_.insert(scene);
    return nullptr;
  }
  // The reference stays valid after the move, because the map takes over the pointer and the
  // renderer itself does not change address.
  VizSceneRenderer& renderer = *made;
  renderers_.emplace(scene, std::move(made));
  configureNew(scene, renderer);
  return &renderer;
}

// Gives a new renderer everything the setters have stored so far. State added to the coordinator
// for renderers must be sent here as well, or a scene first shown after the setter ran would miss
// it. The frame request may capture `this` because the coordinator owns the renderers and clears
// them in its destructor.
void VizStageCoordinator::configureNew(VizSceneID scene, VizSceneRenderer& renderer) {
  renderer.setFrameRequest([this] { wake(); });
  renderer.setPaletteContext(palette_);
  renderer.setTree(root_, drillRoot_);
  // An unmeasured layout is held back. With no entry in sizedTo_, the first measured relayout()
  // then sends it.
  if (layout_.isMeasured()) {
    renderer.resize(layout_);
    sizedTo_[scene] = layout_;
  }
  pushSceneSettings(scene, renderer);
  renderer.setDebugTuning(debugTuning_);
  renderer.setSpotlights(spotlightNodes_);
  renderer.setLedgerHover(ledgerHoverNode_.lock());
  renderer.setResultsMode(resultsMode_);
  renderer.setResultsHighlights(resultsHighlights_);
}

// The counterpart of the setters that use forwardSetting(): a setting missing here would reach
// just a renderer that already existed when its setter ran.
void VizStageCoordinator::pushSceneSettings(VizSceneID scene, VizSceneRenderer& renderer) {
  switch (scene) {
    case VizSceneID::sandburst:
      renderer.setSandSize(sandSize_);
      renderer.setGrainSize(grainSize_);
      renderer.setSprayAmount(sprayAmount_);
      renderer.setTouchSand(touchSand_);
      renderer.setDragReturn(dragReturn_);
      renderer.setShedSize(shedSize_);
      renderer.setTrashStyle(trashStyle_);
      break;
    case VizSceneID::treemap:
      renderer.setGlassAmount(glassAmount_);
      renderer.setRevealFrames(revealFrames_);
      renderer.setLiquidGlass(liquidGlass_);
      break;
    case VizSceneID::radial:
      renderer.setOrbScale(orbScale_);
      renderer.setBoomSpeed(boomSpeed_);
      renderer.setShrinkRing(shrinkRing_);
      break;
  }
}

// Visits the renderers of hidden scenes too, in no particular order. `each` must not cause a
// renderer to be built or dropped, since changing the map during the loop can invalidate the
// iteration.
template <typename Each>
void VizStageCoordinator::forEachRenderer(Each each) {
  if (renderers_.empty()) return;
  if (surface_) surface_->makeGpuCurrent();
  for (auto& [scene, renderer] : renderers_) each(*renderer);
}

template <typename Apply>
void VizStageCoordinator::forwardSetting(VizSceneID scene, Apply apply) {
  // Never builds a renderer: the caller has stored the value already, and configureNew() delivers
  // it if the scene is shown later.
  wake();
  if (VizSceneRenderer* made = existingRenderer(scene)) {
    if (surface_) surface_->makeGpuCurrent();
    apply(*made);
  }
}

// ---- Scene, tree and layout ---------------------------------------------------------

void VizStageCoordinator::setScene(VizSceneID scene) {
  if (scene == scene_) return;
  wake();
  scene_ = scene;
  if (layout_.isMeasured()) {
    // Covers a renderer that was hidden while the stage changed size. If the treemap last received
    // 800 by 600 and the stage has become 1000 by 600 since, it is resized here before it is shown
    // again. A renderer not built yet gets its size from configureNew(), through syncActiveTree()
    // below.
    const std::optional<StageLayout> last = sizedTo(scene);
    VizSceneRenderer* made = existingRenderer(scene);
    if (made && (!last || !(*last == layout_))) {
      if (surface_) surface_->makeGpuCurrent();
      made->resize(layout_);
      sizedTo_[scene] = layout_;
    }
  }
  syncActiveTree();
}

// Brings drill root, palette and shown renderer into agreement with the tree. The drill root is
// resolved again because its loose files may have become collapsed since it was set. The palette
// is reset in place, as the renderers share that one object, and before renderer() so that one
// built here starts with current colours.
void VizStageCoordinator::syncActiveTree() {
  const VizNodePtr standing = standingNode(drillRoot_);
  if (standing != drillRoot_) {
    drillRoot_ = standing;
    bridge_->setDrillRoot(drillRoot_);
  }
  palette_->reset(drillRoot_, bridge_->treeVersion());
  if (VizSceneRenderer* active = renderer(scene_)) {
    if (surface_) surface_->makeGpuCurrent();
    active->setTree(root_, drillRoot_);
  }
}

void VizStageCoordinator::setLedgerWidth(double width) {
  if (width == ledgerWidth_) return;
  ledgerWidth_ = width;
  // Without a surface there is nothing to measure; the width waits in ledgerWidth_ for the next
  // relayout().
  if (surface_) relayout(std::nullopt);
}

void VizStageCoordinator::drawableSizeWillChange(QSizeF drawableSize) { relayout(drawableSize); }

// Measures the stage and passes a changed layout to the shown renderer; hidden ones catch up in
// setScene(). `drawableSize` is the size just announced by the view, or empty to ask the surface.
void VizStageCoordinator::relayout(std::optional<QSizeF> drawableSize) {
  wake();
  if (!surface_) return;
  StageLayout measured;
  measured.viewSize = surface_->boundsSize();
  measured.drawableSize = drawableSize ? *drawableSize : surface_->drawableSize();
  measured.scale = surface_->backingScale().value_or(2.0);
  measured.square = stageSquare(measured.viewSize, ledgerWidth_);
  measured.ledgerWidth = ledgerWidth_;
  // Stored before renderer() is called below, because a renderer built there is sized from
  // layout_.
  layout_ = measured;

  // A renderer sees a layout only when it is measured and new to it; one
  // built by this lookup already received it while being configured.
  if (!layout_.isMeasured()) return;
  VizSceneRenderer* active = renderer(scene_);
  if (!active) return;
  const std::optional<StageLayout> last = sizedTo(scene_);
  if (last && *last == layout_) return;
  surface_->makeGpuCurrent();
  active->resize(layout_);
  sizedTo_[scene_] = layout_;
}

// ---- Settings ------------------------------------------------------------------------

void VizStageCoordinator::setSandSize(float value) {
  // No test for an equal value in this group of setters: setting the same value again still wakes
  // the stage and reaches the renderer.
  sandSize_ = value;
  forwardSetting(VizSceneID::sandburst, [&](VizSceneRenderer& r) { r.setSandSize(value); });
}

void VizStageCoordinator::setGrainSize(float value) {
  grainSize_ = value;
  forwardSetting(VizSceneID::sandburst, [&](VizSceneRenderer& r) { r.setGrainSize(value); });
}

void VizStageCoordinator::setSprayAmount(float value) {
  sprayAmount_ = value;
  forwardSetting(VizSceneID::sandburst, [&](VizSceneRenderer& r) { r.setSprayAmount(value); });
}

void VizStageCoordinator::setTouchSand(bool on) {
  touchSand_ = on;
  forwardSetting(VizSceneID::sandburst, [&](VizSceneRenderer& r) { r.setTouchSand(on); });
}

void VizStageCoordinator::setDragReturn(float value) {
  dragReturn_ = value;
  forwardSetting(VizSceneID::sandburst, [&](VizSceneRenderer& r) { r.setDragReturn(value); });
}

void VizStageCoordinator::setShedSize(float value) {
  shedSize_ = value;
  forwardSetting(VizSceneID::sandburst, [&](VizSceneRenderer& r) { r.setShedSize(value); });
}

void VizStageCoordinator::setTrashStyle(int64_t style) {
  trashStyle_ = style;
  forwardSetting(VizSceneID::sandburst, [&](VizSceneRenderer& r) { r.setTrashStyle(style); });
}

void VizStageCoordinator::setOrbScale(float value) {
  orbScale_ = value;
  forwardSetting(VizSceneID::radial, [&](VizSceneRenderer& r) { r.setOrbScale(value); });
}

void VizStageCoordinator::setBoomSpeed(float value) {
  boomSpeed_ = value;
  forwardSetting(VizSceneID::radial, [&](VizSceneRenderer& r) { r.setBoomSpeed(value); });
}

void VizStageCoordinator::setShrinkRing(bool on) {
  shrinkRing_ = on;
  forwardSetting(VizSceneID::radial, [&](VizSceneRenderer& r) { r.setShrinkRing(on); });
}

void VizStageCoordinator::setGlassAmount(float value) {
  glassAmount_ = value;
  forwardSetting(VizSceneID::treemap, [&](VizSceneRenderer& r) { r.setGlassAmount(value); });
}

void VizStageCoordinator::setRevealFrames(float value) {
  revealFrames_ = value;
  forwardSetting(VizSceneID::treemap, [&](VizSceneRenderer& r) { r.setRevealFrames(value); });
}

void VizStageCoordinator::setLiquidGlass(bool on) {
  liquidGlass_ = on;
  forwardSetting(VizSceneID::treemap, [&](VizSceneRenderer& r) { r.setLiquidGlass(on); });
}

void VizStageCoordinator::setDebugTuning(const VizDebugTuning& tuning) {
  if (tuning == debugTuning_) return;
  wake();
  debugTuning_ = tuning;
  forEachRenderer([&](VizSceneRenderer& r) { r.setDebugTuning(tuning); });
}

void VizStageCoordinator::setSpotlights(VizNodes nodes) {
  // A list that is not empty keeps mayRest() false, so the stage goes on drawing until the
  // spotlights are cleared with an empty list.
  wake();
  spotlightNodes_ = std::move(nodes);
  forEachRenderer([&](VizSceneRenderer& r) { r.setSpotlights(spotlightNodes_); });
}

void VizStageCoordinator::setLedgerHover(const VizNodePtr& node) {
  if (node == ledgerHoverNode_.lock()) return;
  wake();
  // Held weakly, so the hover does not keep a node alive that has left the tree.
  ledgerHoverNode_ = node;
  forEachRenderer([&](VizSceneRenderer& r) { r.setLedgerHover(node); });
}

void VizStageCoordinator::setResultsMode(bool on) {
  if (on == resultsMode_) return;
  wake();
  resultsMode_ = on;
  // Ledger hover and spotlights are cleared before the renderers enter results mode, and leaving
  // the mode does not bring them back. Clearing the spotlights also removes one reason for the
  // stage to stay awake.
  if (on) {
    setLedgerHover(nullptr);
    setSpotlights({});
  }
  forEachRenderer([&](VizSceneRenderer& r) { r.setResultsMode(on); });
}

void VizStageCoordinator::setResultsHighlights(VizNodes nodes) {
  wake();
  resultsHighlights_ = std::move(nodes);
  forEachRenderer([&](VizSceneRenderer& r) { r.setResultsHighlights(resultsHighlights_); });
}

void VizStageCoordinator::refreshTints() {
  wake();
  forEachRenderer([](VizSceneRenderer& r) { r.tintsDidChange(); });
}

// ---- Frame loop ----------------------------------------------------------------------

bool VizStageCoordinator::mayRest() {
  // A pending hoverDropAt_ must hold off rest, because publishHover() runs with rendered frames
  // alone: if they stopped during the grace, the old hover would never be cleared.
  if (framesNeeded_ > 0 || holdNode_ || deniedNode_ || dragNode_ || hoverDropAt_ || !spotlightNodes_.empty()) {
    return false;
  }
  // With no renderer shown there is nothing that could report itself quiet.
  VizSceneRenderer* active = existingRenderer(scene_);
  // existingRenderer() is used so that asking whether the stage may rest does not build a
  // renderer.
  return active && active->isQuiet();
}

// After a single wake with a quiet renderer, three ticks draw and count framesNeeded_ down from 3
// to 0, and the fourth rests. Anything that wakes the stage meanwhile, such as a moved cursor,
// starts the count again.
bool VizStageCoordinator::advanceFrame() {
  const double now = clock_();
  if (mayRest()) {
    lastFrameTime_ = now;
    if (!resting_) comeToRest();
    return false;
  }
  resting_ = false;
  if (framesNeeded_ > 0) --framesNeeded_;

  // lastFrameTime_ of 0 stands for no tick so far. After a 0.2 s stall the renderer moves on by
  // 1/15 s, so animations do not jump, while emaDt_ takes in the full 0.2 s: from 1/60 it goes to
  // about 0.0228, which reads as 44 frames per second.
  const double dt = lastFrameTime_ == 0 ? kFirstStep : now - lastFrameTime_;
  lastFrameTime_ = now;
  emaDt_ += (dt - emaDt_) / kFpsSmoothing;
  const float step = static_cast<float>(std::min(dt, kMaxStep));
  time_ += step;

  // Catches a surface that got its size without the coordinator being told, for instance one
  // attached after its last size change.
  if (!layout_.isMeasured() && surface_) {
    const QSizeF bounds = surface_->boundsSize();
    if (!(bounds.width() == 0 && bounds.height() == 0)) relayout(std::nullopt);
  }
  // Sampled before the update, so the renderer works with this tick's pointer position.
  sampleCursor();

  VizSceneRenderer* active = renderer(scene_);
  // Still true without a renderer, so that renderFrame() clears the framebuffer instead of leaving
  // the previous scene's picture.
  if (!active) return true;
  if (surface_) surface_->makeGpuCurrent();
  if (!bridge_->trashFrame.isEmpty()) active->setTrashRect(bridge_->trashFrame.translated(-1, -1));
  active->update(step, time_);
  return true;
}

void VizStageCoordinator::renderFrame() {
  if (!metal_ || !metal_->device || !surface_) return;
  // Uses the tick's own time, so that frame rate and hover grace are measured on the same instants
  // as dt; the clock is read just when no tick has come before.
  const double now = lastFrameTime_ != 0 ? lastFrameTime_ : clock_();
  surface_->makeGpuCurrent();

  // Waits before any new work is recorded, which keeps the CPU from running more than three frames
  // ahead of the GPU.
  framesInFlight_->waitForSlot();
  std::shared_ptr<GpuCommandBuffer> commandBuffer = metal_->device->makeCommandBuffer();
  if (!commandBuffer) return;
  VizSceneRenderer* active = renderer(scene_);
  // Runs before the main pass's encoder is opened, so the renderer can record passes of its own
  // into the same command buffer.
  if (active) active->prePass(*commandBuffer);

  GpuRenderPassDescriptor pass;
  pass.framebuffer = surface_->framebuffer();
  const QSizeF drawable = surface_->drawableSize();
  pass.drawableWidth = static_cast<int>(std::lround(drawable.width()));
  pass.drawableHeight = static_cast<int>(std::lround(drawable.height()));
  pass.loadAction = GpuLoadAction::clear;
  pass.clearColor = {kClearRed, kClearGreen, kClearBlue, 1.0f};
  std::unique_ptr<GpuRenderEncoder> encoder = commandBuffer->makeRenderEncoder(pass);
  if (!encoder) return;
  if (active) active->encode(*encoder, surface_->stageView());
  encoder->endEncoding();

  // Registered before the commit, so that this very frame's presentation is reported, and once per
  // coordinator. The bridge is captured weakly because the callback may run after the stage has
  // gone.
  if (!firstPresentationRegistered_) {
    firstPresentationRegistered_ = true;
    std::weak_ptr<VizStageBridge> bridge = bridge_;
    surface_->whenPresented([bridge] {
      if (std::shared_ptr<VizStageBridge> alive = bridge.lock()) alive->markFirstFramePresented();
    });
  }
  commandBuffer->commit();
  // Follows the commit because the buffer is moved away here and must not be used afterwards.
  framesInFlight_->committed(std::move(commandBuffer));
  publishFrameState(now, active);
}

void VizStageCoordinator::draw() {
  if (advanceFrame()) renderFrame();
}

void VizStageCoordinator::sampleCursor() {
  if (!surface_) return;
  const std::optional<QPointF> cursor = surface_->sampleCursor();
  if (!cursor) return;
  const QSizeF bounds = surface_->boundsSize();
  // The right and bottom edges are outside: in a view 800 wide, x = 0 counts and x = 800 does not.
  const bool inside = cursor->x() >= 0 && cursor->y() >= 0 && cursor->x() < bounds.width() &&
                      cursor->y() < bounds.height();
  if (!inside) return;
  const double dx = cursor->x() - lastSampled_.x();
  const double dy = cursor->y() - lastSampled_.y();
  // Compares squared distance, so the threshold is 0.1 points. Without it a still cursor would
  // wake the stage through pointerMoved() on each drawn tick and it could never rest. lastSampled_
  // stays put below the threshold, so slow drift adds up: steps of 0.03 count as a move at the
  // fourth, at 0.12.
  if (dx * dx + dy * dy <= 0.01) return;
  lastSampled_ = *cursor;
  pointerMoved(*cursor);
}

void VizStageCoordinator::pointerMoved(QPointF point) {
  wake();
  pointer_ = point;
  // A drag whose release never reached the view (let go outside the app)
  // ends at the first move that finds every button up.
  if (dragNode_ && !anyMouseButtonPressed()) cancelDrag();
  if (VizSceneRenderer* active = renderer(scene_)) {
    // While an element is dragged the renderer is told that nothing is hovered.
    active->hover(dragNode_ ? std::nullopt : std::optional<QPointF>(point));
  }
}

bool VizStageCoordinator::anyMouseButtonPressed() const {
  // QGuiApplication::mouseButtons() follows the mouse events Qt has processed, so it serves just
  // as the fallback when there is no surface to ask.
  if (surface_) return surface_->mouseButtonsPressed();
  return QGuiApplication::mouseButtons() != Qt::NoButton;
}

// Without a renderer, empty labels and no etch go out, so nothing of the previous scene stays on
// the map screen.
void VizStageCoordinator::publishFrameState(double now, VizSceneRenderer* renderer) {
  VizFrameBridge& frame = bridge_->frame();
  frame.setLabels(renderer ? renderer->labels() : std::vector<VizLabel>{});
  frame.setGlassEtch(renderer ? renderer->glassEtch() : std::nullopt);
  // The frame rate comes from the smoothed interval, not this frame's own. The floor of 0.0001 s
  // keeps the division finite and caps the result at 10000.
  if (now - lastFpsPublish_ > kFpsPublishInterval) {
    lastFpsPublish_ = now;
    // std::lround rounds halves away from zero.
    frame.setFps(static_cast<int>(std::lround(1.0 / std::max(emaDt_, 0.0001))));
  }
  bridge_->setTrashInbound(renderer ? renderer->trashStreamBusy() : false);
  publishHover(now, renderer);
}

// Passes a hovered node on at once but delays its loss. If the renderer first reports none at
// 10.00 s, that time is noted; a node reported at 10.20 cancels the wait, otherwise the first
// frame at 10.25 or later clears the hover.
void VizStageCoordinator::publishHover(double now, VizSceneRenderer* renderer) {
  VizNodePtr hovered = renderer ? renderer->hoverNode() : nullptr;
  if (hovered) {
    hoverDropAt_.reset();
    bridge_->setHoverNode(std::move(hovered));
    return;
  }
  if (!bridge_->hoverNode()) {
    // Someone else cleared the hover; a pending grace would keep every
    // later frame awake.
    hoverDropAt_.reset();
    return;
  }
  if (!hoverDropAt_) {
    hoverDropAt_ = now;
  } else if (now - *hoverDropAt_ >= kHoverGrace) {
    hoverDropAt_.reset();
    bridge_->setHoverNode(nullptr);
  }
}

}  // namespace tw
