// The frame's records and draws: every rectangle of the frame (open and
// closing sheets, deepest first, then the base level) as one instanced draw
// from a ring of three instance buffers, then the deletion effects, the
// spotlights, the results glow and the drag ghost; with the glass on, the
// same scene off screen first and a pane over each visible sheet that
// samples it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "App/GPU/GpuCommandBuffer.hpp"
#include "App/GPU/GpuDevice.hpp"
#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "App/Scenes/Treemap/TreemapEasing.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"
#include "App/Stage/Services/VizDebug.hpp"

namespace tw {
namespace {

void put(float* lane, const QRectF& r, float s) {
  lane[0] = float(r.x()) * s;
  lane[1] = float(r.y()) * s;
  lane[2] = float(r.width()) * s;
  lane[3] = float(r.height()) * s;
}

void put(float* lane, const VizRGB& c, float w) {
  lane[0] = c.r;
  lane[1] = c.g;
  lane[2] = c.b;
  lane[3] = w;
}

void put4(float* lane, float x, float y, float z, float w) {
  lane[0] = x;
  lane[1] = y;
  lane[2] = z;
  lane[3] = w;
}

void putAccent(float* lane, const std::optional<VizRGB>& c) {
  if (c)
    put(lane, *c, 1);
  else
    std::fill(lane, lane + 4, 0.f);
}

using treemap::smooth01;

// One instance with the same rectangle, fill and style at both ends.
TMTileInstance restingInstance(const QRectF& rect, float s, const VizRGB& fill, const VizColorStyle& style, float key,
                               float depth) {
  TMTileInstance i;
  put(i.fR, rect, s);
  put(i.tR, rect, s);
  put(i.fFillId, fill, key);
  put(i.tFillPad, fill, 0);
  putAccent(i.fAncestry, style.ancestryAccent);
  putAccent(i.tAncestry, style.ancestryAccent);
  putAccent(i.fContent, style.contentAccent);
  putAccent(i.tContent, style.contentAccent);
  put4(i.misc, 1, 1, depth, 0);
  return i;
}

void drawQuads(GpuRenderEncoder& encoder, int instances = 1) {
  encoder.drawPrimitives(GpuPrimitiveType::triangle, 0, kTreemapQuadVertices, instances);
}

template <class Bytes>
void bindBoth(GpuRenderEncoder& encoder, const Bytes& bytes) {
  encoder.setVertexBytes(&bytes, sizeof(Bytes), 0);
  encoder.setFragmentBytes(&bytes, sizeof(Bytes), 0);
}

}  // namespace

float TreemapRenderer::scale() const { return layout_ ? float(layout_->scale) : 2.f; }

std::optional<float> TreemapRenderer::frameKey(const VizNode& node) const {
  if (auto found = frameKeys_.find(&node); found != frameKeys_.end()) return found->second;
  return std::nullopt;
}

std::array<float, 4> TreemapRenderer::wipeVec(const TMSheet& sheet) const {
  if (!(sheet.tgt > 0.5f)) return {0, 0, 10000000, 1};
  const float s = scale();
  const float ox = float(sheet.origin.x()) * s, oy = float(sheet.origin.y()) * s;
  const float minX = float(sheet.rect.left()) * s, maxX = float(sheet.rect.right()) * s;
  const float minY = float(sheet.rect.top()) * s, maxY = float(sheet.rect.bottom()) * s;
  const float dx = std::max(ox - minX, maxX - ox), dy = std::max(oy - minY, maxY - oy);
  const float dist = std::sqrt(dx * dx + dy * dy);
  const float feather = std::max(24 * s, 0.22f * dist);
  return {ox, oy, (dist + feather) * smooth01(sheet.op), feather};
}

std::vector<TMPane> TreemapRenderer::paneSheets() const {
  std::vector<TMPane> panes;
  const float s = scale();
  for (const auto* list : {&chain_, &ghost_}) {
    for (const TMSheetPtr& sh : *list) {
      if (sh->cells.empty()) continue;
      TMPane pane;
      put(pane.rect.data(), sh->rect, s);
      pane.alpha = smooth01(sh->op);
      pane.wipe = wipeVec(*sh);
      if (pane.alpha > 0.002f) panes.push_back(pane);
    }
  }
  return panes;
}

void TreemapRenderer::prepareFrame() {
  frameU_.reset();
  frameIbuf_.reset();
  frameCount_ = 0;
  frameKeys_.clear();
  if (!layout_ || !drillRoot_) return;
  const float s = scale();

  // The goo look of the level change after a deletion: it swells in over
  // the first tenth and ebbs away, while the tiles overshoot and settle.
  float gooAmount = 0, gooOffset = 0, gooPad = 0;
  if (gooOn_ && transOn_) {
    const float t = trans_;
    const float rise = std::min(t / 0.1f, 1.f);
    const float p = std::clamp((t - 0.1f) / 0.9f, 0.f, 1.f);
    gooAmount = rise * (1 - p * p * (3 - 2 * p));
    const float s1 = std::sin(std::numbers::pi_v<float> * std::min(2 * t, 1.f));
    const float q = std::clamp((t - 0.4f) / 0.45f, 0.f, 1.f);
    const float s2 = 3 * std::sin(std::numbers::pi_v<float> * q);
    gooOffset = s * (s2 - 5.5f * s1);
    gooPad = gooAmount > 0 ? 2 * s + 6 * s * gooAmount + std::max(0.f, gooOffset) : 0;
  } else if (gooOn_) {
    gooOn_ = false;
  }

  std::vector<TMSheet*> sheets;
  for (const auto* list : {&chain_, &ghost_})
    for (const TMSheetPtr& sh : *list)
      if (!sh->cells.empty()) sheets.push_back(sh.get());
  std::stable_sort(sheets.begin(), sheets.end(), [](const TMSheet* a, const TMSheet* b) { return a->lv > b->lv; });
  const auto drawn = [this](const TMUnion& u) { return !ret_ || u.node != ret_->node; };
  size_t n = 0;
  for (const TMSheet* sh : sheets) n += sh->cells.size();
  for (const TMUnion& u : uni_) n += drawn(u) ? 1 : 0;
  if (n == 0) return;

  // What the instances are written from: the base level (every change of
  // it or of its styles moves buildStamp_, and a transition coming to rest
  // moves settles_), the sheets in drawing order, the tile flying home and
  // the scale. The hovered tile, the transition's progress and the sheets'
  // reveal live in the uniforms, so a frame that changes only those draws
  // the instances already in the buffer.
  std::vector<uint64_t> source = {uint64_t(buildStamp_), uint64_t(settles_),   uint64_t(uni_.size()),
                                  uint64_t(n),           uint64_t(ret_ ? ret_->node->id + 1 : 0),
                                  uint64_t(std::bit_cast<uint32_t>(s))};
  for (const TMSheet* sh : sheets) source.insert(source.end(), {sh->serial, uint64_t(sh->lv)});
  const bool rewrite = source != instanceSource_ || !instBufs_[size_t(ringIdx_)];

  // Keys, not ids: a tile's key is the index of its instance. Every node
  // has at most one tile in a frame (a sheet shows the children of a base
  // tile; the union holds each node once), so the uniforms name a sheet's
  // node or the hovered node exactly by that index however large its id
  // (a float holds integers exactly only to 2^24).
  VizNodePtr hovered;
  if (const std::optional<TMCell> cell = ledgerTopCell(ledgerHovered_.lock())) hovered = cell->node;
  if (!hovered) hovered = hoveredNode_;
  for (const auto* list : {&chain_, &ghost_})
    for (const TMSheetPtr& sh : *list) frameKeys_.emplace(sh->node.get(), kTreemapNoKey);
  if (hovered) frameKeys_.emplace(hovered.get(), kTreemapNoKey);
  // True when `node` is one the uniforms name and has no key yet.
  const auto noteKey = [this](const VizNode& node, size_t at) {
    const auto wanted = frameKeys_.find(&node);
    if (wanted == frameKeys_.end() || wanted->second != kTreemapNoKey) return false;
    wanted->second = float(at);
    return true;
  };

  if (!rewrite) {
    // The keys as the write below would give them, with nothing written;
    // the walk stops once every node the uniforms name has its key.
    size_t at = 0, missing = frameKeys_.size();
    for (const TMSheet* sh : sheets)
      for (const TMCell& c : sh->cells) missing -= noteKey(*c.node, at++) ? 1 : 0;
    for (auto u = uni_.begin(); u != uni_.end() && missing > 0; ++u)
      if (drawn(*u)) missing -= noteKey(*u->node, at++) ? 1 : 0;
    frameIbuf_ = instBufs_[size_t(ringIdx_)];
  } else {
    // A new ring slot, so no frame still on its way to the screen sees
    // its instances change.
    ringIdx_ = (ringIdx_ + 1) % 3;
    const size_t slot = size_t(ringIdx_);
    const size_t need = n * sizeof(TMTileInstance);
    if (!instBufs_[slot] || instCaps_[slot] < need) {
      instBufs_[slot] = device_->makeBuffer(std::max(2 * need, kTreemapMinInstanceBytes));
      instCaps_[slot] = instBufs_[slot] ? instBufs_[slot]->length() : 0;
    }
    const std::shared_ptr<GpuBuffer>& buffer = instBufs_[slot];
    auto* out = buffer ? static_cast<TMTileInstance*>(buffer->modifyRange(0, need)) : nullptr;
    instanceSource_.clear();
    if (!out) return;

    size_t at = 0;
    const auto add = [&](const VizNode& node, const QRectF& f, const QRectF& t, const VizColorStyle& fs,
                         const VizColorStyle& ts, float fAl, float tAl, float depth) {
      noteKey(node, at);
      const float key = float(at);
      TMTileInstance& i = out[at++];
      i = TMTileInstance{};
      put(i.fR, f, s);
      put(i.tR, t, s);
      put(i.fFillId, fs.fill, key);
      put(i.tFillPad, ts.fill, 0);
      putAccent(i.fAncestry, fs.ancestryAccent);
      putAccent(i.tAncestry, ts.ancestryAccent);
      putAccent(i.fContent, fs.contentAccent);
      putAccent(i.tContent, ts.contentAccent);
      put4(i.misc, fAl, tAl, depth, 0);
    };
    for (const TMSheet* sh : sheets)
      for (const TMCell& c : sh->cells) add(*c.node, c.rect, c.rect, c.style, c.style, 1, 1, float(sh->lv + 1));
    for (const TMUnion& u : uni_)
      if (drawn(u)) add(*u.node, u.f, u.t, u.fStyle, u.tStyle, u.fAl, u.tAl, 0);
    instanceSource_ = std::move(source);
    frameIbuf_ = buffer;
  }
  frameCount_ = int64_t(n);
  const auto keyOf = [this](const VizNode& node) { return frameKeys_.at(&node); };

  TMUniforms u;
  std::fill(std::begin(u.opId), std::end(u.opId), kTreemapNoKey);
  std::fill(std::begin(u.opA), std::end(u.opA), 1.f);
  for (int i = 0; i < 4; ++i) put4(u.opWipe + 4 * i, 0, 0, 10000000, 1);
  int lanes = 0;
  for (const auto* list : {&chain_, &ghost_}) {
    for (const TMSheetPtr& sh : *list) {
      if (lanes > 15) break;
      u.opId[lanes] = keyOf(*sh->node);
      u.opA[lanes] = sh->tgt > 0.5f ? 1 - tmamt_ : 1 - tmamt_ * smooth01(sh->op);
      if (lanes <= 3) {
        const std::array<float, 4> w = wipeVec(*sh);
        std::copy(w.begin(), w.end(), u.opWipe + 4 * lanes);
      }
      ++lanes;
    }
  }
  float hoverKey = hovered ? keyOf(*hovered) : kTreemapNoKey;
  for (int i = 0; i < lanes; ++i)
    if (std::abs(hoverKey - u.opId[i]) <= 0.5f) hoverKey = kTreemapNoKey;

  const float W = float(layout_->drawableSize.width()), H = float(layout_->drawableSize.height());
  put4(u.resScaleT, W, H, s, easedTrans());
  put4(u.timeDimInsRim, time_, kDim, float(kInsetPt) * s, kRim);
  put4(u.tintGooOfPad, kTint, gooAmount, gooOffset, gooPad);
  put(u.bar, treemapPlotRect(layout_), s);
  put4(u.hoverGooT, hoverKey, time_, float(lanes), 0);
  frameU_ = u;
}

// ---- Passes ---------------------------------------------------------------------------

void TreemapRenderer::prePass(GpuCommandBuffer& commandBuffer) {
  paneReady_ = false;
  if (!liquid_ || !layout_) return;
  paneList_ = paneSheets();
  if (paneList_.empty()) return;
  const int W = int(layout_->drawableSize.width()), H = int(layout_->drawableSize.height());
  if (W < 1 || H < 1) return;

  // Only what the panes (with a margin for their bent edges) can show.
  QRectF region;
  for (const TMPane& p : paneList_) {
    const double m = std::max(p.rect[2], p.rect[3]) * 0.04 + double(scale()) * 40;
    region = region.united(QRectF(p.rect[0] - m, p.rect[1] - m, p.rect[2] + 2 * m, p.rect[3] + 2 * m));
  }
  region = region.intersected(QRectF(0, 0, W, H));
  if (region.width() < 1 || region.height() < 1) return;

  if (!sceneTex_ || sceneTex_->width() != W || sceneTex_->height() != H) {
    paneSource_.clear();
    GpuTextureDescriptor d;
    d.width = W;
    d.height = H;
    d.renderTarget = true;
    sceneTex_ = device_->makeTexture(d);
    if (!sceneTex_) return;
  }
  // A scene under the panes the texture already holds is not drawn again:
  // once a sheet has opened, its frames differ only in what the panes
  // themselves show.
  if (!framePrepared_) {
    framePrepared_ = true;
    prepareFrame();
  }
  std::vector<uint64_t> source = paneSceneSource(region);
  if (!source.empty() && source == paneSource_) {
    paneReady_ = true;
    return;
  }
  paneSource_.clear();
  GpuRenderPassDescriptor pass;
  pass.texture = sceneTex_;
  pass.loadAction = GpuLoadAction::clear;
  pass.clearColor = {11 / 255.f, 13 / 255.f, 18 / 255.f, 1};
  std::unique_ptr<GpuRenderEncoder> encoder = commandBuffer.makeRenderEncoder(pass);
  if (!encoder) return;
  GpuScissorRect scissor;
  scissor.x = int(region.left());
  scissor.y = int(region.top());
  scissor.width = std::min(W - scissor.x, int(std::ceil(region.width())));
  scissor.height = std::min(H - scissor.y, int(std::ceil(region.height())));
  encoder->setScissorRect(scissor);
  encodeScene(*encoder);
  encoder->endEncoding();
  paneReady_ = true;
  paneSource_ = std::move(source);
}

std::vector<uint64_t> TreemapRenderer::paneSceneSource(const QRectF& region) const {
  // Effects, spotlights, the results glow and a dragged tile move on
  // their own clocks: a scene with any of them is drawn every frame.
  if (!frameU_ || !frameIbuf_ || charge_ || rev_ || fire_ || poof_ || ghostState()) return {};
  if (!spot_->lights().empty() || spot_->dim() > 0) return {};
  if (resultsMode_ && !resultsNodes_.empty()) return {};
  std::vector<uint64_t> source = instanceSource_;
  source.push_back(uint64_t(reinterpret_cast<uintptr_t>(frameIbuf_.get())));
  source.push_back(uint64_t(frameCount_));
  for (const double edge : {region.left(), region.top(), region.width(), region.height()})
    source.push_back(std::bit_cast<uint64_t>(edge));
  // The tiles read no clock.
  TMUniforms u = *frameU_;
  u.timeDimInsRim[0] = 0;
  u.hoverGooT[1] = 0;
  const auto* words = reinterpret_cast<const uint32_t*>(&u);
  source.insert(source.end(), words, words + sizeof(TMUniforms) / sizeof(uint32_t));
  return source;
}

void TreemapRenderer::encode(GpuRenderEncoder& encoder, VizStageView* /*view*/) {
  encodeScene(encoder);
  if (!paneReady_ || !sceneTex_ || !layout_) return;
  paneReady_ = false;
  const float W = float(layout_->drawableSize.width()), H = float(layout_->drawableSize.height());
  for (const TMPane& p : paneList_) {
    TMQuadBytes bytes;
    put4(bytes.head, W, H, scale(), time_);
    std::copy(p.rect.begin(), p.rect.end(), bytes.rect);
    put4(bytes.a, p.alpha, tmamt_, 0, 0);
    std::copy(p.wipe.begin(), p.wipe.end(), bytes.b);
    encoder.setRenderPipeline(pipePane_);
    bindBoth(encoder, bytes);
    encoder.setFragmentTexture(sceneTex_, 0);
    drawQuads(encoder);
  }
}

void TreemapRenderer::encodeScene(GpuRenderEncoder& encoder) {
  if (!layout_ || !drillRoot_) return;
  if (!framePrepared_) {
    framePrepared_ = true;
    prepareFrame();
  }
  if (!frameU_ || !frameIbuf_ || frameCount_ <= 0) return;
  const float W = float(layout_->drawableSize.width()), H = float(layout_->drawableSize.height());

  encoder.setRenderPipeline(pipeTile_);
  bindBoth(encoder, *frameU_);
  encoder.setVertexBuffer(frameIbuf_, 0, 1);
  drawQuads(encoder, int(frameCount_));

  encodeEffects(encoder);
  spot_->encode(encoder, SpotPoint{W, H});
  encodeResultsGlow(encoder, scale(), {W, H});
  encodeGhost(encoder);
}

// ---- Deletion effects and the drag ghost -------------------------------------------------

void TreemapRenderer::encodeEffects(GpuRenderEncoder& encoder) {
  const float W = float(layout_->drawableSize.width()), H = float(layout_->drawableSize.height());
  const float s = scale();
  const float hold = float(VizDebug::shared().holdSeconds());
  constexpr float kFlightDur = 1.15f;

  const auto flakes = [&](const TMFxCtx& fx, float clock, float ref, float fade) {
    if (!fx.flakeBuf || fx.flakeCount <= 0) return;
    TMFlakeBytes bytes;
    put4(bytes.head, W, H, s, clock);
    put4(bytes.flightCol, kFlightDur, fx.col[0], fx.col[1], fx.col[2]);
    put4(bytes.refFade, ref, fade, 0, 0);
    encoder.setRenderPipeline(pipeFlake_);
    encoder.setVertexBytes(&bytes, sizeof bytes, 0);
    encoder.setVertexBuffer(fx.flakeBuf, 0, 1);
    drawQuads(encoder, int(fx.flakeCount));
  };
  const auto cover = [&](const TMFxCtx& fx, float progress) {
    TMQuadBytes bytes;
    put4(bytes.head, W, H, s, time_);
    std::copy(fx.rectDev.begin(), fx.rectDev.end(), bytes.rect);
    put4(bytes.a, fx.col[0], fx.col[1], fx.col[2], fx.rectDev[0] + fx.rectDev[2] * progress);
    put4(bytes.b, progress, 0, 0, 0);
    encoder.setRenderPipeline(pipeCover_);
    bindBoth(encoder, bytes);
    drawQuads(encoder);
  };

  // At most one of charge, reveal and fire, in that priority.
  if (charge_) {
    const float kc = std::clamp(charge_->k, 0.f, 1.f);
    cover(*charge_, kc);
    flakes(*charge_, hold * kc, hold * kc, 1);
  } else if (rev_) {
    const float d = std::max(revK0_ * hold / kRevSpeed, 0.05f);
    const float r = 1 - std::min(revT_ / d, 1.f);
    cover(*rev_, std::clamp(revK0_ * r, 0.f, 1.f));
    if (r * r > 0.004f) flakes(*rev_, hold * revK0_ + revT_, revK0_ * hold, r * r);
  } else if (fire_) {
    cover(*fire_, 1);
    flakes(*fire_, hold + std::max(0.f, fire_->tt), hold + 1.07f, 1);
  }
  if (poof_) flakes(*poof_, std::max(0.f, poofT_) + 0.16f, 1.23f, 1);
}

void TreemapRenderer::encodeGhost(GpuRenderEncoder& encoder) {
  const std::optional<Ghost> ghost = ghostState();
  if (!ghost || !ghost->node) return;
  const float W = float(layout_->drawableSize.width()), H = float(layout_->drawableSize.height());
  const float s = scale();
  const float lift = ghost->lift;
  const QRectF R(ghost->rect.x() * s, ghost->rect.y() * s, ghost->rect.width() * s, ghost->rect.height() * s);

  const auto soft = [&](float softness, float corner, const QRectF& r, VizRGB c, float alpha) {
    TMSoftBytes bytes;
    put4(bytes.head, W, H, softness, corner);
    put(bytes.rect, r, 1);
    put(bytes.color, c, alpha);
    encoder.setRenderPipeline(pipeSoft_);
    bindBoth(encoder, bytes);
    drawQuads(encoder);
  };
  if (const float a1 = 0.24f * lift + 0.26f; a1 > 0.004f)
    soft((16 * lift + 10) * s, 6 * s,
         QRectF(R.x() - 2 * s, R.y() + (6 * lift + 1) * s, R.width() + 4 * s, R.height() + 4 * s), VizRGB{0, 0, 0}, a1);
  if (const float a2 = 0.34f * lift; a2 > 0.004f)
    soft(9 * s, 5 * s, QRectF(R.x() - 3 * s, R.y() - 3 * s, R.width() + 6 * s, R.height() + 6 * s),
         VizRGB{0.62f, 0.68f, 0.84f}, a2);

  // The tile itself, over everything and unclipped by the plot. Its key
  // is that of its node's tile when the frame has one, else one no tile
  // of the frame has.
  TMUniforms u = *frameU_;
  put4(u.bar, -100, -100, W + 200, H + 200);
  const float key = frameKey(*ghost->node).value_or(float(frameCount_));
  const TMTileInstance tile =
      restingInstance(ghost->rect, s, VizRGB{ghost->col[0], ghost->col[1], ghost->col[2]}, tileStyle(*ghost->node),
                      key == kTreemapNoKey ? float(frameCount_) : key, 0);
  encoder.setRenderPipeline(pipeTile_);
  bindBoth(encoder, u);
  encoder.setVertexBytes(&tile, sizeof tile, 1);
  drawQuads(encoder);
}

}  // namespace tw
