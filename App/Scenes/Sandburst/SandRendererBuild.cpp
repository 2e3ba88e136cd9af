// Stage metrics, layout, grain builds and what triggers them.
#include <cmath>
#include <cstdio>
#include <numbers>

#include "App/GPU/GpuDevice.hpp"
#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizFlightRecorder.hpp"

namespace tw {
namespace {


bool underRoot(const VizNodePtr& node, const VizNode* root) {
  for (VizNodePtr n = node; n; n = n->parent())
    if (n.get() == root) return true;
  return false;
}

}  // namespace

void SandburstRenderer::metricsFromStage() {
  if (!stage_) return;
  m_ = sandStageMetrics(*stage_);
  radii_.clear();
}

VizColorStyle SandburstRenderer::cellStyle(const VizNode& node) const {
  return sceneNodeStyle(node, palette_.get(), resultsMode_);
}

SandLayout SandburstRenderer::layoutSand(const VizNodePtr& node) {
  SandLayoutInputs in;
  in.metrics = m_;
  in.ringGaps = tune_.ringGaps;
  in.scanRoot = root_.get();
  in.dragExclude = dragExclude_.get();
  in.buckets = &buckets_;
  in.style = [this](const VizNode& n) { return cellStyle(n); };
  return sandLayout(node, in, &radii_);
}

int64_t SandburstRenderer::grainBudget() const noexcept {
  return sandGrainBudget(tune_.grainQuota, governorFactor_);
}

float SandburstRenderer::scaleRef() {
  const int64_t budget = grainBudget();
  char key[160];
  std::snprintf(key, sizeof key, "%a|%a|%lld|%a|%lld|%d|%a", double(m_.W), double(m_.H), (long long)budget,
                double(m_.dpr), (long long)rootStamp_, int(tune_.ringGaps), double(grainK_));
  if (sRefKey_ == key) return sRef_;
  if (!root_) return std::max(1.f, 0.55f * m_.dpr);
  const std::vector<SandRing> ownRings = radii_;  // the scan root's rings are not the drawn ones
  const SandLayout rootLayout = layoutSand(root_);
  radii_ = ownRings;
  sRef_ = sandReferenceDiameter(rootLayout.cells, budget, m_.dpr, grainK_);
  sRefKey_ = key;
  return sRef_;
}

GrainStore SandburstRenderer::grainsFor(const std::vector<SandCell>& cells) {
  SandGrainPlanInputs in;
  in.budget = grainBudget();
  in.sRef = scaleRef();
  builtGdia_ = in.sRef;
  in.dpr = m_.dpr;
  in.grainK = grainK_;
  return sandPlanGrains(cells, in);
}

void SandburstRenderer::build(const VizNodePtr& clicked, bool goingDown, bool recal) {
  const double t0 = mediaNow();
  VizFlightRecorder::begin("sand build");
  metricsFromStage();

  if (curRoot_ && m_.ROUT > 0) {
    SandLayout layout = layoutSand(curRoot_);
    GrainStore store = grainsFor(layout.cells);

    std::swap(staticBuf_, staticSpare_);
    const size_t need = std::max<size_t>(1, store.count() + (prevG_ ? prevG_->count() : 0));
    if (!staticBuf_ || staticBuf_->length() < need * sizeof(SandGrainVertex))
      staticBuf_ = device_->makeBuffer(need * sizeof(SandGrainVertex));

    SandGrainMorph morph;
    morph.layout = &layout;
    morph.store = &store;
    morph.prevLaid = prevLaid_ ? &*prevLaid_ : nullptr;
    morph.prevG = prevG_ ? &*prevG_ : nullptr;
    morph.goingDown = goingDown;
    morph.recal = recal;
    morph.R0 = m_.R0;
    morph.ROUT = m_.ROUT;
    morph.fxDrop = fxDrop_;
    morph.anchorAngle = layout.A0 + layout.SPAN / 2;
    const SandLayout* anchorIn = goingDown ? (prevLaid_ ? &*prevLaid_ : nullptr) : (prevG_ ? &layout : nullptr);
    if (anchorIn && clicked) {
      for (const SandCell& c : anchorIn->cells) {
        if (c.node != clicked) continue;
        morph.anchorAngle = (c.a0 + c.a1) / 2;
        morph.anchorColor = c.style.fill;
        break;
      }
    }

    if (!staticBuf_) {
      ngrains_ = ngrainsLive_ = 0;
    } else {
      const size_t capacity = staticBuf_->length() / sizeof(SandGrainVertex);
      const SandGrainMorphCounts counts =
          sandWriteGrainMorph(morph, static_cast<SandGrainVertex*>(staticBuf_->contents()), capacity);
      ngrainsLive_ = int64_t(counts.live);
      ngrains_ = int64_t(counts.total);
    }
    ++buildStamp_;
    writeRing();

    morphFromLaid_ = std::move(prevLaid_);
    prevLaid_ = layout;
    prevG_ = std::move(store);
    cellIndex_.clear();
    for (size_t i = 0; i < layout.cells.size(); ++i) cellIndex_[layout.cells[i].id] = i;
    laid_ = std::move(layout);
    lastBuildWall_ = mediaNow();
    fxDrop_.reset();
  }

  VizFlightRecorder::end();
  const double ms = (mediaNow() - t0) * 1000;
  char line[96];
  std::snprintf(line, sizeof line, "sand build %.1f ms (%lld grains)", ms, (long long)ngrains_);
  if (ms >= 80) vizOperationalLogger().log(line);
  VizFlightRecorder::note(line);
}

void SandburstRenderer::writeRing() {
  std::vector<SandRingVertex> ring;
  ring.reserve(kSandRingVertexCount);
  const auto at = [&](int i) {
    const double a = 2 * std::numbers::pi * i / kSandRingSegments;
    return SandRingVertex{m_.Cx + m_.R0 * float(std::cos(a)), m_.Cy + m_.R0 * float(std::sin(a))};
  };
  for (int i = 0; i < kSandRingSegments; ++i) {
    ring.push_back(at(i));
    ring.push_back(at(i + 1));
  }
  ringBuf_ = device_->makeBuffer(ring.data(), ring.size() * sizeof(SandRingVertex));
  nring_ = ringBuf_ ? kSandRingVertexCount : 0;
}

void SandburstRenderer::startTransition(float duration) {
  trans_ = 0;
  transOn_ = true;
  transDir_ = 1;
  transDur_ = duration;
}

void SandburstRenderer::rebuildInPlace() {
  prevLaid_.reset();
  prevG_.reset();
  build(nullptr, false, false);
  trans_ = 1;
  transOn_ = false;
  transDir_ = 1;
  dragEase_ = false;
}

void SandburstRenderer::setTree(VizNodePtr root, VizNodePtr drillRoot) {
  if (sliceDragActive() || preDragG_) {
    dropSliceDrag();
    preDragG_.reset();
    preDragLaid_.reset();
    dragExclude_.reset();
    dragMorphStamp_ = -1;
  }
  const VizNodePtr oldRoot = root_;
  const VizNodePtr oldDrill = curRoot_;
  root_ = std::move(root);
  curRoot_ = std::move(drillRoot);
  const bool rootChanged = !oldRoot || root_ != oldRoot;
  if (rootChanged) {
    ++rootStamp_;
    buckets_ = VizVirtualBucketCache();
  }
  if (curRoot_ && curRoot_->isVirtual) curRoot_->refreshVirtualAttached();
  if (!stage_) return;

  const float morph = std::max(tune_.morphScale, 0.05f) * 0.65f;
  if (rootChanged || !prevG_) {
    prevLaid_.reset();
    prevG_.reset();
    build(nullptr, false, false);
    trans_ = 1;
    transOn_ = false;
    transDir_ = 1;
  } else if (oldDrill && curRoot_ != oldDrill) {
    bool down = false;
    for (VizNodePtr n = curRoot_; n && !down; n = n->parent()) down = n == oldDrill;
    build(down ? curRoot_ : oldDrill, down, false);
    startTransition(morph);
  } else {
    bool detached = false;
    if (laid_)
      for (const SandCell& c : laid_->cells)
        if (!underRoot(c.node, root_.get())) {
          detached = true;
          break;
        }
    build(nullptr, false, true);
    startTransition(detached ? morph * 4 : morph);
  }
  dragEase_ = false;
}

void SandburstRenderer::resize(const StageLayout& layout) {
  bool changed = true;
  std::optional<StageLayout> old = stage_;
  stage_ = layout;
  if (old) {
    changed = !vizSameSize(layout.drawableSize, old->drawableSize) || !vizSameRect(layout.square, old->square);
    // Restore flights head for the fallback bin mouth, which keeps its
    // distance from the square's left edge.
    const auto mouthX = [](const StageLayout& s) {
      return std::max(s.viewSize.width() - s.square.left() - 1 - 104, 104.0);
    };
    const float shift = float((mouthX(layout) - mouthX(*old)) * double(m_.dpr));
    if (std::fabs(shift) > 0.001f) shiftRestoreFlights(shift);
  }
  if (!root_ || !curRoot_) return;
  if (changed) {
    if (laid_ && mediaNow() - lastBuildWall_ < kResizeSettle) {
      resizePending_ = true;
    } else {
      resizePending_ = false;
      rebuildInPlace();
    }
  } else if (!laid_) {
    resizePending_ = false;
    rebuildInPlace();
  }
}

}  // namespace tw
