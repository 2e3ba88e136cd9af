// The frame's records and draws: every rectangle of the frame (open and
// closing sheets, deepest first, then the base level) as one instanced draw
// from a ring of three instance buffers.
#include <algorithm>
#include <cmath>

#include "App/GPU/GpuCommandBuffer.hpp"
#include "App/GPU/GpuDevice.hpp"
#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"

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

void putAccent(float* lane, const std::optional<VizRGB>& c) {
  if (c)
    put(lane, *c, 1);
  else
    std::fill(lane, lane + 4, 0.f);
}

float smooth01(float op) {
  const float k = std::clamp(op, 0.f, 1.f);
  return k * k * (3 - 2 * k);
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

void TreemapRenderer::prepareFrame() {
  frameU_.reset();
  frameIbuf_.reset();
  frameCount_ = 0;
  frameKeys_.clear();
  if (!layout_ || !drillRoot_) return;
  const float s = scale();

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

  ringIdx_ = (ringIdx_ + 1) % 3;
  const size_t slot = size_t(ringIdx_);
  const size_t need = n * sizeof(TMTileInstance);
  if (!instBufs_[slot] || instCaps_[slot] < need) {
    instBufs_[slot] = device_->makeBuffer(std::max(2 * need, kTreemapMinInstanceBytes));
    instCaps_[slot] = instBufs_[slot] ? instBufs_[slot]->length() : 0;
  }
  const std::shared_ptr<GpuBuffer>& buffer = instBufs_[slot];
  auto* out = buffer ? static_cast<TMTileInstance*>(buffer->modifyRange(0, need)) : nullptr;
  if (!out) return;

  // A node is drawn once per frame, so its key is its instance's index.
  // The uniforms name the sheets' nodes and the hovered node by key.
  VizNodePtr hovered;
  if (const std::optional<TMCell> cell = ledgerTopCell(ledgerHovered_.lock())) hovered = cell->node;
  if (!hovered) hovered = hoveredNode_;
  for (const auto* list : {&chain_, &ghost_})
    for (const TMSheetPtr& sh : *list) frameKeys_.emplace(sh->node.get(), kTreemapNoKey);
  if (hovered) frameKeys_.emplace(hovered.get(), kTreemapNoKey);

  size_t at = 0;
  const auto add = [&](const VizNode& node, const QRectF& f, const QRectF& t, const VizColorStyle& fs,
                       const VizColorStyle& ts, float fAl, float tAl, float depth) {
    const float key = float(at);
    if (auto wanted = frameKeys_.find(&node); wanted != frameKeys_.end()) wanted->second = key;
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
    i.misc[0] = fAl;
    i.misc[1] = tAl;
    i.misc[2] = depth;
  };
  for (const TMSheet* sh : sheets)
    for (const TMCell& c : sh->cells) add(*c.node, c.rect, c.rect, c.style, c.style, 1, 1, float(sh->lv + 1));
  for (const TMUnion& u : uni_)
    if (drawn(u)) add(*u.node, u.f, u.t, u.fStyle, u.tStyle, u.fAl, u.tAl, 0);
  frameCount_ = int64_t(n);
  const auto keyOf = [this](const VizNode& node) { return frameKeys_.at(&node); };

  TMUniforms u;
  std::fill(std::begin(u.opId), std::end(u.opId), kTreemapNoKey);
  std::fill(std::begin(u.opA), std::end(u.opA), 1.f);
  for (int i = 0; i < 4; ++i) {
    u.opWipe[4 * i + 2] = 10000000;
    u.opWipe[4 * i + 3] = 1;
  }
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
  const float lanes0[3][4] = {{W, H, s, easedTrans()}, {time_, kDim, float(kInsetPt) * s, kRim}, {kTint, 0, 0, 0}};
  std::copy(lanes0[0], lanes0[0] + 4, u.resScaleT);
  std::copy(lanes0[1], lanes0[1] + 4, u.timeDimInsRim);
  std::copy(lanes0[2], lanes0[2] + 4, u.tintGooOfPad);
  put(u.bar, treemapPlotRect(layout_), s);
  u.hoverGooT[0] = hoverKey;
  u.hoverGooT[1] = time_;
  frameU_ = u;
  frameIbuf_ = buffer;
}

void TreemapRenderer::encode(GpuRenderEncoder& encoder, VizStageView* /*view*/) {
  if (!layout_ || !drillRoot_) return;
  if (!framePrepared_) {
    framePrepared_ = true;
    prepareFrame();
  }
  if (!frameU_ || !frameIbuf_ || frameCount_ <= 0) return;
  encoder.setRenderPipeline(pipeTile_);
  encoder.setVertexBytes(&*frameU_, sizeof(TMUniforms), 0);
  encoder.setFragmentBytes(&*frameU_, sizeof(TMUniforms), 0);
  encoder.setVertexBuffer(frameIbuf_, 0, 1);
  encoder.drawPrimitives(GpuPrimitiveType::triangle, 0, kTreemapQuadVertices, int(frameCount_));
  spot_->encode(encoder, SpotPoint{float(layout_->drawableSize.width()), float(layout_->drawableSize.height())});
}

}  // namespace tw
