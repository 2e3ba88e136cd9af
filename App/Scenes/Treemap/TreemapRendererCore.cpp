// Construction, settings, the tree and its layout, and the tile styles.
#include <algorithm>
#include <cmath>

#include "App/GPU/GpuDevice.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/Scenes/SceneNodeStyle.hpp"
#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"

namespace tw {

// Builds the treemap's pipelines, then turns the current drill root into laid-out, styled tiles.
// topCells orders and squarifies the root's children, asking tileStyle for each colour style, and
// the result lives in cur_. setTree pairs the old and new cells in uni_ and restarts trans_ from
// 0, so liveCells can report rectangles between the two, while resize jumps straight to the new
// layout. The drag and delete code shares this state: it sets dragExclude_, gooPending_ and
// lastFired_, which the layout here reads.
TreemapRenderer::TreemapRenderer(std::shared_ptr<GpuDevice> device, std::shared_ptr<GpuShaderLibrary> library,
                                 VizGPUTier /*tier*/)
    : device_(std::move(device)), library_(std::move(library)) {
  const GpuShaderLibrary& lib = library_ ? *library_ : device_->library();
  const std::pair<const char*, const char*> names[] = {
      {"treemap_tile_vs", "treemap_tile_fs"}, {"treemap_cover_vs", "treemap_cover_fs"},
      {"treemap_flake_vs", "treemap_flake_fs"}, {"treemap_blit_vs", "treemap_blit_fs"},
      {"treemap_pane_vs", "treemap_pane_fs"}, {"treemap_soft_vs", "treemap_soft_fs"}};
  // Paired with names by index, so both lists must keep the same order and length.
  std::shared_ptr<GpuRenderPipeline>* targets[] = {&pipeTile_, &pipeCover_, &pipeFlake_,
                                                   &pipeBlit_, &pipePane_,  &pipeSoft_};
  for (size_t i = 0; i < std::size(names); ++i) {
    const auto [vertex, fragment] = names[i];
    // Both functions are checked before the pipeline is made, so a missing one throws out of the
    // constructor with its name.
    if (!lib.has(vertex)) throw TreemapPipelineError::missingFunction(vertex);
    if (!lib.has(fragment)) throw TreemapPipelineError::missingFunction(fragment);
    GpuRenderPipelineDescriptor d;
    d.vertexFunction = vertex;
    d.fragmentFunction = fragment;
    d.library = &lib;
    d.blendingEnabled = true;
    d.sourceRGBBlendFactor = GpuBlendFactor::sourceAlpha;
    d.destinationRGBBlendFactor = GpuBlendFactor::oneMinusSourceAlpha;
    d.sourceAlphaBlendFactor = GpuBlendFactor::sourceAlpha;
    d.destinationAlphaBlendFactor = GpuBlendFactor::oneMinusSourceAlpha;
    d.label = vertex;
    *targets[i] = device_->makeRenderPipeline(d);
  }
  SpotlightFX::Options spotOptions;
  spotOptions.reduceMotion = [] { return ReduceMotion::current(); };
  spot_ = std::make_unique<SpotlightFX>(*device_, lib, std::move(spotOptions));
}

TreemapRenderer::~TreemapRenderer() = default;

void TreemapRenderer::setMediaClock(MediaClock clock) { mediaClock_ = std::move(clock); }

// ---- Settings ---------------------------------------------------------------------

void TreemapRenderer::setPaletteContext(std::shared_ptr<VizPaletteContext> palette) {
  palette_ = std::move(palette);
  // Only the cache is dropped here. Cells already laid out keep their captured style until
  // tintsDidChange or a new layout.
  styleCache_.clear();
}

void TreemapRenderer::setGlassAmount(float value) { tmamt_ = std::clamp(value, 0.f, 0.95f); }

void TreemapRenderer::setRevealFrames(float value) {
  // Rounds first, then limits to 1 to 30: 0.4 becomes 0 and then 1, and 45.2 becomes 30.
  revealFrames_ = std::max(std::min(std::round(value), 30.f), 1.f);
}

void TreemapRenderer::setLiquidGlass(bool on) { liquid_ = on; }

void TreemapRenderer::setSpotlights(const VizNodes& nodes) { spotNodes_ = nodes; }

void TreemapRenderer::setResultsMode(bool on) {
  if (on == resultsMode_) return;
  resultsMode_ = on;
  refreshCapturedStyles();
}

void TreemapRenderer::tintsDidChange() { refreshCapturedStyles(); }

// ---- Tree and layout -------------------------------------------------------------------

void TreemapRenderer::setTree(VizNodePtr root, VizNodePtr drillRoot) {
  // Releasing a stranded burst runs its completion, which may call setTree again from inside. The
  // arguments of this outer call are then not applied, so they cannot overwrite that newer tree.
  if (flushStrandedFire()) return;
  drag_.reset();
  ret_.reset();
  dragExclude_.reset();
  transFast_ = false;
  root_ = std::move(root);
  const VizNodePtr oldDrill = drillRoot_;
  drillRoot_ = std::move(drillRoot);
  styleCache_.clear();
  if (drillRoot_ && drillRoot_->isVirtual) drillRoot_->refreshVirtualAttached();
  rev_.reset();
  const VizNodePtr fired = std::exchange(lastFired_, nullptr);
  // Before the first resize there is nowhere to lay out. The roots are already stored, so resize
  // builds the cells later.
  if (!layout_) return;

  std::vector<TMCell> next = topCells();
  const QRectF plot = treemapPlotRect(layout_);
  if (!oldDrill || cur_.empty()) {
    cur_ = std::move(next);
    ++buildStamp_;
    // The same cells at both ends with trans_ at 1 show the first layout without animation.
    uni_ = treemapBuildUnion(cur_, cur_, std::nullopt, true, plot);
    trans_ = 1;
    transOn_ = gooOn_ = gooPending_ = false;
    return;
  }
  if (oldDrill == drillRoot_) {
    // The exchange uses up the flag set by releaseFire, so one burst affects only one following
    // tree.
    gooOn_ = std::exchange(gooPending_, false);
    std::vector<TMCell> from;
    from.reserve(cur_.size());
    // The burst tile is left out of the starting cells, so it takes no part in the closing
    // movement.
    for (const TMCell& c : cur_)
      if (!fired || c.node != fired) from.push_back(c);
    uni_ = treemapBuildUnion(from, next, std::nullopt, true, plot);
  } else {
    charge_.reset();
    gooOn_ = gooPending_ = false;
    bool reached = false;
    // Finding the new root among the old root's ancestors means the user is going up; otherwise
    // the change counts as going in.
    for (VizNodePtr p = oldDrill->parent(); p; p = p->parent())
      if (p == drillRoot_) {
        reached = true;
        break;
      }
    std::optional<QRectF> zoom;
    if (reached) {
      // Going up, the zoom rectangle is the old root's tile in the new layout. next holds only the
      // top level, so zoom stays empty when the old root lies deeper.
      for (const TMCell& c : next)
        if (c.node == oldDrill) {
          zoom = c.rect;
          break;
        }
    } else {
      // Must run before cur_ is replaced and closeAll is called, because screenRect searches the
      // open sheets and the old cells.
      zoom = screenRect(drillRoot_);
    }
    uni_ = treemapBuildUnion(cur_, next, zoom, !reached, plot);
  }
  cur_ = std::move(next);
  ++buildStamp_;
  closeAll();
  trans_ = 0;
  transOn_ = true;
}

void TreemapRenderer::resize(const StageLayout& layout) {
  layout_ = layout;
  styleCache_.clear();
  gooOn_ = false;
  ret_.reset();
  transFast_ = false;
  if (!drillRoot_) return;
  cur_ = topCells();
  ++buildStamp_;
  uni_ = treemapBuildUnion(cur_, cur_, std::nullopt, true, treemapPlotRect(layout_));
  trans_ = 1;
  transOn_ = false;
  closeAll();
}

std::vector<TMCell> TreemapRenderer::topCells() {
  if (!drillRoot_) return {};
  VizNodes kids = drillRoot_->children();
  // A drill root without children is shown as one tile of its own.
  if (kids.empty()) kids.push_back(drillRoot_);
  // Removed after the fallback above, so dragging away an only child leaves no tiles instead of
  // bringing up the root's own.
  if (dragExclude_) std::erase(kids, dragExclude_);
  return treemapSquarify(treemapOrder(std::move(kids)), treemapPlotRect(layout_),
                         [this](const VizNode& n) { return tileStyle(n); });
}

std::vector<TMCell> TreemapRenderer::childCells(const VizNodePtr& node, const QRectF& rect) {
  return treemapChildCells(node, rect, [this](const VizNode& n) { return tileStyle(n); });
}

std::optional<QRectF> TreemapRenderer::screenRect(const VizNodePtr& node) const {
  // Searches the sheets from the last one back, and the top-level cells last, so a node present in
  // several gets its rectangle from the latest sheet.
  for (auto s = chain_.rbegin(); s != chain_.rend(); ++s) {
    if ((*s)->node == node) return (*s)->rect;
    for (const TMCell& c : (*s)->cells)
      if (c.node == node) return c.rect;
  }
  for (const TMCell& c : cur_)
    if (c.node == node) return c.rect;
  return std::nullopt;
}

std::vector<TMCell> TreemapRenderer::liveCells() const {
  if (!transOn_) return cur_;
  return treemapLiveCells(uni_, double(easedTrans()));
}

// ---- Styles ----------------------------------------------------------------------------------

VizColorStyle TreemapRenderer::tileStyle(const VizNode& node) {
  if (auto found = styleCache_.find(node.id); found != styleCache_.end()) return found->second;
  // The style depends on the palette and the results mode as well as the node, but the key is the
  // id alone. Whatever changes those inputs must clear the cache.
  VizColorStyle style = sceneNodeStyle(node, palette_.get(), resultsMode_);
  styleCache_.emplace(node.id, style);
  return style;
}

void TreemapRenderer::refreshCapturedStyles() {
  // Cleared first, or the tileStyle calls below would hand back the old styles.
  styleCache_.clear();
  for (TMCell& c : cur_) c.style = tileStyle(*c.node);
  ++buildStamp_;
  // Both styles get the new value, so a running transition does not bring back the old colours.
  for (TMUnion& u : uni_) u.fStyle = u.tStyle = tileStyle(*u.node);
  for (const auto* list : {&chain_, &ghost_})
    for (const TMSheetPtr& s : *list)
      for (TMCell& c : s->cells) c.style = tileStyle(*c.node);
  if (latch_) latch_->style = tileStyle(*latch_->node);
}

}  // namespace tw
