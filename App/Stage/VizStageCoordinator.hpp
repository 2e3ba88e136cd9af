// VizStageCoordinator: the object that runs the map's stage.
//
// It keeps the display tree's root and the node the user drilled to, builds
// one scene renderer per scene the first time that scene is shown (a scene
// whose renderer cannot be built is logged once and remembered; it shows
// only the clear colour for the coordinator's life, with no retry), drives
// only the shown one, keeps every scene setting and forwards each to the
// renderer that uses it, measures the stage, and runs the frame loop.
// What the map screen shows goes out through the stage bridge, which holds
// the coordinator weakly.
//
// Waking: everything that changes what is drawn raises framesNeeded to 3.
// A frame is skipped only when framesNeeded is 0, no hold, denial, drag,
// hover gap or spotlight is active and the shown renderer says it is
// quiet; a skipped frame still moves lastFrameTime, so the frame after an
// idle spell sees a normal dt. The first skipped frame puts the stage at
// rest: the renderers and the device let go of what they keep only for the
// next frames, and
// the view may stop ticking until the next wake, which asks the surface for
// frames again; a renderer whose picture changes outside the stage's calls
// (a build done on a worker) wakes the stage through its frame request.
// Renderers get steps of at most 1/15 s while
// the smoothed frame interval follows the real one; the frame rate is
// published at most every 0.5 s, labels and etch only when they changed,
// hover by identity with 0.25 s of grace for gaps in the renderer's answer.
//
// The stage layout is handed to a renderer only when it differs from what
// that renderer last received, and never while the view size is (0, 0).
//
// The GPU context arrives when the view's GL context exists (attachMetal);
// until then no renderer is built and frames end before any GPU work.
// Main thread only; the GL context must be current in draw() and renderFrame().
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "App/GPU/GpuCommandBuffer.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizSceneRenderer.hpp"
#include "App/Stage/VizStageInputHandler.hpp"
#include "App/Stage/VizStageTypes.hpp"
#include "App/Stage/VizUndoRecord.hpp"
#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizPalette.hpp"
#include "TarnwickCore/Cleanup/TrashService.hpp"

namespace tw {

namespace platform {
class Preferences;
}

class VizDebug;
class VizStageBridge;
class VizStageSurface;
struct VizCommitRun;

class VizStageCoordinator final : public QObject, public VizStageInputHandler {
  Q_OBJECT

 public:
  // Monotonic seconds; the frame loop's notion of now.
  using Clock = std::function<double()>;

  static constexpr int kWakeFrames = 3;
  static constexpr double kMaxStep = 1.0 / 15.0;
  static constexpr double kFirstStep = 1.0 / 60.0;
  static constexpr double kFpsPublishInterval = 0.5;
  static constexpr double kHoverGrace = 0.25;
  // The scene a new stage shows until it is told another.
  static constexpr VizSceneID kFirstScene = VizSceneID::sandburst;
  // The frame's clear colour, (11, 13, 18) / 255, opaque.
  static constexpr float kClearRed = 11.0f / 255.0f;
  static constexpr float kClearGreen = 13.0f / 255.0f;
  static constexpr float kClearBlue = 18.0f / 255.0f;

  // The steady clock, in seconds.
  static Clock systemClock();

  // `metal` may come later through attachMetal(). The coordinator registers
  // itself in the bridge and publishes the drill root, the root's bytes,
  // the root volume's statistics and (with `metal`) the GPU tier text.
  VizStageCoordinator(VizNodePtr root, std::optional<VizMetalContext> metal, std::shared_ptr<VizStageBridge> bridge,
                      VizRendererFactories factories = VizRendererFactories::shared(), Clock clock = systemClock(),
                      QObject* parent = nullptr);
  ~VizStageCoordinator() override;

  // The GPU context of the view's GL context, once it exists; the first
  // one given is kept.
  void attachMetal(VizMetalContext metal);
  // Drops every renderer and forgets failed scenes, while the GL context
  // they were built on is current and about to go; the next attachMetal()
  // starts afresh.
  void detachMetal();
  // The view frames are drawn into; null detaches. Not owned.
  void setSurface(VizStageSurface* surface);
  // The renderer table this stage was made with.
  const VizRendererFactories& factories() const noexcept { return factories_; }

  // ---- What the stage view pushes -----------------------------------------------

  void setScene(VizSceneID scene);
  // Stores the ledger width and, with a surface, measures the stage again.
  void setLedgerWidth(double width);
  // The view's framebuffer changed size (pixels).
  void drawableSizeWillChange(QSizeF drawableSize);

  // ---- The frame loop -------------------------------------------------------------

  // One tick of the frame loop: decides whether the frame is drawn and, if
  // so, advances the clock and the shown renderer. Answers whether a frame
  // should be rendered.
  bool advanceFrame();
  // Renders the frame into the surface's framebuffer and publishes what
  // the frame left; with the GL context current. Ends early (nothing drawn
  // or published) without a GPU context or when the GPU work cannot begin.
  void renderFrame();
  // advanceFrame(), then renderFrame() when the frame is drawn.
  void draw();

  // ---- Scene settings: stored, and forwarded to the renderer of their scene ---

  void setSandSize(float value);
  void setGrainSize(float value);
  void setSprayAmount(float value);
  void setTouchSand(bool on);
  void setDragReturn(float value);
  void setShedSize(float value);
  void setTrashStyle(int64_t style);
  void setOrbScale(float value);
  void setBoomSpeed(float value);
  void setShrinkRing(bool on);
  void setGlassAmount(float value);
  void setRevealFrames(float value);
  void setLiquidGlass(bool on);

  // ---- State every created renderer receives ---------------------------------------

  void setDebugTuning(const VizDebugTuning& tuning);
  void setSpotlights(VizNodes nodes);
  void setLedgerHover(const VizNodePtr& node);
  void setResultsMode(bool on);
  void setResultsHighlights(VizNodes nodes);
  void refreshTints();

  // ---- Reading the stage ---------------------------------------------------------------

  VizSceneID scene() const noexcept { return scene_; }
  const VizNodePtr& root() const noexcept { return root_; }
  const VizNodePtr& drillRoot() const noexcept { return drillRoot_; }
  const StageLayout& layout() const noexcept { return layout_; }
  double ledgerWidth() const noexcept { return ledgerWidth_; }
  int framesNeeded() const noexcept { return framesNeeded_; }
  // The last tick skipped its frame and nothing woke the stage since.
  bool resting() const noexcept { return resting_; }
  float time() const noexcept { return time_; }
  double emaDt() const noexcept { return emaDt_; }
  double lastFrameTime() const noexcept { return lastFrameTime_; }
  const std::optional<VizMetalContext>& metal() const noexcept { return metal_; }
  const std::shared_ptr<VizPaletteContext>& palette() const noexcept { return palette_; }
  bool hasFailed(VizSceneID scene) const { return failedScenes_.count(scene) != 0; }
  // The scene's renderer when it has been built; never builds one.
  VizSceneRenderer* existingRenderer(VizSceneID scene) const;
  // The layout the scene's renderer last received.
  std::optional<StageLayout> sizedTo(VizSceneID scene) const;

  // ---- Input (VizStageInput.cpp) ------------------------------------------------------
  // Presses, holds, drags and denials; the view's frame timer calls
  // tickHold() before every frame. The long-click preference is read at
  // every press from `preferences` and the hold time from `debug` (the
  // user's and VizDebug::shared() while not set). A pointer move, from the
  // view or the frame loop's cursor sample, that finds no mouse button held
  // cancels a running drag. The denial goes out as the bridge's denied(),
  // the dragged element's label as its frame bridge's stageDrag().

  void pointerDown(QPointF point) override;
  void pointerDragged(QPointF point) override;
  void pointerUp(QPointF point) override;
  void pointerExited() override;
  void pinchStep(bool zoomIn, QPointF at) override;
  void debugTyped() override;
  std::unique_ptr<QMenu> contextMenu(QPointF at) override;
  void escapePressed() override;
  void spacePressed() override;
  // A press on the map screen's name pill of `node`.
  void labelPointerDown(const VizNodePtr& node, QPointF at);
  void drill(const VizNodePtr& node);
  void drillOut();
  void holdTick(double now);
  // holdTick() at the stage clock's now; the view calls it on every tick
  // of its frame timer, before the frame.
  void tickHold();
  void setInputSettings(std::shared_ptr<platform::Preferences> preferences, VizDebug* debug);
  const VizNodePtr& holdNode() const noexcept { return holdNode_; }
  const VizNodePtr& dragNode() const noexcept { return dragNode_; }
  const VizNodePtr& deniedNode() const noexcept { return deniedNode_; }
  // True while the coordinator's own mouse monitor follows a name pill press.
  bool labelPressOwned() const noexcept { return labelPressOwned_; }
  bool holdFiring() const noexcept { return holdFiring_; }

  // ---- Deletion (VizStageDeletion.cpp) -------------------------------------------------
  // A deleted node leaves the tree at once; its items go to the Trash in the
  // background; what the Trash refuses comes back and is reported, what it
  // takes is counted and becomes one "Move to Trash" undo step.

  // False when refused (not eligible, or an animation is running).
  bool deleteDirect(const VizNodePtr& node);
  void deleteAnimated(const VizNodePtr& node);
  void deleteBatch(const VizNodes& nodes);
  // Takes nodes whose files are already gone off the map, the largest few
  // animated; `completion` gets the records once.
  void commitCleanedNodes(const VizNodes& nodes, std::function<void(std::vector<VizUndoRecord>)> completion);
  void restoreCleanedNodes(const std::vector<VizUndoRecord>& records);

 private:
  // Input
  const platform::Preferences& inputPreferences() const;
  double holdSeconds() const;
  VizSceneRenderer* inputRenderer();
  static std::string guardPath(const VizNode& node);
  static bool standsForNoItems(const VizNode& node);
  bool passesBasicTest(const VizNode& node) const;
  bool isEligibleForDeletion(const VizNodePtr& node) const;
  bool liesInTree(const VizNodePtr& node) const;
  void handleClick(QPointF point);
  void armPress(const VizNodePtr& node);
  void completeFire(const VizNodePtr& node);
  void cancelHold();
  void cancelDrag();
  void clearDrag();
  void updateDrag(const VizNodePtr& node, QPointF point);
  void prewarmDragVerdict(const VizNodePtr& node);
  void trackLabelPress();
  void stopLabelPress();
  // Deletion
  void commitStep(const std::shared_ptr<VizCommitRun>& run, size_t index);
  void trashForReal(std::vector<VizUndoRecord> records);
  void startTrash(std::vector<VizUndoRecord> records);
  static void settleTrash(QPointer<VizStageCoordinator> self, std::vector<VizTrashEntry> entries,
                          const std::string& scanRoot, const TrashBatchResult& result);
  static void undoTrash(QPointer<VizStageCoordinator> self, const std::string& scanRoot,
                        std::vector<TrashPutBack> putBacks, std::vector<VizUndoRecord> records);
  void settleUndo(const std::vector<VizUndoRecord>& records, const TrashPutBackResult& result);
  void bumpTree();

  void wake() noexcept;
  void comeToRest();
  VizSceneRenderer* renderer(VizSceneID scene);
  void configureNew(VizSceneID scene, VizSceneRenderer& renderer);
  void pushSceneSettings(VizSceneID scene, VizSceneRenderer& renderer);
  void syncActiveTree();
  void relayout(std::optional<QSizeF> drawableSize);
  void sampleCursor();
  void pointerMoved(QPointF point) override;
  bool anyMouseButtonPressed() const;
  bool mayRest();
  void publishFrameState(double now, VizSceneRenderer* renderer);
  void publishHover(double now, VizSceneRenderer* renderer);
  template <typename Each>
  void forEachRenderer(Each each);
  template <typename Apply>
  void forwardSetting(VizSceneID scene, Apply apply);

  std::optional<VizMetalContext> metal_;
  std::unique_ptr<GpuFramesInFlight> framesInFlight_;  // the command queue's cap of three frames
  std::shared_ptr<VizStageBridge> bridge_;
  VizStageSurface* surface_ = nullptr;
  VizRendererFactories factories_;
  Clock clock_;

  VizNodePtr root_;
  VizNodePtr drillRoot_;
  std::shared_ptr<VizPaletteContext> palette_;
  std::unordered_map<VizSceneID, std::unique_ptr<VizSceneRenderer>> renderers_;
  std::unordered_set<VizSceneID> failedScenes_;
  VizSceneID scene_ = kFirstScene;

  float sandSize_ = 0.12f;
  float grainSize_ = 1;
  float sprayAmount_ = 0.11f;
  bool touchSand_ = true;
  float dragReturn_ = 0.5f;
  float shedSize_ = 1.6f;
  int64_t trashStyle_ = 0;
  float orbScale_ = 1;
  float boomSpeed_ = 0.66f;
  bool shrinkRing_ = true;
  float glassAmount_ = 0.7f;
  float revealFrames_ = 12;
  bool liquidGlass_ = true;
  VizDebugTuning debugTuning_;
  VizNodes spotlightNodes_;
  std::weak_ptr<VizNode> ledgerHoverNode_;
  bool resultsMode_ = false;
  VizNodes resultsHighlights_;
  double ledgerWidth_ = 0;
  StageLayout layout_;
  std::unordered_map<VizSceneID, StageLayout> sizedTo_;

  // Press, hold, drag and denial state of the stage's input; the frame loop
  // keeps drawing while any of it is active.
  VizNodePtr holdNode_;
  double holdStart_ = 0;
  bool holdFiring_ = false;
  bool holdArmed_ = false;
  bool holdSpent_ = false;
  QPointF pointer_;
  QPointF downPoint_;
  VizNodePtr dragNode_;
  bool dragOver_ = false;
  std::optional<std::pair<VizNodePtr, bool>> dragVerdict_;
  VizNodePtr deniedNode_;
  double deniedStart_ = 0;
  bool deniedFired_ = false;
  std::weak_ptr<VizNode> labelPressNode_;
  QPointer<QObject> labelPressMonitor_;
  bool labelPressOwned_ = false;
  std::shared_ptr<platform::Preferences> preferences_;
  VizDebug* debug_ = nullptr;

  int framesNeeded_ = kWakeFrames;
  bool resting_ = false;
  bool firstPresentationRegistered_ = false;
  double lastFrameTime_ = 0;
  float time_ = 0;
  double emaDt_ = kFirstStep;
  double lastFpsPublish_ = 0;
  std::optional<double> hoverDropAt_;
  QPointF lastSampled_{-1e9, -1e9};
};

}  // namespace tw
