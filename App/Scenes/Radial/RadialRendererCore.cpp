// Construction, the frame step, encoding, tree and layout changes, and the
// scene's settings.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "App/GPU/GpuCommandBuffer.hpp"
#include "App/GPU/GpuDevice.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/Scenes/Mulberry32.hpp"
#include "App/Scenes/Radial/RadialRenderer.hpp"
#include "App/Scenes/SceneNodeStyle.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"

namespace tw {

using radial::Laid;

namespace {

// update() advances by at most 0.05 s a frame, so a transition takes about 13 frames or more,
// however slow they are.
constexpr float kTransitionSeconds = 0.65f;
// Matches the defaults of the hover ids in RadSceneU. Orb ids are indices from zero up, so this
// value equals none of them.
constexpr float kNoId = -100000;
// A spotlight on an ancestor standing in for a node is weaker than one on
// the node's own orb.
constexpr float kAncestorSpotlight = 0.4f;

// The sky depends on the order and number of the draws from the stream: adding, removing or moving
// one next() changes the stars after it too.
std::vector<RadStar> makeStars() {
  Mulberry32 rng(1151);
  std::vector<RadStar> stars(kRadStarCount);
  for (int i = 0; i < kRadStarCount; ++i) {
    RadStar& s = stars[size_t(i)];
    s.x = rng.next();
    s.y = rng.next();
    s.size = 0.7f + 1.1f * rng.next();
    s.phase = 6.2832f * rng.next();
    const float d5 = rng.next();
    // Both branches draw exactly one number, unlike the flare below, which draws a second one only
    // when d8 is under 0.15.
    s.a = d5 < 0.3f ? 0.45f + 0.4f * rng.next() : 0.06f * rng.next();
    s.b = 0.07f + 0.1f * rng.next();
    s.one = 1;
    const float d8 = rng.next();
    s.c = d8 < 0.15f ? 0.4f + 0.4f * rng.next() : 0.06f;
    // These overwrite values already drawn above, so the first six stars use up two extra numbers
    // each; their size becomes 1.5 to 2 instead of 0.7 to 1.8.
    if (i < 6) {  // a few bright ones
      s.size = 1.5f + 0.5f * rng.next();
      s.b = 0.26f + 0.08f * rng.next();
      s.a = 0.35f;
    }
  }
  return stars;
}

std::vector<RadDust> makeDust() {
  Mulberry32 rng(99);
  std::vector<RadDust> dust(kRadDustCount);
  for (RadDust& d : dust)
    for (float& v : d.v) v = rng.next();
  return dust;
}

}  // namespace

RadialRenderer::RadialRenderer(std::shared_ptr<GpuDevice> device, std::shared_ptr<GpuShaderLibrary> library,
                               VizGPUTier /*tier*/)
    : device_(std::move(device)), library_(std::move(library)) {
  // A reference into library_ or the device; both are held as members, so it stays valid for the
  // pipelines and the spotlight effect built below.
  const GpuShaderLibrary& lib = library_ ? *library_ : device_->library();
  const auto pipe = [&](const char* vs, const char* fs, bool additive, const char* label) {
    // Checked before the pipeline is made, so that a missing function is reported by name as a
    // RadialError.
    if (!lib.has(vs) || !lib.has(fs)) throw RadialError::pipeline(std::string(vs) + "/" + fs);
    GpuRenderPipelineDescriptor d;
    d.vertexFunction = vs;
    d.fragmentFunction = fs;
    d.library = &lib;
    d.blendingEnabled = true;
    d.sourceRGBBlendFactor = d.sourceAlphaBlendFactor = GpuBlendFactor::sourceAlpha;
    // Additive pipelines keep what is behind and add light to it; the others cover it in
    // proportion to alpha.
    d.destinationRGBBlendFactor = d.destinationAlphaBlendFactor =
        additive ? GpuBlendFactor::one : GpuBlendFactor::oneMinusSourceAlpha;
    d.label = label;
    return device_->makeRenderPipeline(d);
  };
  pipeOrb_ = pipe("radial_orb_vs", "radial_orb_fs", false, "radial orbs");
  pipeLink_ = pipe("radial_link_vs", "radial_link_fs", false, "radial links");
  pipeStar_ = pipe("radial_star_vs", "radial_star_fs", true, "radial stars");
  pipeDust_ = pipe("radial_dust_vs", "radial_dust_fs", true, "radial dust");
  // Same shaders, two blend modes: flushOverlays() switches between them by the `add` flag of each
  // sprite.
  pipeSpriteAdd_ = pipe("radial_sprite_vs", "radial_sprite_fs", true, "radial sprites (add)");
  pipeSpriteAlpha_ = pipe("radial_sprite_vs", "radial_sprite_fs", false, "radial sprites (alpha)");
  pipePoint_ = pipe("radial_point_vs", "radial_point_fs", true, "radial points");

  const std::vector<RadStar> stars = makeStars();
  starBuf_ = device_->makeBuffer(stars.data(), stars.size() * sizeof(RadStar));
  if (!starBuf_) throw RadialError::buffer();
  const std::vector<RadDust> dust = makeDust();
  dustBuf_ = device_->makeBuffer(dust.data(), dust.size() * sizeof(RadDust));
  if (!dustBuf_) throw RadialError::buffer();
  // One buffer of each kind per slot. The count must agree with the modulo in flushOverlays(),
  // which indexes both vectors with frameIdx_.
  for (int i = 0; i < 3; ++i) {
    auto sprites = device_->makeBuffer(kRadSpriteBufferBytes);
    if (!sprites) throw RadialError::buffer();
    spriteBufs_.push_back(std::move(sprites));
    auto points = device_->makeBuffer(kRadPointBufferBytes);
    if (!points) throw RadialError::buffer();
    pointBufs_.push_back(std::move(points));
  }
  SpotlightFX::Options spotOptions;
  spotOptions.reduceMotion = [] { return ReduceMotion::current(); };
  spot_ = std::make_unique<SpotlightFX>(*device_, lib, std::move(spotOptions));
}

RadialRenderer::~RadialRenderer() = default;

// ---- Tree and layout --------------------------------------------------------------

void RadialRenderer::setPaletteContext(std::shared_ptr<VizPaletteContext> palette) { palette_ = std::move(palette); }

// Installs the tree and either animates from the old layout or, when there was none, shows the new
// one at once. Without a stage layout only the roots are stored; the first resize() then builds
// the geometry.
void RadialRenderer::setTree(VizNodePtr root, VizNodePtr drillRoot) {
  // Comes first because rebuild() passes dragKeys_ to the geometry, and the keys of an old drag
  // must not affect the new build.
  dropDragSim();
  // Cached buckets belong to one tree; a mere change of drill root keeps them.
  if (root != root_) buckets_ = VizVirtualBucketCache();
  const VizNodePtr prevRoot = drillRoot_;
  root_ = std::move(root);
  drillRoot_ = std::move(drillRoot);
  if (drillRoot_ && drillRoot_->isVirtual) drillRoot_->refreshVirtualAttached();
  if (!layout_) return;
  const std::vector<Laid> prev = laid_;
  const std::vector<Laid> next = layoutNow();
  if (prevRoot && !prev.empty()) {
    // With an unchanged drill root the orbs still move from their old to their new places, but
    // rebuild() gets no roots, as this is no drill.
    const bool drilled = prevRoot != drillRoot_;
    rebuild(prev, next, drilled ? drillRoot_ : nullptr, drilled ? prevRoot : nullptr);
    // Restarts the transition; the records hold both ends, so update() only has to raise P_.
    P_ = 0;
  } else {
    rebuild(next, next, nullptr, nullptr);
    P_ = 1;
  }
  // Holds the name pills back until update() has seen the transition end and set popT_ to a real
  // time.
  popPend_ = true;
  popT_ = 1e9f;
}

// A resize is not animated: it ends a running transition and rebuilds with both ends the same.
// Pills are held back again only for the first layout.
void RadialRenderer::resize(const StageLayout& layout) {
  dropDragSim();
  const bool first = !layout_;
  layout_ = layout;
  if (drillRoot_) {
    P_ = 1;
    const std::vector<Laid> next = layoutNow();
    rebuild(next, next, nullptr, nullptr);
  }
  if (first) {
    popPend_ = true;
    popT_ = 1e9f;
  }
}

VizColorStyle RadialRenderer::orbStyle(const VizNode& node) const {
  return sceneNodeStyle(node, palette_.get(), resultsMode_);
}

// Overwrites the centre, rings and displayed nodes but leaves laid_ alone, so setTree() can still
// read the old orbs. Callers must pass the result to rebuild() to bring both back into step.
std::vector<Laid> RadialRenderer::layoutNow() {
  RadLayoutInputs in;
  in.stage = layout_ ? &*layout_ : nullptr;
  in.drillRoot = drillRoot_;
  in.orbScale = orbScale_;
  in.buckets = &buckets_;
  in.style = [this](const VizNode& n) { return orbStyle(n); };
  RadLayout out = radialLayout(in);
  // Without a stage or drill root the rings are zeroed, which also keeps emitHub() from drawing;
  // the centre keeps its last value.
  if (!in.stage || !drillRoot_) {
    rings_ = {0, 0, 0, 0};
    hubRing1_ = 0;
    displayedByNode_.clear();
    return {};
  }
  C_ = {out.cx, out.cy};
  rings_ = out.rings;
  hubRing1_ = out.hubRing1;
  displayedByNode_ = std::move(out.displayedByNode);
  return std::move(out.laid);
}

// Replaces laid_ and everything indexed by it. Pointers from ownLaid(), standingLaid() or
// haloLaid() point into laid_ and must not be kept across this call.
void RadialRenderer::rebuild(const std::vector<Laid>& from, const std::vector<Laid>& to, const VizNodePtr& node,
                             const VizNodePtr& prevRoot) {
  std::vector<Laid> previous = from;  // `from` or `to` may be laid_ itself
  laid_ = to;
  laidOf_.clear();
  laidNodeOf_.clear();
  for (size_t i = 0; i < laid_.size(); ++i) {
    laidOf_[laid_[i].key] = i;
    // Orbs without a node can be found by key only.
    if (laid_[i].node) laidNodeOf_[laid_[i].node->id] = i;
  }
  // Advances on each build, even if the layout came out the same, so anything stamped with an
  // earlier value can be told to be out of date.
  ++buildStamp_;

  RadGeometryInputs in;
  in.from = &previous;
  in.to = &laid_;
  in.node = node;
  in.prevRoot = prevRoot;
  in.cx = C_[0];
  in.cy = C_[1];
  in.rootBytes = drillRoot_ ? drillRoot_->bytes : 1;
  in.fxDie = &fxDie_;
  in.dragKeys = &dragKeys_;
  RadGeometry g = radialGeometry(in);
  idOf_ = std::move(g.idOf);
  orbCount_ = int64_t(g.orbs.size());
  // An empty build leaves a null buffer and a zero count, and encode() tests both before drawing.
  // The same holds for the links.
  orbBuf_ = g.orbs.empty() ? nullptr : device_->makeBuffer(g.orbs.data(), g.orbs.size() * sizeof(RadOrb));
  linkVertCount_ = int64_t(g.links.size());
  linkBuf_ = g.links.empty() ? nullptr : device_->makeBuffer(g.links.data(), g.links.size() * sizeof(RadLinkVert));
}

void RadialRenderer::dropDragSim() {
  drag_.reset();
  dragBase_.clear();
  dragKeys_.clear();
  dragPush_.clear();
  dragFrozenPills_.reset();
}

// ---- Frame ---------------------------------------------------------------------------

void RadialRenderer::update(float dt, float time) {
  timeNow_ = time;
  // Limits the step, not the clock: after a one second stall the animations move on by 0.05 s
  // while timeNow_ takes the full time. A negative dt counts as zero.
  const float d = std::clamp(dt, 0.f, 0.05f);
  if (P_ < 1) P_ = std::min(1.f, P_ + d / kTransitionSeconds);
  if (P_ >= 1) {
    // Runs once per transition. isQuiet() asks for a time strictly after popT_, so at least one
    // more frame follows this one.
    if (popPend_) {
      popPend_ = false;
      popT_ = time;
    }
    // Recolouring rebuilds with both ends equal, which would cut short a transition and disturb a
    // drag or a running deletion, so it waits for them. However many tint changes came in
    // meanwhile, one rebuild covers them.
    if (tintsDirty_ && !drag_ && !fx_) {
      tintsDirty_ = false;
      const std::vector<Laid> next = layoutNow();
      rebuild(next, next, nullptr, nullptr);
    }
  }
  const float glow = hubGlowTarget();
  // Closes a share of the remaining gap each frame: 15% at 60 frames a second, 45% at the largest
  // step, so it cannot overshoot. It would only creep towards the target, hence the snap below.
  hubGlow_ += (glow - hubGlow_) * std::clamp(9 * d, 0.f, 1.f);
  // Close enough to be seen as there: there, so that a scene at rest
  // holds exactly the look it settled on.
  if (std::abs(glow - hubGlow_) < 0.003f) hubGlow_ = glow;
  // Before the drag, because a completion called in here may install a tree and thereby drop the
  // drag; drag_ is tested only afterwards.
  stepEffects(d);
  if (drag_) {
    stepDrag(d);
    // Tested again because the step itself can end the drag.
    if (drag_) rebuildDrag();
  }
  // Targets are set before the effect steps, so that it works with this frame's orbs.
  stepSpotlights(d);
  spot_->step(d, timeNow_);
}

// Must name whatever still moves, since the stage stops drawing on true; a new animation needs its
// own test here.
bool RadialRenderer::isQuiet() {
  // A transition, or pills waiting for the frame after it.
  if (P_ < 1 || popPend_ || !(timeNow_ > popT_) || tintsDirty_) return false;
  // dragPush_ is tested apart from drag_, as offsets left in it also keep the scene awake.
  if (fx_ || charge_ || drag_ || !dragPush_.empty()) return false;
  // The exact comparison of floats works because update() snaps the glow to its target once within
  // 0.003.
  if (hubGlow_ != hubGlowTarget()) return false;
  if (!spotNodes_.empty()) return false;
  return spot_->isStill();
}

float RadialRenderer::hubGlowTarget() const { return hubHover_ && drillRoot_ && drillRoot_->parent() ? 1.f : 0.f; }

// An effect has two moments: at tRel the completion is called while the effect runs on, and at
// tEnd the effect is removed.
void RadialRenderer::stepEffects(float d) {
  if (fx_) {
    fx_->T += d;
    if (!fx_->rel && fx_->T >= fx_->tRel) {
      // Set before the call, so the completion cannot be released a second time.
      fx_->rel = true;
      // Taken out first: the completion may install a new tree.
      std::function<void()> done = std::move(fx_->completion);
      fx_->completion = nullptr;
      if (done) done();
    }
    // fx_ is tested again because the completion may have cleared it. If one step passes both tRel
    // and tEnd, the callback has already been moved out and is not called twice.
    if (fx_ && fx_->T >= fx_->tEnd) {
      // Moved out before reset() destroys it, and called last, so the caller finds no effect in
      // the way.
      std::function<void()> done = std::move(fx_->completion);
      fx_.reset();
      // Must go together with fx_: fxVisible() treats an entry without a running effect as an orb
      // that is gone.
      fxDie_.clear();
      if (done) done();
    }
  } else if (charge_ && chargeHeld_) {
    // A charge that is no longer held stops ageing here.
    charge_->T += d;
  }
}

// The node must not be null. Nodes with an orb are found by id; for the others each bucket's
// members are searched, which costs time proportional to all bucketed nodes.
const Laid* RadialRenderer::ownLaid(const VizNodePtr& node) const {
  if (const auto it = laidNodeOf_.find(node->id); it != laidNodeOf_.end()) return &laid_[it->second];
  for (const Laid& l : laid_) {
    if (!l.node || !l.node->isVirtual) continue;
    const VizNodes& members = l.node->children();
    if (std::find(members.begin(), members.end(), node) != members.end()) return &l;
  }
  return nullptr;
}

std::optional<std::pair<const Laid*, float>> RadialRenderer::standingLaid(const VizNodePtr& node,
                                                                          float ancestorWeight) const {
  if (!node || node == drillRoot_) return std::nullopt;
  std::optional<std::pair<const Laid*, float>> found;
  if (const Laid* own = ownLaid(node)) {
    found = {own, 1.f};
  } else {
    // Climbs to the first ancestor that has an orb or sits in a bucket, and stops below the drill
    // root, which is drawn as the hub. A node outside the drill root's subtree can thus climb to
    // the top and find nothing.
    for (VizNodePtr n = node->parent(); n && n != drillRoot_; n = n->parent()) {
      if (const Laid* a = ownLaid(n)) {
        found = {a, ancestorWeight};
        break;
      }
    }
  }
  // An orb with a death time is refused at once, even while fxVisible() still shows it fading.
  if (found && fxDie_.count(found->first->key)) return std::nullopt;
  return found;
}

std::optional<std::pair<const Laid*, float>> RadialRenderer::spotLaid(const VizNodePtr& node) const {
  return standingLaid(node, kAncestorSpotlight);
}

void RadialRenderer::stepSpotlights(float /*d*/) {
  const float dpr = layout_ ? float(layout_->scale) : 2.f;
  // laid_ already holds the final places during a transition, so lights set now would run ahead of
  // the moving orbs.
  if (P_ < 1) {
    spot_->clearTargets();
    return;
  }
  std::vector<SpotlightFX::Target> targets;
  std::vector<int64_t> ids;
  for (const VizNodePtr& node : spotNodes_) {
    // Counts lights, not nodes: those without an orb or sharing one already lit take no place.
    if (targets.size() >= size_t(SpotlightFX::kMaxLights)) break;
    const auto hit = spotLaid(node);
    if (!hit) continue;
    const Laid& orb = *hit->first;
    // The orb's own node gives the id, so two nodes folded into the same bucket yield one light
    // instead of two on top of each other.
    const int64_t id = orb.node ? orb.node->id : node->id;
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(id);
    // In pixels, whereas the layout is in points. An orb with dotR 20 at scale 2 gets 20 * 0.6 * 2
    // - 1 = 23, and tiny orbs get at least 3.
    targets.push_back({SpotShape::circle(orb.x * dpr, orb.y * dpr, std::max(3.f, orb.dotR * 0.6f * dpr - 1)), id});
  }
  spot_->setTargets(targets, dpr);
}

std::optional<float> RadialRenderer::fxVisible(const std::string& key) const {
  const auto it = fxDie_.find(key);
  if (it == fxDie_.end()) return 1.f;
  if (!fx_) return std::nullopt;
  // An orb fades over 0.15 s from its death time, divided by the effect's speed: with bs 1 and a
  // death at 1.0 it is at 0.5 when T is 1.075; with bs 2 it would be gone by then.
  const float x = (fx_->T - it->second) * fx_->bs / 0.15f;
  if (x <= 0) return 1.f;
  if (x >= 1) return std::nullopt;
  return 1 - x;
}

// Two smoothsteps in a row, the first cut off at 0.6, so the orbs arrive well before P_ reaches 1:
// at 0.5 the result is about 0.93, and from about 0.57 on it is 1.
float RadialRenderer::easedProgress() const noexcept {
  const float k = std::clamp(P_, 0.f, 1.f);
  const float s1 = k * k * (3 - 2 * k);
  const float s2 = std::min(1.f, s1 / 0.6f);
  return s2 * s2 * (3 - 2 * s2);
}

std::optional<std::string> RadialRenderer::highlightedKey() const {
  // The ledger's hover goes before the pointer's on the map.
  if (const auto ledger = ledgerLaid(ledgerHovered_.lock())) return ledger->key;
  return hovKey_;
}

RadSceneU RadialRenderer::sceneUniforms() const {
  RadSceneU u;
  if (layout_) {
    u.viewW = float(layout_->viewSize.width());
    u.viewH = float(layout_->viewSize.height());
  }
  u.cx = C_[0];
  u.cy = C_[1];
  u.P = P_;
  u.eased = easedProgress();
  u.outer = std::max(1.f, rings_[3]);
  u.time = timeNow_;
  // A key without an id in this build gives kNoId, so nothing lights up.
  const auto idOfKey = [&](const std::string& key) {
    const auto it = idOf_.find(key);
    return it == idOf_.end() ? kNoId : it->second;
  };
  // Ends the chain at the hub: an orb on the third ring has a parent and a grandparent to
  // highlight, one on the first ring has neither.
  const auto parentKeyOf = [&](const std::string& key) -> std::optional<std::string> {
    const auto it = laidOf_.find(key);
    if (it == laidOf_.end() || laid_[it->second].parentKey == kRadRootKey) return std::nullopt;
    return laid_[it->second].parentKey;
  };
  if (const auto key = highlightedKey()) {
    u.hovId = idOfKey(*key);
    if (const auto parent = parentKeyOf(*key)) {
      u.hovParentId = idOfKey(*parent);
      if (const auto grand = parentKeyOf(*parent)) u.hovGrandId = idOfKey(*grand);
    }
  }
  return u;
}

// The order of the draws is the stacking order: stars, links, orbs, dust, spotlights, then
// overlays. Nothing here sorts by depth, so moving a block changes what covers what.
void RadialRenderer::encode(GpuRenderEncoder& enc, VizStageView* /*view*/) {
  if (!layout_) return;
  const RadSceneU scene = sceneUniforms();
  RadStarU starU;
  starU.viewW = scene.viewW;
  starU.viewH = scene.viewH;
  starU.time = timeNow_;
  RadFrameU frameU;
  frameU.viewW = scene.viewW;
  frameU.viewH = scene.viewH;
  frameU.time = timeNow_;
  // The sky is the map's own: none of it under the ledger column, whose
  // glass would let it shine through.
  GpuScissorRect whole;
  // Rounded up so that a fractional last pixel is not cut off.
  whole.width = int(std::ceil(layout_->drawableSize.width()));
  whole.height = int(std::ceil(layout_->drawableSize.height()));
  GpuScissorRect sky = whole;
  const double pixelsPerPoint = layout_->drawableSize.width() / std::max(1.0, layout_->viewSize.width());
  // Turns points into pixels: a view 1000 wide with a 300 ledger on a 2000 pixel drawable leaves
  // 1400 for the sky. The clamp covers a ledger wider than the view.
  sky.width = std::clamp(int(std::lround((layout_->viewSize.width() - layout_->ledgerWidth) * pixelsPerPoint)), 0,
                         whole.width);

  enc.setScissorRect(sky);
  enc.setRenderPipeline(pipeStar_);
  enc.setVertexBuffer(starBuf_, 0, 0);
  enc.setVertexBytes(&starU, sizeof starU, 1);
  enc.drawPrimitives(GpuPrimitiveType::triangle, 0, kRadQuadVertices, kRadStarCount);
  // Links and orbs use the full width, so the scissor has to be widened again here and after the
  // dust.
  enc.setScissorRect(whole);
  if (linkBuf_ && linkVertCount_ > 0) {
    enc.setRenderPipeline(pipeLink_);
    enc.setVertexBuffer(linkBuf_, 0, 0);
    enc.setVertexBytes(&scene, sizeof scene, 1);
    enc.setFragmentBytes(&scene, sizeof scene, 0);
    enc.drawPrimitives(GpuPrimitiveType::triangle, 0, int(linkVertCount_));
  }
  if (orbBuf_ && orbCount_ > 0) {
    enc.setRenderPipeline(pipeOrb_);
    enc.setVertexBuffer(orbBuf_, 0, 0);
    enc.setVertexBytes(&scene, sizeof scene, 1);
    enc.drawPrimitives(GpuPrimitiveType::triangle, 0, kRadQuadVertices, int(orbCount_));
  }
  enc.setScissorRect(sky);
  enc.setRenderPipeline(pipeDust_);
  enc.setVertexBuffer(dustBuf_, 0, 0);
  enc.setVertexBytes(&frameU, sizeof frameU, 1);
  enc.drawPrimitives(GpuPrimitiveType::triangle, 0, kRadQuadVertices, kRadDustCount);
  enc.setScissorRect(whole);
  spot_->encode(enc, SpotPoint{float(layout_->drawableSize.width()), float(layout_->drawableSize.height())});

  // The queues last for one frame and are filled between here and the flush; whatever was pushed
  // earlier is dropped.
  sprites_.clear();
  points_.clear();
  emitOverlays();
  flushOverlays(enc, frameU);
}

// Sprites are drawn in the order queued, so the veil darkens the hub, while sprites of charges,
// deletions and drags stay bright above it. The halos are points, which flushOverlays() draws
// after all sprites, so the veil does not cover them either.
void RadialRenderer::emitOverlays() {
  emitHub();
  emitResultsHalos();
  const float dim = dimAmount();
  if (dim > 0.004f && sprites_.size() < size_t(kRadMaxSprites) && layout_) {
    const float w = float(layout_->viewSize.width()), h = float(layout_->viewSize.height());
    // Half extents reach 2 points past each edge of the view. Even at full dim the alpha stays at
    // 0.62, so the scene remains visible.
    sprites_.push_back({w / 2, h / 2, w / 2 + 2, h / 2 + 2, 7, 0, 0, VizRGB{0.01f, 0.011f, 0.02f}, 0.62f * dim, false});
  }
  emitCharge();
  if (fx_) {
    if (fx_->spool)
      emitSpool(*fx_);
    else
      emitNova(*fx_);
  }
  emitDrag();
}

void RadialRenderer::flushOverlays(GpuRenderEncoder& enc, const RadFrameU& frameUni) {
  const auto slot = size_t(frameIdx_);
  // Cuts off what emitters queued beyond the buffer's capacity; the last ones queued are lost.
  const size_t n = std::min(sprites_.size(), size_t(kRadMaxSprites));
  if (n > 0) {
    std::vector<RadSpriteRec> recs(n);
    for (size_t i = 0; i < n; ++i) {
      const radial::Sprite& s = sprites_[i];
      RadSpriteRec& r = recs[i];
      r.x = s.x;
      r.y = s.y;
      r.sx = s.sx;
      r.sy = s.sy;
      r.kind = s.kind;
      r.p0 = s.p0;
      r.p1 = s.p1;
      r.r = s.col.r;
      r.g = s.col.g;
      r.b = s.col.b;
      r.a = s.a;
    }
    spriteBufs_[slot]->write(0, recs.data(), n * sizeof(RadSpriteRec));
    enc.setVertexBuffer(spriteBufs_[slot], 0, 0);
    enc.setVertexBytes(&frameUni, sizeof frameUni, 1);
    enc.setFragmentBytes(&frameUni, sizeof frameUni, 0);
    // Queue order is drawing order: one instanced draw per run of equal
    // blending.
    for (size_t start = 0; start < n;) {
      size_t end = start + 1;
      while (end < n && sprites_[end].add == sprites_[start].add) ++end;
      enc.setRenderPipeline(sprites_[start].add ? pipeSpriteAdd_ : pipeSpriteAlpha_);
      enc.drawPrimitives(GpuPrimitiveType::triangle, 0, kRadQuadVertices, int(end - start), int(start));
      start = end;
    }
  }
  const size_t m = std::min(points_.size(), size_t(kRadMaxPoints));
  if (m > 0) {
    // Written straight into the slot's storage without a copy in between; the limit on m above
    // keeps the loop inside the buffer.
    RadPointRec* out = static_cast<RadPointRec*>(pointBufs_[slot]->modifyRange(0, m * sizeof(RadPointRec)));
    for (size_t i = 0; i < m; ++i) {
      const radial::Pt& p = points_[i];
      out[i] = RadPointRec{p.x, p.y, p.s, p.col.r, p.col.g, p.col.b, p.a};
    }
    enc.setRenderPipeline(pipePoint_);
    enc.setVertexBuffer(pointBufs_[slot], 0, 0);
    enc.setVertexBytes(&frameUni, sizeof frameUni, 1);
    enc.drawPrimitives(GpuPrimitiveType::triangle, 0, kRadQuadVertices, int(m));
  }
  // Advances on empty frames too, so a slot comes round again only after the two others have had
  // their turn.
  frameIdx_ = (frameIdx_ + 1) % 3;
}

// ---- Settings ------------------------------------------------------------------------

void RadialRenderer::setOrbScale(float value) {
  const float v = std::clamp(value, 1.f, 2.5f);
  if (v == orbScale_) return;
  orbScale_ = v;
  // While a charge, deletion or drag is under way only the value is stored; the next layout picks
  // it up.
  if (!layout_ || !drillRoot_ || charge_ || fx_ || drag_) return;
  P_ = 1;
  const std::vector<Laid> next = layoutNow();
  rebuild(next, next, nullptr, nullptr);
}

void RadialRenderer::setBoomSpeed(float value) { boomSpeed_ = std::clamp(value, 0.25f, 3.f); }

// Changes bit 0 alone and leaves the other effect bits, such as the one dimAmount() tests for the
// veil.
void RadialRenderer::setShrinkRing(bool on) { chargeFx_ = on ? (chargeFx_ | 1) : (chargeFx_ & ~int64_t(1)); }

// Resolved to orbs afresh each frame in stepSpotlights(), so the nodes need no orb at the time of
// the call.
void RadialRenderer::setSpotlights(const VizNodes& nodes) { spotNodes_ = nodes; }

// Only marks the colours as stale, which makes repeated calls cheap; update() does the rebuild
// when nothing is moving.
void RadialRenderer::tintsDidChange() { tintsDirty_ = true; }

void RadialRenderer::setResultsMode(bool on) {
  if (on == resultsMode_) return;
  resultsMode_ = on;
  // orbStyle() depends on the mode and its colours are baked into the orb records, so they have to
  // be built again.
  tintsDirty_ = true;
}

}  // namespace tw
