// Stage metrics, layout, grain builds and what triggers them.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

#include "App/GPU/GpuDevice.hpp"
#include "App/Scenes/SceneBuildExecutor.hpp"
#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "App/Support/VizHeapTrim.hpp"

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

// What a build needs on the main thread around the computation handed to
// the executor: the laid-out cells with their nodes, and how to show it.
struct SandburstRenderer::PendingBuild {
  int64_t generation = 0;
  double started = 0;
  SandLayout layout;
  std::vector<SandRing> radii;
  float sRef = 0;
  std::optional<float> transition;
  // The band a deletion emptied, kept hidden until the build without its
  // grains is shown.
  std::optional<std::array<float, 3>> hiddenBand;
  SandBuildInputs inputs;  // moved to the computation
};

void SandburstRenderer::setBuildExecutor(std::shared_ptr<SceneBuildExecutor> executor) {
  buildExec_ = std::move(executor);
}

std::shared_ptr<SandburstRenderer::PendingBuild> SandburstRenderer::prepareBuild(const VizNodePtr& clicked,
                                                                                 bool goingDown, bool recal,
                                                                                 bool noMorph) {
  const double t0 = mediaNow();
  const std::vector<SandRing> shownRings = radii_;
  metricsFromStage();
  if (!curRoot_ || !(m_.ROUT > 0)) return nullptr;

  auto p = std::make_shared<PendingBuild>();
  p->generation = latestBuildGen_->fetch_add(1) + 1;
  p->started = t0;
  VizFlightRecorder::begin("sand layout");
  p->layout = layoutSand(curRoot_);
  p->radii = radii_;
  radii_ = shownRings;  // the shown layout's rings until the new one is shown
  SandBuildInputs& in = p->inputs;
  in.plan.budget = grainBudget();
  in.plan.sRef = p->sRef = scaleRef();
  in.plan.dpr = m_.dpr;
  in.plan.grainK = grainK_;
  VizFlightRecorder::end();

  const SandLayout* prevLaid = noMorph || !laid_ ? nullptr : &*laid_;
  const GrainStore* prevG = noMorph ? nullptr : prevG_.get();
  in.anchorAngle = p->layout.A0 + p->layout.SPAN / 2;
  const SandLayout* anchorIn = goingDown ? prevLaid : (prevG ? &p->layout : nullptr);
  if (anchorIn && clicked) {
    for (const SandCell& c : anchorIn->cells) {
      if (c.node != clicked) continue;
      in.anchorAngle = (c.a0 + c.a1) / 2;
      in.anchorColor = c.style.fill;
      break;
    }
  }
  in.layout = sandDetachedLayout(p->layout);
  if (prevG) in.prevG = prevG_;
  in.goingDown = goingDown;
  in.recal = recal;
  in.R0 = m_.R0;
  in.fxDrop = fxDrop_;
  return p;
}

void SandburstRenderer::adoptBuild(PendingBuild& p, SandBuildResult result) {
  VizFlightRecorder::begin("sand hand-over");
  adoptPackedGrains(result);
  ++buildStamp_;
  writeRing();

  // The shown grains go off the main thread, whether or not they morph.
  std::shared_ptr<const GrainStore> shown = std::move(prevG_);
  prevG_ = std::move(result.store);
  cellIndex_.clear();
  for (size_t i = 0; i < p.layout.cells.size(); ++i) cellIndex_[p.layout.cells[i].id] = i;
  laid_ = std::move(p.layout);
  radii_ = std::move(p.radii);
  builtGdia_ = p.sRef;
  lastBuildWall_ = mediaNow();
  fxDrop_.reset();
  if (p.hiddenBand && fxBand_ == p.hiddenBand) fxBand_.reset();
  // The big blocks go back to where they were made, so the main thread
  // does not spend a frame returning their pages.
  letGoOffThread(std::move(result.packedBytes), std::move(shown));
  letGoOffThread(std::move(result.leavingBytes), nullptr);
  VizFlightRecorder::end();

  const double ms = (mediaNow() - p.started) * 1000;
  char line[96];
  std::snprintf(line, sizeof line, "sand build %.1f ms (%lld grains)", ms, (long long)ngrains_);
  if (ms >= 80 && !buildExec_) vizOperationalLogger().log(line);
  VizFlightRecorder::note(line);
}

void SandburstRenderer::letGoOffThread(std::vector<uint8_t> bytes, std::shared_ptr<const GrainStore> store) {
  // Small blocks (and everything without a worker) are let go here, on return.
  if (!buildExec_ || (bytes.capacity() < (size_t(1) << 16) && !store)) return;
  buildExec_->run([bytes = std::move(bytes), store = std::move(store)]() mutable {
    bytes = {};
    store.reset();
    // Their pages go back to the system once the drilling settles.
    VizHeapTrim::shared().request();
  });
}

// The packed grains come filled from the build: the draw buffers take
// them whole (the arriving ones the buffer the last frame did not draw,
// so no draw on its way sees them change; the leaving ones a buffer of
// their own) and the device copies them to its storage at their first
// draw. `result` gets the bytes the buffers held.
void SandburstRenderer::adoptPackedGrains(SandBuildResult& result) {
  const SandGrainMorphCounts& counts = result.counts;
  // The leaving grains of the build before are drawn no more.
  std::vector<uint8_t> oldLeaving;
  if (grainLeaveGpu_) grainLeaveGpu_->swapBytes(oldLeaving);
  grainLeaveGpu_.reset();
  letGoOffThread(std::move(oldLeaving), nullptr);

  std::swap(grainGpu_, grainGpuSpare_);
  ngrains_ = ngrainsLive_ = 0;
  if (!grainGpu_) grainGpu_ = device_->makeBuffer(sizeof(SandGrainPacked));
  if (!grainGpu_) return;
  grainGpu_->swapBytes(result.packedBytes);
  ngrainsLive_ = ngrains_ = int64_t(std::min(counts.live, grainGpu_->length() / sizeof(SandGrainPacked)));
  grainsDrawn_ = false;
  if (counts.total > counts.live) grainLeaveGpu_ = device_->makeBuffer(sizeof(SandGrainPacked));
  if (!grainLeaveGpu_) return;
  grainLeaveGpu_->swapBytes(result.leavingBytes);
  ngrains_ += int64_t(std::min(counts.total - counts.live, grainLeaveGpu_->length() / sizeof(SandGrainPacked)));
}

// Once a morph is over only the arriving grains are drawn: the leaving
// ones go with their buffer, and the buffer of the build before with them,
// device storage and all (the next build makes a new one: a still map
// keeps one build's grains, not two). Not while a slice drag may still
// play its morph backwards.
void SandburstRenderer::dropLeavingGrains() {
  if (dragMorphStamp_ == buildStamp_ && preDragG_) return;
  if (grainGpuSpare_) {
    std::vector<uint8_t> old;
    grainGpuSpare_->swapBytes(old);
    grainGpuSpare_.reset();
    letGoOffThread(std::move(old), nullptr);
  }
  if (grainLeaveGpu_) {
    std::vector<uint8_t> leaving;
    grainLeaveGpu_->swapBytes(leaving);
    grainLeaveGpu_.reset();
    letGoOffThread(std::move(leaving), nullptr);
  }
}

void SandburstRenderer::dropPendingBuild() {
  if (!pendingBuild_) return;
  if (pendingBuild_->hiddenBand && fxBand_ == pendingBuild_->hiddenBand) fxBand_.reset();
  pendingBuild_.reset();
}

void SandburstRenderer::build(const VizNodePtr& clicked, bool goingDown, bool recal) {
  buildNow(clicked, goingDown, recal, false);
}

void SandburstRenderer::buildNow(const VizNodePtr& clicked, bool goingDown, bool recal, bool noMorph) {
  // A build done here and now supersedes one on its way.
  dropPendingBuild();
  VizFlightRecorder::begin("sand build");
  std::shared_ptr<PendingBuild> p = prepareBuild(clicked, goingDown, recal, noMorph);
  if (p) adoptBuild(*p, sandRunBuild(p->inputs));
  VizFlightRecorder::end();
}

void SandburstRenderer::requestBuild(const VizNodePtr& clicked, bool goingDown, bool recal, bool noMorph,
                                     std::optional<float> transition) {
  if (!buildExec_) {
    // Inline: built and shown at once.
    buildNow(clicked, goingDown, recal, noMorph);
    showBuilt(transition);
    return;
  }
  dropPendingBuild();
  std::shared_ptr<PendingBuild> p = prepareBuild(clicked, goingDown, recal, noMorph);
  if (!p) return;
  p->transition = transition;
  if (fxDrop_ && !fxBand_) fxBand_ = p->hiddenBand = fxDrop_;
  pendingBuild_ = p;

  auto inputs = std::make_shared<SandBuildInputs>(std::move(p->inputs));
  std::shared_ptr<SceneBuildExecutor> executor = buildExec_;
  std::weak_ptr<char> alive = alive_;
  std::shared_ptr<std::atomic<int64_t>> latest = latestBuildGen_;
  const int64_t generation = p->generation;
  executor->run([this, executor, inputs, alive, latest, generation] {
    // Asked again before this one started: only the newest is worth doing.
    if (latest->load() != generation) return;
    auto result = std::make_shared<SandBuildResult>(sandRunBuild(*inputs));
    // Overtaken while it ran: its grains are let go here, off the main thread.
    if (latest->load() != generation) return;
    executor->post([this, alive, generation, result] {
      // The renderer is destroyed on this thread, so it is either gone
      // already or alive for the whole of this call.
      if (alive.expired()) return;
      adoptFinished(generation, std::move(*result));
    });
  });
}

void SandburstRenderer::adoptFinished(int64_t generation, SandBuildResult result) {
  if (!pendingBuild_ || pendingBuild_->generation != generation) {
    // A newer one was asked for after the check on the worker.
    letGoOffThread(std::move(result.packedBytes), std::move(result.store));
    letGoOffThread(std::move(result.leavingBytes), nullptr);
    return;
  }
  const std::shared_ptr<PendingBuild> p = std::move(pendingBuild_);
  const std::optional<float> transition = p->transition;
  adoptBuild(*p, std::move(result));
  showBuilt(transition);
  freshBuild_ = true;
  // The stage may have come to rest while the build ran.
  requestFrames();
}

void SandburstRenderer::showBuilt(std::optional<float> transition) {
  if (transition) {
    startTransition(*transition);
    return;
  }
  trans_ = 1;
  transOn_ = false;
  transDir_ = 1;
  // Shown at once: nothing morphs from the build before.
  dropLeavingGrains();
}

bool SandburstRenderer::takeFreshBuild() { return std::exchange(freshBuild_, false); }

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
  requestBuild(nullptr, false, false, true, std::nullopt);
  dragEase_ = false;
}

void SandburstRenderer::setTree(VizNodePtr root, VizNodePtr drillRoot) {
  if (sliceDragActive() || preDragG_) {
    dropSliceDrag();
    preDragG_.reset();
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
    requestBuild(nullptr, false, false, true, std::nullopt);
  } else if (oldDrill && curRoot_ != oldDrill) {
    bool down = false;
    for (VizNodePtr n = curRoot_; n && !down; n = n->parent()) down = n == oldDrill;
    requestBuild(down ? curRoot_ : oldDrill, down, false, false, morph);
  } else {
    bool detached = false;
    if (laid_)
      for (const SandCell& c : laid_->cells)
        if (!underRoot(c.node, root_.get())) {
          detached = true;
          break;
        }
    requestBuild(nullptr, false, true, false, detached ? morph * 4 : morph);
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
