// RadialRenderer: the map's radial scene. The drill root is a hub in the
// middle of the plot; its descendants, down to three levels, are orbs on
// concentric rings (RadialLayout.hpp), each joined to its parent by a
// tapered curved link, over a background of stars and dust.
//
// The orb and link geometry is built only when the layout changes; each
// record carries both the previous and the new place of its orb, so the
// 0.65 s transition of a drill, and the hover highlight, run on the GPU
// from the progress P, the eased progress and the hovered ids. Per frame
// the CPU writes small uniforms and the overlay sprites and points, which
// rotate over three buffer slots (one per frame in flight).
//
// Name pills (RadialLabels.cpp): up to twelve base pills for the biggest
// orbs, placed once per build on an 8-point occupancy grid clear of orbs,
// the hub and each other, plus one pill for the hovered orb. They are
// withheld from a new tree until one frame after its transition ended.
//
// Stars and dust come from Mulberry32 streams with fixed seeds (1151 and
// 99), so the sky is the same on every launch. They are drawn left of the
// ledger column only (a scissor), whose glass would otherwise show them.
//
// Hold to delete (RadialDeletion.cpp, RadialBurst.cpp): the held orb and,
// one after the other down the links, its descendants ignite; the fire
// bursts the target, a death front runs down the links and each orb
// explodes into dust; the completion comes once, from a later frame, when
// everything has died. Drag to the Trash (RadialDrag.cpp): the orb comes
// loose with its subtree on springy tendons and pushes the others aside;
// dropped on the Trash and allowed by the deletion gate it flies into the
// drop point (RadialFlights.cpp draws tendons, goo and flights), else it
// springs home. The hub, the results halos and the dim veil are
// RadialOverlays.cpp.
//
// At rest the stage stops drawing (isQuiet): once no transition, effect,
// drag, hub glow or spotlight moves and the pills are out, the sky's
// twinkle, the drifting dust and the pulse along the links hold still
// until something changes; they follow the stage clock, which stands still
// with them, so they go on from where they stopped.
//
// The stage drives it only through VizSceneRenderer, on the main thread,
// with the GL context current. The member definitions are spread over
// files by topic: RadialRendererCore (construction, frame, encoding,
// settings), RadialRendererPicking (hit tests, hover, ledger link) and
// RadialLabels (the name pills).
//
// Construction throws RadialError (a missing shader function, a buffer) or
// what the GPU layer or the spotlight effect throws.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "App/Scenes/Radial/RadialEffects.hpp"
#include "App/Scenes/Radial/RadialLabels.hpp"
#include "App/Scenes/Radial/RadialLayout.hpp"
#include "App/Scenes/Radial/RadialRecords.hpp"
#include "App/Stage/VizSceneRenderer.hpp"

namespace tw {

class GpuBuffer;
class GpuDevice;
class GpuRenderPipeline;
class GpuShaderLibrary;
class SpotlightFX;

namespace radial {

// One overlay quad of the current frame; `kind`, `p0` and `p1` belong to
// the emitter that queued it.
struct Sprite {
  float x = 0, y = 0;    // centre, view points
  float sx = 0, sy = 0;  // half extents
  float kind = 0, p0 = 0, p1 = 0;
  VizRGB col;
  float a = 1;
  bool add = false;  // additive blending
};

// One point particle of the current frame.
struct Pt {
  float x = 0, y = 0, s = 0;
  VizRGB col;
  float a = 1;
};

}  // namespace radial

class RadialRenderer final : public VizSceneRenderer {
 public:
  // `library` null means the device's own. The tier draws nothing different.
  RadialRenderer(std::shared_ptr<GpuDevice> device, std::shared_ptr<GpuShaderLibrary> library, VizGPUTier tier);
  ~RadialRenderer() override;

  RadialRenderer(const RadialRenderer&) = delete;
  RadialRenderer& operator=(const RadialRenderer&) = delete;

  // ---- VizSceneRenderer --------------------------------------------------------
  void setPaletteContext(std::shared_ptr<VizPaletteContext> palette) override;
  void setTree(VizNodePtr root, VizNodePtr drillRoot) override;
  void resize(const StageLayout& layout) override;
  void update(float dt, float time) override;
  bool isQuiet() override;
  void encode(GpuRenderEncoder& encoder, VizStageView* view) override;

  std::optional<VizPick> pick(QPointF at) override;
  void hover(std::optional<QPointF> at) override;
  VizNodePtr hoverNode() override;
  void setLedgerHover(VizNodePtr node) override;
  std::vector<VizLabel> labels() override;

  void delCharge(const VizNodePtr& node, float k) override;
  void delFire(const VizNodePtr& node, std::function<void()> completion) override;
  void dragBegan(const VizNodePtr& node, QPointF at) override;
  void dragMoved(const VizNodePtr& node, QPointF at) override;
  void dragCancelled(const VizNodePtr& node, QPointF at) override;
  void dragCommitted(const VizNodePtr& node, QPointF at) override;

  void setOrbScale(float value) override;
  void setBoomSpeed(float value) override;
  void setShrinkRing(bool on) override;

  void setSpotlights(const VizNodes& nodes) override;
  void tintsDidChange() override;
  void setResultsMode(bool on) override;
  void setResultsHighlights(const VizNodes& nodes) override;

  // ---- The scene's own operations -------------------------------------------------
  // The layout for the current stage and drill root; sets C, rings,
  // hubRing1 and displayedByNode but installs nothing.
  std::vector<radial::Laid> layoutNow();
  // Installs `to` and builds the orb and link buffers that animate from
  // `from`; `node` and `prevRoot` are the new and previous drill roots of a
  // drill, both null otherwise.
  void rebuild(const std::vector<radial::Laid>& from, const std::vector<radial::Laid>& to, const VizNodePtr& node,
               const VizNodePtr& prevRoot);
  // The orb drawn for `node` itself: its own, or the bucket orb it is
  // folded into; null when it has neither.
  const radial::Laid* ownLaid(const VizNodePtr& node) const;
  // The orb that stands for `node` on the map (itself, the bucket holding
  // it or its nearest drawn ancestor); none for the drill root.
  std::optional<radial::Laid> ledgerLaid(const VizNodePtr& node) const;
  // The orb that marks `node`, as the ledger resolves it: ownLaid() with
  // weight 1, else its nearest ancestor's with `ancestorWeight`; none for
  // the drill root or an orb an effect consumes.
  std::optional<std::pair<const radial::Laid*, float>> standingLaid(const VizNodePtr& node,
                                                                    float ancestorWeight) const;
  // The orb a spotlight on `node` lights: standingLaid() with weight 0.4
  // for an ancestor, so an item folded into a bucket lights the bucket.
  std::optional<std::pair<const radial::Laid*, float>> spotLaid(const VizNodePtr& node) const;
  // The opacity of an orb under a deletion effect; none when it is gone.
  std::optional<float> fxVisible(const std::string& key) const;
  std::optional<RadBaseLabels> buildBaseLabels(const QRectF& plot) const;
  // Drops a drag without animation and without restoring the layout.
  void dropDragSim();

  // Deletion effects.
  void flushFx();
  std::optional<radial::FxCtx> makeCtx(const VizNodePtr& node) const;
  void cascadeStart(radial::FxCtx& ctx) const;
  void novaFire(radial::FxCtx& ctx);
  void emitCharge();
  void emitNova(const radial::FxCtx& ctx);
  void igniteGlyphs(float x, float y, float r, float phase, VizRGB col, float ks);
  void emitFront(const radial::FxCtx& ctx, std::array<float, 2> from, std::array<float, 2> to, float k, bool red);

  // Hub and results.
  void emitHub();
  void emitResultsHalos();
  float dimAmount() const;
  // The orb a results highlight marks: standingLaid() with strength 0.55
  // for an ancestor.
  std::optional<std::pair<const radial::Laid*, float>> haloLaid(const VizNodePtr& node) const;

  // Drag.
  void stepDrag(float dt);
  void rebuildDrag();
  void finishDrag();
  void spoolFire(radial::FxCtx& ctx, std::array<float, 2> sink);
  void emitDrag();
  void emitSpool(const radial::FxCtx& ctx);
  std::array<float, 2> dragArc(std::array<float, 2> p0, std::array<float, 2> p1, float t) const;

  // ---- What tests and the effect files read ---------------------------------------
  const std::optional<StageLayout>& stageLayout() const noexcept { return layout_; }
  const std::vector<radial::Laid>& laid() const noexcept { return laid_; }
  const std::unordered_map<std::string, size_t>& laidOf() const noexcept { return laidOf_; }
  const std::unordered_map<std::string, float>& idOf() const noexcept { return idOf_; }
  const std::unordered_map<int64_t, VizNodes>& displayedByNode() const noexcept { return displayedByNode_; }
  std::array<float, 2> centre() const noexcept { return C_; }
  const std::array<float, 4>& rings() const noexcept { return rings_; }
  float hubRing1() const noexcept { return hubRing1_; }
  float progress() const noexcept { return P_; }
  float easedProgress() const noexcept;
  bool popPending() const noexcept { return popPend_; }
  float popTime() const noexcept { return popT_; }
  float timeNow() const noexcept { return timeNow_; }
  int64_t buildStamp() const noexcept { return buildStamp_; }
  const std::optional<std::string>& hoverKey() const noexcept { return hovKey_; }
  bool hubHovered() const noexcept { return hubHover_; }
  float hubGlow() const noexcept { return hubGlow_; }
  float orbScale() const noexcept { return orbScale_; }
  float boomSpeed() const noexcept { return boomSpeed_; }
  int64_t chargeFx() const noexcept { return chargeFx_; }
  bool tintsDirty() const noexcept { return tintsDirty_; }
  int frameIndex() const noexcept { return frameIdx_; }
  const std::shared_ptr<GpuBuffer>& orbBuffer() const noexcept { return orbBuf_; }
  int64_t orbCount() const noexcept { return orbCount_; }
  const std::shared_ptr<GpuBuffer>& linkBuffer() const noexcept { return linkBuf_; }
  int64_t linkVertCount() const noexcept { return linkVertCount_; }
  const std::shared_ptr<GpuBuffer>& starBuffer() const noexcept { return starBuf_; }
  const std::shared_ptr<GpuBuffer>& dustBuffer() const noexcept { return dustBuf_; }
  const std::vector<std::shared_ptr<GpuBuffer>>& spriteBuffers() const noexcept { return spriteBufs_; }
  const std::vector<std::shared_ptr<GpuBuffer>>& pointBuffers() const noexcept { return pointBufs_; }
  const SpotlightFX& spotlight() const noexcept { return *spot_; }
  // The uniforms the next encode() binds.
  RadSceneU sceneUniforms() const;

  // The overlay queues of the frame and the effect slots, for the effect
  // files and their tests.
  std::vector<radial::Sprite>& sprites() noexcept { return sprites_; }
  std::vector<radial::Pt>& points() noexcept { return points_; }
  std::optional<radial::FxCtx>& fx() noexcept { return fx_; }
  std::optional<radial::FxCtx>& charge() noexcept { return charge_; }
  bool chargeHeld() const noexcept { return chargeHeld_; }
  const std::unique_ptr<radial::DragCtx>& drag() const noexcept { return drag_; }
  const std::set<std::string>& dragKeys() const noexcept { return dragKeys_; }
  const std::unordered_map<std::string, std::array<float, 4>>& dragPush() const noexcept { return dragPush_; }
  const VizNodes& resultsNodes() const noexcept { return resultsNodes_; }
  std::unordered_map<std::string, float>& fxDie() noexcept { return fxDie_; }
  // The queued overlays into the slot's buffers, one draw per run of equal
  // blending; then the slot advances (also when nothing was queued).
  void flushOverlays(GpuRenderEncoder& encoder, const RadFrameU& frameUni);

 private:
  void emitOverlays();
  std::optional<std::string> highlightedKey() const;
  VizColorStyle orbStyle(const VizNode& node) const;
  bool hubHit(float x, float y) const;
  // Index in laid_ of the nearest orb hit by (x, y); entries without a node
  // count only when `withoutNode`.
  std::optional<size_t> orbHit(float x, float y, bool withoutNode) const;
  void stepEffects(float d);
  // Where the hub's glow is heading: lit while the pointer is on the hub
  // of a level that has one above it.
  float hubGlowTarget() const;
  void stepSpotlights(float d);

  // GPU objects.
  std::shared_ptr<GpuDevice> device_;
  std::shared_ptr<GpuShaderLibrary> library_;
  std::shared_ptr<GpuRenderPipeline> pipeOrb_, pipeLink_, pipeStar_, pipeDust_, pipeSpriteAdd_, pipeSpriteAlpha_,
      pipePoint_;
  std::shared_ptr<GpuBuffer> orbBuf_, linkBuf_, starBuf_, dustBuf_;
  int64_t orbCount_ = 0, linkVertCount_ = 0;
  std::vector<std::shared_ptr<GpuBuffer>> spriteBufs_, pointBufs_;
  int frameIdx_ = 0;

  // Frame geometry and tree.
  std::optional<StageLayout> layout_;
  std::array<float, 2> C_{0, 0};
  std::array<float, 4> rings_{0, 0, 0, 0};
  float hubRing1_ = 0;
  VizNodePtr root_, drillRoot_;
  std::shared_ptr<VizPaletteContext> palette_;
  VizVirtualBucketCache buckets_;

  // Layout results.
  std::vector<radial::Laid> laid_;
  std::unordered_map<std::string, size_t> laidOf_;
  std::unordered_map<int64_t, size_t> laidNodeOf_;  // node id; ids are never reused
  std::unordered_map<int64_t, VizNodes> displayedByNode_;
  std::unordered_map<std::string, float> idOf_;
  int64_t buildStamp_ = 0;

  // Transition and timing.
  float P_ = 1;
  bool popPend_ = true;
  float popT_ = 1e9f;
  float timeNow_ = 0;

  // Hover and hub.
  std::optional<std::string> hovKey_;
  std::weak_ptr<VizNode> ledgerHovered_;
  bool hubHover_ = false;
  float hubGlow_ = 0;

  // Settings.
  float orbScale_ = 1;
  float boomSpeed_ = 1;
  int64_t chargeFx_ = 15;

  // Deletion effects.
  std::optional<radial::FxCtx> charge_;
  bool chargeHeld_ = true;
  std::optional<radial::FxCtx> fx_;
  std::unordered_map<std::string, float> fxDie_;

  float coolT0_ = 0, coolK0_ = 0;

  // Drag.
  std::unique_ptr<radial::DragCtx> drag_;
  std::vector<radial::Laid> dragBase_;
  std::unordered_map<std::string, std::array<float, 4>> dragPush_;  // offset x, y, velocity x, y
  std::set<std::string> dragKeys_;
  std::optional<std::vector<VizLabel>> dragFrozenPills_;

  // Overlays of the current frame.
  std::vector<radial::Sprite> sprites_;
  std::vector<radial::Pt> points_;

  // Spotlights and results.
  std::unique_ptr<SpotlightFX> spot_;
  VizNodes spotNodes_;
  bool resultsMode_ = false;
  VizNodes resultsNodes_;
  bool tintsDirty_ = false;

  // Label caches.
  std::optional<RadBaseLabels> baseCache_;
  RadLabelStamp baseStamp_;
  std::vector<VizLabel> overlayCache_;
  RadLabelStamp overlayStamp_;
};

// The pill id of an orb: a hash of its node's identity (of its key when it
// has none) and role 0, stable for as long as the process runs.
int64_t radLabelId(const radial::Laid& orb);

}  // namespace tw
