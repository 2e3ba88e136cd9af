// SandburstRenderer: the map's default scene, a sunburst of sand grains
// around a centre disc. Every visible node below the drill root is an
// annular wedge (SandLayout.hpp) filled with grains whose number follows the
// wedge's area (SandGrains.hpp); a change of tree, drill root or stage
// morphs the old grains into the new ones.
//
// The stage drives it only through VizSceneRenderer, on the main thread,
// with the GL context current: per frame update() (pending rebuilds, the
// morph, the pointer trail, the frame-rate governor, the uniforms) and then
// encode() (draw calls into the stage's one pass, in a fixed order).
//
// The governor trades grains for frame time: 81 frames in a row slower
// than 19 ms lower the grain budget by a quarter (not below a quarter of
// it), 5 s below 17.2 ms raise it again; it waits 2.5 s after each move and
// raises nothing for 10 s after a lowering.
//
// The member definitions are spread over files by topic: SandRendererCore
// (construction, encoding, settings), SandRendererBuild (metrics, layout,
// grain builds), SandRendererFrame (frame step, governor, uniforms),
// SandRendererPicking (hit tests, hover, labels), SandDeletion (hold to
// delete, the black hole, the touch spray, the frame's dynamic vertices),
// SandSliceDrag (a slice dragged to the Trash), SandSpotlights (analysis
// spotlights, worms and shimmer) and SandFlights (flying grains, the bin
// and its blooms).
//
// Effects run on their own clock, advanced by the frame step only while a
// flight, batch or bloom exists (at most 0.05 s a frame). A hold-to-delete
// completion is called exactly once: at once when the node has no grains on
// screen, else from the frame update 0.06 s after the last grain left.
// Every random look of an effect comes from Mulberry32 streams seeded by the
// node id or a counter, so the same gesture on the same tree looks the same.
//
// The worms variant of the spotlights follows the boolean preference
// "VizScanEffectWorms", read every frame from the preferences store
// (Preferences::standard() unless one is injected).
//
// Construction throws SandPipelineError (a shader function by name, a
// buffer) or what the GPU layer or the spotlight effect throws.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "App/Scenes/Sandburst/SandBuild.hpp"
#include "App/Scenes/Sandburst/SandEffectRecords.hpp"
#include "App/Scenes/Sandburst/SandFlightPaths.hpp"
#include "App/Scenes/Sandburst/SandGrains.hpp"
#include "App/Scenes/Mulberry32.hpp"
#include "App/Scenes/Sandburst/SandLayout.hpp"
#include "App/Scenes/Sandburst/SandRecords.hpp"
#include "App/Stage/Services/SpotShape.hpp"
#include "App/Stage/VizSceneRenderer.hpp"

namespace tw {

class GpuBuffer;
class GpuDevice;
class GpuRenderPipeline;
class GpuShaderLibrary;
class SceneBuildExecutor;
class SpotlightFX;
namespace platform {
class Preferences;
}

class SandburstRenderer final : public VizSceneRenderer {
 public:
  // Seconds of a monotonic clock; builds and deferred rebuilds are timed
  // with it. Tests pass their own.
  using MediaClock = std::function<double()>;

  // `library` null means the device's own. The tier draws nothing different.
  SandburstRenderer(std::shared_ptr<GpuDevice> device, std::shared_ptr<GpuShaderLibrary> library, VizGPUTier tier);
  ~SandburstRenderer() override;

  SandburstRenderer(const SandburstRenderer&) = delete;
  SandburstRenderer& operator=(const SandburstRenderer&) = delete;

  // ---- VizSceneRenderer --------------------------------------------------------
  void setPaletteContext(std::shared_ptr<VizPaletteContext> palette) override;
  void setTree(VizNodePtr root, VizNodePtr drillRoot) override;
  void resize(const StageLayout& layout) override;
  void update(float dt, float time) override;
  void encode(GpuRenderEncoder& encoder, VizStageView* view) override;
  bool isQuiet() override;
  void releaseIdleMemory() override;

  std::optional<VizPick> pick(QPointF at) override;
  void hover(std::optional<QPointF> at) override;
  VizNodePtr hoverNode() override;
  void setLedgerHover(VizNodePtr node) override;
  std::vector<VizLabel> labels() override;

  void delCharge(const VizNodePtr& node, float k) override;
  void delFire(const VizNodePtr& node, std::function<void()> completion) override;
  void restoreFire(const VizNodePtr& node) override;
  void dragBegan(const VizNodePtr& node, QPointF at) override;
  void dragMoved(const VizNodePtr& node, QPointF at) override;
  void dragCancelled(const VizNodePtr& node, QPointF at) override;
  void dragCommitted(const VizNodePtr& node, QPointF at) override;
  std::optional<QSizeF> dragLabelOffset() override;
  void setTrashRect(QRectF rect) override;
  bool trashStreamBusy() override;

  void setSandSize(float value) override;
  void setGrainSize(float value) override;
  void setSprayAmount(float value) override;
  void setTouchSand(bool on) override;
  void setDragReturn(float value) override;
  void setShedSize(float value) override;
  void setTrashStyle(int64_t style) override;
  void setDebugTuning(const VizDebugTuning& tuning) override;

  void setSpotlights(const VizNodes& nodes) override;
  void tintsDidChange() override;
  void setResultsMode(bool on) override;

  // ---- What tests and the effect files read ----------------------------------------
  void setMediaClock(MediaClock clock);
  // Where the grain builds of tree changes, drills and relayouts run
  // (SceneBuildExecutor.hpp); inline unless set. With a background one the
  // shown grains stay until the newest build asked for is handed over;
  // older results are dropped, and so are results that arrive after the
  // renderer is gone.
  void setBuildExecutor(std::shared_ptr<SceneBuildExecutor> executor);
  // A build was asked for and has not been handed over yet.
  bool buildInFlight() const noexcept { return pendingBuild_ != nullptr; }

  // The cell under a point in drawable pixels (a copy), if any.
  std::optional<SandCell> cellAtPt(float x, float y) const;
  // The displayed node that stands for `node` on screen, if any.
  VizNodePtr visibleHoverOwner(const VizNodePtr& node) const;
  // (a0, a1, ri - 1, ro + 1) of the node's cell, or the empty band.
  std::array<float, 4> hovParams(const VizNodePtr& node) const;
  float easedTrans() const;
  float disturbanceScale(const VizNodePtr& node) const;

  const std::optional<SandLayout>& layout() const noexcept { return laid_; }
  const std::shared_ptr<const GrainStore>& grainStore() const noexcept { return prevG_; }
  const SandUniforms& uniforms() const noexcept { return uniforms_; }
  const SandMetrics& metrics() const noexcept { return m_; }
  const std::vector<SandRing>& radii() const noexcept { return radii_; }
  float governorFactor() const noexcept { return governorFactor_; }
  float fpsEMA() const noexcept { return fpsEMA_; }
  int64_t grainBudget() const noexcept;
  float scaleRef();
  int64_t ngrains() const noexcept { return ngrains_; }
  int64_t ngrainsLive() const noexcept { return ngrainsLive_; }
  int64_t buildStamp() const noexcept { return buildStamp_; }
  float transition() const noexcept { return trans_; }
  bool transitionRunning() const noexcept { return transOn_; }
  float transitionDuration() const noexcept { return transDur_; }
  bool rebuildPending() const noexcept { return resizePending_ || grainPending_ || tintsPending_; }
  // The grains the grain draw reads, packed (SandGrainPacked) as the last
  // build handed them over: the ngrainsLive() arriving ones; null before
  // the first build.
  const std::shared_ptr<GpuBuffer>& grainUploadBuffer() const noexcept { return grainGpu_; }
  // The last build's leaving grains, drawn after the arriving ones while
  // its morph runs (ngrains() - ngrainsLive() of them); null when it has
  // none, or once the morph is over.
  const std::shared_ptr<GpuBuffer>& leavingGrainBuffer() const noexcept { return grainLeaveGpu_; }
  // The buffer of the build before, which the next build fills; its bytes
  // are let go once the morph is over.
  const std::shared_ptr<GpuBuffer>& spareGrainBuffer() const noexcept { return grainGpuSpare_; }
  // The one grain of nothing the touch grain function draws once to be
  // compiled early; null until then.
  const std::shared_ptr<GpuBuffer>& grainWarmBuffer() const noexcept { return grainWarmGpu_; }
  const std::shared_ptr<GpuBuffer>& ringBuffer() const noexcept { return ringBuf_; }
  const std::shared_ptr<GpuBuffer>& quiltIndexBuffer() const noexcept { return quiltIdx_; }
  // The three frames' buffers of flying, piled and blooming grains: none
  // until such grains are drawn, and none again once the stage rests.
  const std::vector<std::shared_ptr<GpuBuffer>>& dynamicBuffers() const noexcept { return dynBufs_; }
  int frameIndex() const noexcept { return frameIndex_; }
  SandDynCounts& dynamicCounts() noexcept { return dynCounts_; }
  float grainSize() const noexcept { return grainK_; }
  int64_t trashStyle() const noexcept { return trashStyle_; }

  // Where the worms preference is read; null means the standard store.
  void setPreferences(std::shared_ptr<platform::Preferences> preferences);
  static constexpr const char* kWormsKey = "VizScanEffectWorms";

  // Effect state, for tests and the diagnostics.
  float effectClock() const noexcept { return clk_; }
  const std::vector<PileFly>& flights() const noexcept { return fly_; }
  const std::map<int64_t, SandBatch>& batches() const noexcept { return bats_; }
  const std::vector<BloomFlash>& blooms() const noexcept { return blooms_; }
  const std::vector<DeleteRecord>& deleteRecords() const noexcept { return deleted_; }
  const std::optional<SandArmed>& armed() const noexcept { return armed_; }
  const std::vector<FlingGrain>& flingRing() const noexcept { return flings_; }
  int64_t reservations() const noexcept { return resv_; }
  const std::optional<std::array<float, 3>>& deletionBand() const noexcept { return fxBand_; }
  const SliceDrag* sliceDrag() const noexcept { return sliceDrag_.get(); }
  const std::map<int64_t, ShimLight>& shimLights() const noexcept { return shimLights_; }
  const SpotlightFX& spotlight() const noexcept { return *spot_; }
  bool wormsOn() const noexcept { return wormsOn_; }
  float spinAngle() const noexcept { return spin_; }
  SandCan canDev() const;
  std::optional<DynVertex> blackHoleVertex() const;

 private:
  // ---- Build (SandRendererBuild.cpp) -------------------------------------------
  void metricsFromStage();
  SandLayout layoutSand(const VizNodePtr& node);
  VizColorStyle cellStyle(const VizNode& node) const;
  void build(const VizNodePtr& clicked, bool goingDown, bool recal);
  void buildNow(const VizNodePtr& clicked, bool goingDown, bool recal, bool noMorph);
  // Hand-over (SandRendererBuild.cpp): a build asked of the executor is
  // prepared here, computed there and adopted here; `transition` nothing
  // means shown at once, `noMorph` builds from no shown grains.
  struct PendingBuild;
  std::shared_ptr<PendingBuild> prepareBuild(const VizNodePtr& clicked, bool goingDown, bool recal, bool noMorph);
  void requestBuild(const VizNodePtr& clicked, bool goingDown, bool recal, bool noMorph,
                    std::optional<float> transition);
  void adoptBuild(PendingBuild& pending, SandBuildResult result);
  void adoptFinished(int64_t generation, SandBuildResult result);
  void dropPendingBuild();
  // Morphs in over `transition` seconds, or shows the build at once.
  void showBuilt(std::optional<float> transition);
  // True once after a build was adopted, so the stage draws it.
  bool takeFreshBuild();
  void writeRing();
  void rebuildInPlace();
  void startTransition(float duration);
  double mediaNow() const;

  // ---- Frame (SandRendererFrame.cpp) --------------------------------------------
  void stepSpin(float h);
  void stepGovernor(float h, float time);
  void govStep(float time);
  void govRecover(float time);
  void buildUniforms(float time);

  // ---- Deletion (SandDeletion.cpp) ----------------------------------------------
  bool deletionInFlight() const;  // a delete is armed or a batch is flying
  bool effectsQuiet() const;      // no flight, batch, bloom, fling or drag left
  // The cells of `node` and of everything below it, in layout order.
  std::vector<const SandCell*> subtreeCells(const VizNodePtr& node) const;
  void arm(const VizNodePtr& node);
  void unarm();
  struct Wedge {
    float a0, a1, ri, ro, rout, cx, cy;
  };
  void jet(const DeleteRecord& rec, const std::optional<Wedge>& wedge);
  void fling();
  void flingStep(float h);
  void writeFling(const FlingGrain& g);
  void writeDynamics(float h);  // advances frameIndex_ and fills that buffer

  // ---- Slice drag (SandSliceDrag.cpp) ---------------------------------------------
  bool sliceDragActive() const;
  void dropSliceDrag();  // a new tree ends any drag
  // Renders the slice's grains (pixels, padded box at (boxX, boxY) of
  // boxW x boxH) into a texture of its own; null when that cannot be done.
  std::shared_ptr<GpuTexture> snapshotSlice(const std::vector<DynVertex>& grains, float boxX, float boxY,
                                            float boxW, float boxH);
  void dragStep(float h);
  bool insideSlice(const SliceDrag& d, float x, float y, float baseAngle) const;
  void shed(SliceDrag& d, float dirX, float dirY, float velX, float velY, int budget, bool seated);
  void drizzle(SliceDrag& d);
  void returnBurst(SliceDrag& d);
  void finishDragRewind();
  void encodeSlice(GpuRenderEncoder& encoder);

  // ---- Spotlights (SandSpotlights.cpp) --------------------------------------------
  struct SpotPick {
    SpotShape shape;
    int64_t id;
    ShimBand band;
  };
  std::optional<SpotPick> spotShapeNow(const VizNodePtr& node) const;
  std::optional<Wedge> wedgeOf(const VizNodePtr& node) const;
  void spotlightDrive(float h, float time);
  void shimStep(const std::set<int64_t>& lit, float h);
  void fillSpotlightUniforms(SandUniforms& u);
  bool readWorms();

  // ---- Flights (SandFlights.cpp) ----------------------------------------------------
  std::array<float, 2> canMouth() const;
  SandFlightEnv flightEnv() const;
  SandDynCounts pileFrame(float h);  // fills pileScratch_; fling counts left 0
  void shiftRestoreFlights(float dx);

  // Governor and tuning.
  float governorFactor_ = 1;
  VizDebugTuning tune_{1, true, 1, true};

  // GPU objects.
  std::shared_ptr<GpuDevice> device_;
  std::shared_ptr<GpuShaderLibrary> library_;
  std::shared_ptr<GpuRenderPipeline> grainPipe_, flingPipe_, pilePipe_, ringPipe_, bloomPipe_, holePipe_,
      slicePipe_, sliceShadowPipe_, sliceImprintPipe_, snapPipe_;
  std::shared_ptr<GpuRenderPipeline> grainLeanPipe_;  // the grains while their effects add nothing
  std::shared_ptr<GpuRenderPipeline> grainTouchPipe_;  // the grains with the pointer's push alone
  std::shared_ptr<GpuBuffer> quiltIdx_;
  int quiltIdxN_ = 0;

  // Static grain field: the packed arriving grains of the last build
  // (grainGpu_) and of the one before (grainGpuSpare_: its bytes until the
  // morph is over, its device storage for the next build to fill).
  std::shared_ptr<GpuBuffer> grainGpu_, grainGpuSpare_;
  std::shared_ptr<GpuBuffer> grainLeaveGpu_;  // the last build's leaving grains, while its morph may be drawn
  bool grainsDrawn_ = false;  // grainGpu_ was drawn since its hand-over
  bool touchGrainsWarm_ = false;  // grainTouchPipe_ has drawn once
  std::shared_ptr<GpuBuffer> grainWarmGpu_;  // one grain of nothing
  void adoptPackedGrains(SandBuildResult& result);
  void dropLeavingGrains();
  // Frees big blocks on the build executor's thread (small ones, and all
  // of them without an executor, here).
  void letGoOffThread(std::vector<uint8_t> bytes, std::shared_ptr<const GrainStore> store);
  int64_t ngrains_ = 0;
  int64_t ngrainsLive_ = 0;
  std::shared_ptr<GpuBuffer> ringBuf_;
  int nring_ = 0;

  // Per-frame dynamic geometry.
  bool makeDynamicBuffers();
  std::vector<std::shared_ptr<GpuBuffer>> dynBufs_;
  int frameIndex_ = 0;
  SandDynCounts dynCounts_;

  // Stage geometry.
  std::optional<StageLayout> stage_;
  VizNodePtr root_, curRoot_;
  std::shared_ptr<VizPaletteContext> palette_;
  VizNodePtr hovered_;
  std::weak_ptr<VizNode> ledgerHovered_;
  SandMetrics m_;
  std::vector<SandRing> radii_;

  // Layout and morph state.
  std::optional<SandLayout> laid_;
  std::unordered_map<int64_t, size_t> cellIndex_;  // node id -> index in laid_->cells
  VizVirtualBucketCache buckets_;
  std::shared_ptr<const GrainStore> prevG_;  // never changed once built: a build job reads it
  std::optional<std::array<float, 3>> fxDrop_;
  double lastBuildWall_ = -1e9;
  static constexpr double kResizeSettle = 0.08;  // seconds between rebuilds while resizing
  bool resizePending_ = false;
  float trans_ = 1;
  bool transOn_ = false;
  float transDur_ = 0.65f;
  float transDir_ = 1;
  bool dragEase_ = false;

  SandUniforms uniforms_;
  float now_ = 0;
  int64_t rootStamp_ = 0;
  float sRef_ = 0;
  std::string sRefKey_;

  // Governor state.
  float fpsEMA_ = 16.7f;
  int govSlow_ = 0;
  float govUntil_ = 0, govGoodT_ = 0, govNoRecoverUntil_ = 0;

  // Pointer trail.
  float mX_ = -1000000, mY_ = -1000000;
  float mv_ = 0, mvT_ = 0, present_ = 0;
  float lastMoveT_ = -1;
  float lastPx_ = 0, lastPy_ = 0;
  float segX0_ = 0, segY0_ = 0, segX1_ = 0, segY1_ = 0, segLen_ = 0, segSp_ = 0, segDx_ = 1, segDy_ = 0;
  bool segNew_ = false;
  float sdirX_ = 1, sdirY_ = 0;
  float pvX_ = 0, pvY_ = 0;
  float emX_ = -1000000, emY_ = -1000000;
  float m0X_ = -1000000, m0Y_ = -1000000;

  // Deletion hole: eased here, driven by the deletion effect.
  std::array<float, 2> singularity_{-1000000, -1000000};
  float singularityScale_ = 1;
  float holeK_ = 1;
  float deletionHoleStrength_ = 0;
  float holeFeed_ = 0;
  VizRGB holeFeedCol_;
  float holeSpin_ = 0;
  std::optional<std::array<float, 3>> fxBand_;  // start angle, end angle, inner radius

  // Flung grains.
  std::vector<FlingGrain> flings_ = std::vector<FlingGrain>(kSandFlingSlots);
  int flHead_ = 0;
  int flLive_ = 0;
  bool flDirty_ = false;
  Mulberry32 flRng_{1729};

  // Deletion and the pile.
  std::optional<SandArmed> armed_;
  std::optional<int64_t> armTried_;  // id of the node whose arming was last tried
  int64_t resv_ = 0;
  std::vector<PileFly> fly_;
  std::map<int64_t, SandBatch> bats_;
  std::vector<DeleteRecord> deleted_;
  float clk_ = 0;
  int64_t batSeq_ = 0;
  std::vector<BloomFlash> blooms_;
  // The pile area and the blooms, written here before their upload; sized
  // while grains fly or lie in the pile.
  std::vector<DynVertex> pileScratch_;

  // Spotlights and results.
  std::unique_ptr<SpotlightFX> spot_;
  VizNodes spotNodes_;
  std::map<int64_t, ShimLight> shimLights_;
  bool wormsOn_ = false;
  bool resultsMode_ = false;
  QRectF trashRect_;
  std::shared_ptr<platform::Preferences> prefs_;

  // Slice drag.
  std::unique_ptr<SliceDrag> sliceDrag_;
  VizNodePtr dragExclude_;
  std::shared_ptr<const GrainStore> preDragG_;
  int64_t dragMorphStamp_ = -1;
  int64_t dragMorphN_ = 0;
  float dragReturnDur_ = 0.5f;
  float shedGrainScale_ = 1.6f;

  // Spin of the whole sunburst.
  float spin_ = 0, spinFrom_ = 0, spinTo_ = 0, spinT_ = 1, spinDur_ = 0.3f, spinDelay_ = 0;

  // Settings and build bookkeeping.
  float sizeK_ = 1;
  bool touchOn_ = true;
  int64_t buildStamp_ = 0;
  float grainK_ = 1;
  bool grainPending_ = false;
  float sprayQty_ = 0.11f;
  float builtGdia_ = 0;
  int64_t trashStyle_ = 0;
  bool tintsPending_ = false;

  struct LabelsStamp {
    int64_t buildStamp = -1;
    QRectF square;
    int64_t ownerId = -1;
    int64_t spinStep = 0;
  };
  std::vector<VizLabel> labelsCache_;
  LabelsStamp labelsStamp_;

  MediaClock mediaClock_;

  // Build hand-over.
  std::shared_ptr<SceneBuildExecutor> buildExec_;
  std::shared_ptr<PendingBuild> pendingBuild_;
  std::shared_ptr<std::atomic<int64_t>> latestBuildGen_ = std::make_shared<std::atomic<int64_t>>(0);
  bool freshBuild_ = false;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);  // held weakly by results on their way
};

// The label id of a node's pill: stable for the node object as long as the
// process runs.
int64_t sandLabelId(const VizNode& node);

}  // namespace tw
