// TreemapRenderer: the map's treemap scene. The drill root's children fill
// the plot (the stage minus the ledger column) as squarified tiles
// (TreemapLayout.hpp); a change of level animates from the old tiles to the
// new ones (TreemapTransition.hpp); resting the pointer on a folder's tile
// (or hovering its row in the ledger) opens a sheet over it, the folder's
// children laid out inside the tile, which the tile above turns clear over.
//
// The stage drives it only through VizSceneRenderer, on the main thread,
// with the GL context current. Per frame: update() advances the level
// transition, the drag, return, drop, reveal and burst clocks and the sheet
// state machine; encode() draws every rectangle of the frame (open and
// closing sheets first, deepest first, then the base level) as one
// instanced draw.
//
// Level transitions: setTree() to another drill root zooms (into the
// drilled cell, or out into the old root's cell in the parent) over 0.85 s;
// a tree change below the same drill root slides the tiles over 0.85 s, or
// over 0.975 s right after a deletion burst completed, whose tile is then
// left out. A resize or a first tree lays out at rest. A transition started
// by setTree() starts from the layout the previous one was heading for.
//
// Sheets: at most one wanted sheet (the latched cell); a switch to another
// openable cell is immediate and the old sheet closes as a ghost in 0.3 s;
// the latch holds 0.3 s over a cell that cannot open and 0.55 s off the
// map. A sheet opens over `revealFrames` frames whatever the frame rate.
// During a level change no sheet exists.
//
// Nothing in a tile's look follows the clock, so the picture holds still
// once no transition, sheet, deletion effect, drag or spotlight moves:
// isQuiet() then lets the stage stop drawing until something changes.
//
// The member definitions are spread over files by topic: TreemapRendererCore
// (construction, settings, tree and layout, styles), TreemapRendererFrame
// (frame step and sheets), TreemapRendererGpu (the frame's records and
// draws, the glass panes), TreemapRendererResults (spotlights and the
// results glow), TreemapRendererPointer (pointer, picking and ledger hover),
// TreemapRendererLabels (name pills and the etched title) and
// TreemapRendererDeletion (hold to delete, bursts and the drag to the Trash).
//
// Construction throws TreemapPipelineError (a shader function by name) or
// what the GPU layer or the spotlight effect throws.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "App/Scenes/Treemap/TreemapEffectRecords.hpp"
#include "App/Scenes/Treemap/TreemapLayout.hpp"
#include "App/Scenes/Treemap/TreemapRecords.hpp"
#include "App/Scenes/Treemap/TreemapTransition.hpp"
#include "App/Stage/VizSceneRenderer.hpp"

namespace tw {

class GpuBuffer;
class GpuDevice;
class GpuRenderPipeline;
class GpuShaderLibrary;
class GpuTexture;
class SpotlightFX;

// A nested level open (or closing) over one base-level cell.
struct TMSheet {
  VizNodePtr node;
  QRectF rect;  // the cell's rectangle
  int64_t lv = 0;
  float op = 0;   // opening progress
  float tgt = 1;  // 1 while wanted, 0 while closing
  std::vector<TMCell> cells;
  QPointF origin;  // where the reveal circle starts
  uint64_t serial = 0;  // which sheet this is; never reused by another
};
using TMSheetPtr = std::shared_ptr<TMSheet>;

class TreemapRenderer final : public VizSceneRenderer {
 public:
  // Seconds of a monotonic clock; a burst's start is stamped with it.
  using MediaClock = std::function<double()>;

  // `library` null means the device's own. The tier draws nothing different.
  TreemapRenderer(std::shared_ptr<GpuDevice> device, std::shared_ptr<GpuShaderLibrary> library, VizGPUTier tier);
  ~TreemapRenderer() override;

  TreemapRenderer(const TreemapRenderer&) = delete;
  TreemapRenderer& operator=(const TreemapRenderer&) = delete;

  // ---- VizSceneRenderer --------------------------------------------------------
  void setPaletteContext(std::shared_ptr<VizPaletteContext> palette) override;
  void setTree(VizNodePtr root, VizNodePtr drillRoot) override;
  void resize(const StageLayout& layout) override;
  void update(float dt, float time) override;
  bool isQuiet() override;
  void prePass(GpuCommandBuffer& commandBuffer) override;
  void encode(GpuRenderEncoder& encoder, VizStageView* view) override;

  std::optional<VizPick> pick(QPointF at) override;
  void hover(std::optional<QPointF> at) override;
  VizNodePtr hoverNode() override;
  void setLedgerHover(VizNodePtr node) override;
  std::vector<VizLabel> labels() override;
  std::optional<VizGlassEtch> glassEtch() override;

  void delCharge(const VizNodePtr& node, float k) override;
  void delFire(const VizNodePtr& node, std::function<void()> completion) override;
  void dragBegan(const VizNodePtr& node, QPointF at) override;
  void dragMoved(const VizNodePtr& node, QPointF at) override;
  void dragCancelled(const VizNodePtr& node, QPointF at) override;
  void dragCommitted(const VizNodePtr& node, QPointF at) override;

  void setGlassAmount(float value) override;
  void setRevealFrames(float value) override;
  void setLiquidGlass(bool on) override;

  void setSpotlights(const VizNodes& nodes) override;
  void tintsDidChange() override;
  void setResultsMode(bool on) override;
  void setResultsHighlights(const VizNodes& nodes) override;

  // ---- Layout and styles ---------------------------------------------------------
  // The drill root's children (or the childless drill root itself) in the plot.
  std::vector<TMCell> topCells();
  // The node's children inside one of its cells (a sheet's level).
  std::vector<TMCell> childCells(const VizNodePtr& node, const QRectF& rect);
  // Where the node is shown now: an open sheet, a cell of one, a base cell.
  std::optional<QRectF> screenRect(const VizNodePtr& node) const;
  // The node's colours, cached until the palette, tree, layout, tints or
  // results mode change.
  VizColorStyle tileStyle(const VizNode& node);
  // Restyles every captured style (cells, union, sheets, latch) at once.
  void refreshCapturedStyles();
  float easedTrans() const { return treemapEasedTrans(trans_, transFast_); }
  std::vector<TMCell> liveCells() const;

  // ---- Deletion and drag (TreemapRendererDeletion.cpp) ----------------------------
  // Runs `task` on the main thread after `seconds`; a burst schedules its
  // own recovery with it. The default posts to Qt's event loop.
  using DelayedTask = std::function<void(double seconds, std::function<void()> task)>;
  void setDelayedTask(DelayedTask schedule);
  // Completes a burst whose frames stopped, 1.25 s of media time after it
  // began; true when it called a completion.
  bool flushStrandedFire();
  // Fills the effect's flakes once: one per grid cell of about 1.75 pixels,
  // delayed from left to right over `spread` seconds (default: the hold).
  void buildFlakes(TMFxCtx& fx, std::optional<float> spread = std::nullopt);
  struct Ghost {
    QRectF rect;  // points
    float lift = 0;
    std::array<float, 3> col{};
    VizNodePtr node;
  };
  // The lifted or returning tile to draw this frame.
  std::optional<Ghost> ghostState() const;
  const std::optional<TMFxCtx>& charge() const noexcept { return charge_; }
  const std::optional<TMFxCtx>& rev() const noexcept { return rev_; }
  const std::optional<TMFxCtx>& poof() const noexcept { return poof_; }
  float revK0() const noexcept { return revK0_; }
  float revT() const noexcept { return revT_; }
  float poofT() const noexcept { return poofT_; }
  const std::optional<TMDragCtx>& drag() const noexcept { return drag_; }
  const std::optional<TMReturnCtx>& ret() const noexcept { return ret_; }
  const VizNodePtr& dragExclude() const noexcept { return dragExclude_; }
  const VizNodePtr& lastFired() const noexcept { return lastFired_; }

  // ---- Labels and the etched title (TreemapRendererLabels.cpp) ---------------------
  // The id of a node's pill: tag 0 on a base tile, 2 on a sheet cell.
  static int64_t labelId(const VizNode& node, int tag);
  // The name a pill and the etched title show for a node.
  static std::string displayName(const VizNode& node);
  // Times labels() built its list rather than answering from its cache.
  int64_t labelBuilds() const noexcept { return labelBuilds_; }

  // ---- What tests and the diagnostics read -----------------------------------------
  void setMediaClock(MediaClock clock);
  const std::vector<TMCell>& cur() const noexcept { return cur_; }
  const std::vector<TMUnion>& uni() const noexcept { return uni_; }
  float trans() const noexcept { return trans_; }
  bool transOn() const noexcept { return transOn_; }
  bool transFast() const noexcept { return transFast_; }
  bool gooOn() const noexcept { return gooOn_; }
  bool gooPending() const noexcept { return gooPending_; }
  int64_t buildStamp() const noexcept { return buildStamp_; }
  size_t styleCacheSize() const noexcept { return styleCache_.size(); }
  const std::vector<TMSheetPtr>& chain() const noexcept { return chain_; }
  const std::vector<TMSheetPtr>& ghost() const noexcept { return ghost_; }
  const std::optional<TMCell>& latch() const noexcept { return latch_; }
  float awayT() const noexcept { return awayT_; }
  bool isBarren(const VizNode& node) const { return barren_.count(node.id) > 0; }
  float revealFrames() const noexcept { return revealFrames_; }
  float glassAmount() const noexcept { return tmamt_; }
  bool liquidGlass() const noexcept { return liquid_; }
  const std::optional<TMCell> ledgerTopCell(const VizNodePtr& node) const;
  const std::optional<TMFxCtx>& fire() const noexcept { return fire_; }
  std::optional<QPointF> cursor() const noexcept { return cursorPt_; }
  bool exitPending() const noexcept { return exitPending_; }

  // The frame's records as last prepared (absent before a frame is drawn).
  const std::optional<TMUniforms>& frameUniforms() const noexcept { return frameU_; }
  const std::shared_ptr<GpuBuffer>& frameInstances() const noexcept { return frameIbuf_; }
  int64_t frameCount() const noexcept { return frameCount_; }
  // The key of a sheet's node or of the hovered node in the last prepared
  // frame (the index of its instance; kTreemapNoKey when not drawn).
  std::optional<float> frameKey(const VizNode& node) const;
  // The glass panes of the last prePass, and the results highlights in
  // glow order.
  const std::vector<TMPane>& panes() const noexcept { return paneList_; }
  const VizNodes& resultsHighlights() const noexcept { return resultsNodes_; }
  const SpotlightFX& spotlight() const noexcept { return *spot_; }
  // Where a node is seen: its own rectangle or its nearest shown ancestor's
  // (below the drill root), in `live` cells when given, else in the open
  // sheets (last first) and the base level; with the node it belongs to.
  std::optional<std::pair<QRectF, VizNodePtr>> resultsRect(const VizNodePtr& node,
                                                           const std::vector<TMCell>* live) const;

  static constexpr float kBaseMorph = 0.85f;
  static constexpr float kGooMorph = 0.975f;
  static constexpr float kDragMorph = 0.3f;
  static constexpr float kClose = 0.3f;
  static constexpr float kGrace = 0.3f;
  static constexpr float kAway = 0.55f;
  static constexpr float kExitWindow = 0.25f;
  static constexpr float kFireRelease = 1.25f;

 private:
  // ---- Frame (TreemapRendererFrame.cpp) --------------------------------------------
  void reconcile(float dt);
  TMSheetPtr mkLevel(const TMCell& cell, int64_t level);
  void closeAll();
  bool openable(const TMCell& cell) const;
  void stepSpotlights(float dt, float time);

  // ---- Deletion and labels -----------------------------------------------------------
  std::optional<TMFxCtx> makeFx(const VizNodePtr& node);
  void releaseFire();
  // Ends the drag (and the tile's exclusion) and hands back what it was.
  std::optional<TMDragCtx> endDrag();
  double mediaNow() const;
  bool settled() const;
  uint64_t labelSignature() const;
  std::vector<VizLabel> buildLabels();

  // ---- GPU (TreemapRendererGpu.cpp) ---------------------------------------------------
  void prepareFrame();
  std::array<float, 4> wipeVec(const TMSheet& sheet) const;
  float scale() const;
  std::vector<TMPane> paneSheets() const;
  // What the glass pass draws into `region` of the scene texture, as far
  // as it can change; empty when the scene must be drawn again whatever
  // the last pass drew (effects, spotlights, glow or a dragged tile).
  std::vector<uint64_t> paneSceneSource(const QRectF& region) const;
  void encodeScene(GpuRenderEncoder& encoder);
  void encodeEffects(GpuRenderEncoder& encoder);
  void encodeResultsGlow(GpuRenderEncoder& encoder, float s, std::array<float, 2> res);
  void encodeGhost(GpuRenderEncoder& encoder);

  // Tuning.
  float revealFrames_ = 12;
  float tmamt_ = 0.74f;
  static constexpr float kDim = 0.86f;
  static constexpr float kTint = 0.35f;
  static constexpr double kInsetPt = 5;
  static constexpr float kRim = 0.55f;
  static constexpr float kLiftDur = 0.14f;
  static constexpr float kRetDur = 0.3f;
  static constexpr float kPoofLife = 1.43f;
  static constexpr float kRevSpeed = 6;
  static constexpr float kFlakeJitter = 0.07f;
  static constexpr float kPoofSpread = 0.16f;
  static constexpr double kStrandedCheck = 1.45;

  // GPU objects.
  std::shared_ptr<GpuDevice> device_;
  std::shared_ptr<GpuShaderLibrary> library_;
  std::shared_ptr<GpuRenderPipeline> pipeTile_, pipeCover_, pipeFlake_, pipeBlit_, pipePane_, pipeSoft_;

  // Tree and base layout.
  std::optional<StageLayout> layout_;
  VizNodePtr root_, drillRoot_;
  std::shared_ptr<VizPaletteContext> palette_;
  std::vector<TMCell> cur_;
  int64_t buildStamp_ = 0;

  // Level transition.
  std::vector<TMUnion> uni_;
  float trans_ = 1;
  bool transOn_ = false;
  bool gooOn_ = false;
  bool gooPending_ = false;
  bool transFast_ = false;
  int64_t settles_ = 0;  // transitions brought to rest
  float time_ = 0;

  // Sheets and hover.
  std::vector<TMSheetPtr> chain_, ghost_;
  uint64_t sheetSerial_ = 0;
  std::optional<QPointF> cursorPt_;
  VizNodePtr hoveredNode_;
  std::weak_ptr<VizNode> ledgerHovered_;
  std::optional<TMCell> latch_;
  float awayT_ = 0;
  float moveT_ = -1000000000.f;
  bool exitPending_ = false;
  std::unordered_set<int64_t> barren_;  // node ids (never reused)

  // Colours.
  std::unordered_map<int64_t, VizColorStyle> styleCache_;  // by node id

  // Deletion and drag.
  std::optional<TMFxCtx> charge_, rev_, fire_, poof_;
  float revK0_ = 0, revT_ = 0, poofT_ = 0;
  VizNodePtr lastFired_;
  std::optional<TMDragCtx> drag_;
  std::optional<TMReturnCtx> ret_;
  VizNodePtr dragExclude_;

  // GPU frame, spotlights and results.
  std::array<std::shared_ptr<GpuBuffer>, 3> instBufs_{};
  std::array<size_t, 3> instCaps_{};
  int ringIdx_ = 0;
  std::unique_ptr<SpotlightFX> spot_;
  VizNodes spotNodes_;
  bool resultsMode_ = false;
  VizNodes resultsNodes_;
  bool liquid_ = true;
  std::shared_ptr<GpuTexture> sceneTex_;
  bool paneReady_ = false;
  std::vector<TMPane> paneList_;
  bool framePrepared_ = false;
  std::optional<TMUniforms> frameU_;
  std::shared_ptr<GpuBuffer> frameIbuf_;
  int64_t frameCount_ = 0;
  std::unordered_map<const VizNode*, float> frameKeys_;  // sheets' and hovered nodes
  // What the frame's instances were written from (TreemapRendererGpu.cpp);
  // while it stays the same the instances are not written again.
  std::vector<uint64_t> instanceSource_;
  // What the glass pass last drew into the scene texture; empty when that
  // picture may not be reused.
  std::vector<uint64_t> paneSource_;

  MediaClock mediaClock_;

  // Burst recovery and the label cache.
  DelayedTask delayedTask_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // expires with the renderer
  std::vector<VizLabel> labelsCache_;
  std::optional<uint64_t> labelsSig_;
  int64_t labelBuilds_ = 0;
};

}  // namespace tw
