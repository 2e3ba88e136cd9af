// Construction, encoding and the scene's settings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "App/GPU/GpuCommandBuffer.hpp"
#include "App/GPU/GpuDevice.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/Scenes/Sandburst/SandShaders.hpp"
#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"
#include "App/Support/VizFlightRecorder.hpp"

namespace tw {
namespace {

// Owns the renderer's GPU objects and turns the state left by the frame step into draw calls. The
// constructor builds the pipelines, the quilt indices and the spotlight helper, and throws if a
// shader function or the index buffer is missing. After that, encode reads uniforms_, dynCounts_
// and the grain buffers, so update has to run before it in a frame. The setters store values,
// clamping the numeric ones; those that change the grains raise a pending flag, which update later
// turns into a rebuild.
struct PipeSpec {
  const char* vertex;
  const char* fragment;
  GpuBlendFactor srcRGB, dstRGB, srcAlpha, dstAlpha;
  const char* label;
};

constexpr auto SA = GpuBlendFactor::sourceAlpha;
constexpr auto OMSA = GpuBlendFactor::oneMinusSourceAlpha;
constexpr auto ONE = GpuBlendFactor::one;
constexpr auto ZERO = GpuBlendFactor::zero;

}  // namespace

SandburstRenderer::SandburstRenderer(std::shared_ptr<GpuDevice> device, std::shared_ptr<GpuShaderLibrary> library,
                                     VizGPUTier /*tier*/)
    : device_(std::move(device)), library_(std::move(library)) {
  const GpuShaderLibrary& lib = library_ ? *library_ : device_->library();
  // Most rows are plain alpha blending. Bloom adds its colour and leaves the target's alpha alone
  // (ZERO, ONE). The snapshot takes source alpha at full weight, so a grain of alpha 0.5 over an
  // empty target leaves 0.5; with SA it would leave 0.25.
  const PipeSpec specs[] = {
      {"sand_grain_vs", "sand_grain_fs", SA, OMSA, SA, OMSA, "sand grains"},
      {"sand_dyn_vs", "sand_fling_fs", SA, OMSA, SA, OMSA, "sand fling"},
      {"sand_dyn_vs", "sand_pile_fs", SA, OMSA, SA, OMSA, "sand pile"},
      {"sand_ring_vs", "sand_ring_fs", SA, OMSA, SA, OMSA, "sand ring"},
      {"sand_dyn_vs", "sand_bloom_fs", ONE, ONE, ZERO, ONE, "sand bloom"},
      {"sand_dyn_vs", "sand_hole_fs", SA, OMSA, SA, OMSA, "sand hole"},
      {"sand_slice_vs", "sand_slice_fs", SA, OMSA, SA, OMSA, "sand slice"},
      {"sand_slice_vs", "sand_slice_shadow_fs", SA, OMSA, SA, OMSA, "sand slice shadow"},
      {"sand_slice_vs", "sand_slice_imprint_fs", SA, OMSA, SA, OMSA, "sand slice imprint"},
      {"sand_dyn_vs", "sand_pile_fs", SA, OMSA, ONE, OMSA, "sand snapshot"},
      {"sand_grain_lean_vs", "sand_grain_fs", SA, OMSA, SA, OMSA, "sand grains (lean)"},
      {"sand_grain_touch_vs", "sand_grain_fs", SA, OMSA, SA, OMSA, "sand grains (touch)"},
  };
  // Parallel to specs: entry i receives the pipeline of row i, so a row added or moved there needs
  // the same change here.
  std::shared_ptr<GpuRenderPipeline>* targets[] = {&grainPipe_, &flingPipe_,       &pilePipe_,        &ringPipe_,
                                                   &bloomPipe_, &holePipe_,        &slicePipe_,       &sliceShadowPipe_,
                                                   &sliceImprintPipe_, &snapPipe_, &grainLeanPipe_,
                                                   &grainTouchPipe_};
  for (size_t i = 0; i < std::size(specs); ++i) {
    const PipeSpec& s = specs[i];
    // Checked before the pipeline is made, so the error can name the function that is absent.
    if (!lib.has(s.vertex)) throw SandPipelineError::missingFunction(s.vertex);
    if (!lib.has(s.fragment)) throw SandPipelineError::missingFunction(s.fragment);
    GpuRenderPipelineDescriptor d;
    d.vertexFunction = s.vertex;
    d.fragmentFunction = s.fragment;
    d.library = &lib;
    d.blendingEnabled = true;
    d.sourceRGBBlendFactor = s.srcRGB;
    d.destinationRGBBlendFactor = s.dstRGB;
    d.sourceAlphaBlendFactor = s.srcAlpha;
    d.destinationAlphaBlendFactor = s.dstAlpha;
    d.label = s.label;
    // Just the three grain pipelines read SandGrainPacked through vertex attributes; the others
    // are built without a vertex layout.
    if (targets[i] == &grainPipe_ || targets[i] == &grainLeanPipe_ || targets[i] == &grainTouchPipe_)
      d.vertexAttributes = sandGrainAttributes();
    *targets[i] = device_->makeRenderPipeline(d);
  }

  std::vector<uint16_t> quilt;
  quilt.reserve(kSandQuiltIndexCount);
  for (int r = 0; r < kSandQuiltSide - 1; ++r) {
    for (int c = 0; c < kSandQuiltSide - 1; ++c) {
      // Two triangles per grid square, from its first corner v: (v, v+1, v+side) and (v+1,
      // v+side+1, v+side). Indices are 16 bits wide, so the side can't exceed 256, where the last
      // vertex is 65535. The index count is 6 × (side − 1)², which kSandQuiltIndexCount has to
      // equal.
      const auto v = uint16_t(kSandQuiltSide * r + c);
      for (int k : {0, 1, kSandQuiltSide, 1, kSandQuiltSide + 1, kSandQuiltSide}) quilt.push_back(uint16_t(v + k));
    }
  }
  quiltIdx_ = device_->makeBuffer(quilt.data(), quilt.size() * sizeof(uint16_t));
  if (!quiltIdx_) throw SandPipelineError::bufferAllocation();
  quiltIdxN_ = kSandQuiltIndexCount;

  SpotlightFX::Options spotOptions;
  // Passed as a function, so the setting is read at each call and not frozen at construction.
  spotOptions.reduceMotion = [] { return ReduceMotion::current(); };
  spot_ = std::make_unique<SpotlightFX>(*device_, lib, std::move(spotOptions));
}

SandburstRenderer::~SandburstRenderer() = default;

void SandburstRenderer::setMediaClock(MediaClock clock) { mediaClock_ = std::move(clock); }

// Seconds from the injected clock if there is one, else from the monotonic steady clock. The
// starting point is arbitrary, so only differences between two readings mean anything.
double SandburstRenderer::mediaNow() const {
  if (mediaClock_) return mediaClock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SandburstRenderer::encode(GpuRenderEncoder& enc, VizStageView* /*view*/) {
  if (!laid_) return;
  const SandUniforms u = uniforms_;
  // Bound once for the whole pass: the grain, ring and point draws below rebind slot 0 only.
  enc.setVertexBytes(&u, sizeof u, 1);
  const SandDynCounts& n = dynCounts_;
  // A scene at rest allocates no dynamic buffers. If there is nothing to draw or allocation fails,
  // dyn stays null and each drawDyn call returns early.
  const bool anyDynamic = n.fling + n.driz + n.seated + n.flight + n.bloom > 0;
  const std::shared_ptr<GpuBuffer> dyn =
      anyDynamic && makeDynamicBuffers() ? dynBufs_[size_t(frameIndex_)] : nullptr;

  const auto drawDyn = [&](const std::shared_ptr<GpuRenderPipeline>& pipe, int start, int count) {
    if (count <= 0 || !dyn) return;
    enc.setRenderPipeline(pipe);
    enc.setVertexBuffer(dyn, 0, 0);
    enc.drawPrimitives(GpuPrimitiveType::point, start, count);
  };

  if (grainGpu_ && ngrains_ > 0) {
    // The first draw of a build's grains also copies them to the device:
    // its own span, and a note of what it cost.
    const bool first = !std::exchange(grainsDrawn_, true);
    VizFlightRecorder::begin(first ? "sand grains, first draw" : "sand grains");
    const double t0 = first ? mediaNow() : 0;
    // Limits the draw to what the buffer holds: with 1000 live grains and room for 900, 900 are
    // drawn.
    const int64_t live = std::min<int64_t>(ngrainsLive_, int64_t(grainGpu_->length() / sizeof(SandGrainPacked)));
    // The leaving grains, while the morph draws them, after the arriving.
    const int64_t leaving =
        grainLeaveGpu_ ? std::min<int64_t>(ngrains_ - ngrainsLive_,
                                           int64_t(grainLeaveGpu_->length() / sizeof(SandGrainPacked)))
                       : 0;
    // ngrains_ counts arriving and leaving grains together. The difference could go below zero,
    // hence the floor at 0.
    const int64_t count = live + std::max<int64_t>(leaving, 0);
    // The cheapest function that draws the same picture: without the
    // effects that add nothing now.
    const bool lean = sandGrainEffectsIdle(u);
    const bool touch = !lean && sandGrainLightsIdle(u);
    enc.setRenderPipeline(lean ? grainLeanPipe_ : touch ? grainTouchPipe_ : grainPipe_);
    enc.setVertexBuffer(grainGpu_, 0, 0);
    if (live > 0) enc.drawPrimitives(GpuPrimitiveType::point, 0, int(live));
    if (leaving > 0) {
      enc.setVertexBuffer(grainLeaveGpu_, 0, 0);
      enc.drawPrimitives(GpuPrimitiveType::point, 0, int(leaving));
    }
    VizFlightRecorder::end();
    if (touch) {
      touchGrainsWarm_ = true;
    } else if (lean && !touchGrainsWarm_ && !first) {
      // The touch function is first needed when the pointer enters the
      // sand, and a software renderer compiles a function at its first draw:
      // a stall of a tenth of a second or more at that moment. One grain of
      // nothing (no size, not visible) drawn with it on an early frame
      // compiles it before then and adds nothing to the picture.
      touchGrainsWarm_ = true;
      // The flag is already set, so a failed allocation is not tried again on later frames; the
      // function then compiles at its first real use.
      if (!grainWarmGpu_) grainWarmGpu_ = device_->makeBuffer(sizeof(SandGrainPacked));
      if (grainWarmGpu_) {
        VizFlightRecorder::begin("sand grains, warm-up");
        enc.setRenderPipeline(grainTouchPipe_);
        enc.setVertexBuffer(grainWarmGpu_, 0, 0);
        enc.drawPrimitives(GpuPrimitiveType::point, 0, 1);
        VizFlightRecorder::end();
      }
    }
    if (first) {
      char line[112];
      std::snprintf(line, sizeof line, "sand first draw %.1f ms (%lld grains, %lld arriving)",
                    (mediaNow() - t0) * 1000, (long long)count, (long long)ngrainsLive_);
      VizFlightRecorder::note(line);
    }
  }
  if (ringBuf_ && nring_ > 0) {
    enc.setRenderPipeline(ringPipe_);
    enc.setVertexBuffer(ringBuf_, 0, 0);
    enc.drawPrimitives(GpuPrimitiveType::line, 0, nring_);
  }
  // Blending makes the draw order the stacking order: the seated pile lies under the slice, flung
  // grains go over it, then spotlights, grains in flight, the hole and finally the bloom.
  drawDyn(pilePipe_, kSandDynSeatedStart, dynCounts_.seated);
  encodeSlice(enc);
  drawDyn(pilePipe_, 0, dynCounts_.fling);
  // The drizzle vertices follow directly after the flung ones in the shared buffer.
  drawDyn(flingPipe_, dynCounts_.fling, dynCounts_.driz);
  if (stage_)
    spot_->encode(enc, SpotPoint{float(stage_->drawableSize.width()), float(stage_->drawableSize.height())});
  // Grains in flight are packed against the end of their region: with 10 of them, the draw starts
  // 10 vertices before kSandDynBloomStart.
  drawDyn(pilePipe_, kSandDynBloomStart - dynCounts_.flight, dynCounts_.flight);
  if (const std::optional<DynVertex> hole = blackHoleVertex()) {
    // The hole outgrows the point sizes some GL implementations allow (the
    // software one stops at 255 px), so it is drawn as a quad the vertex
    // function spreads around the one vertex.
    enc.setRenderPipeline(holePipe_);
    enc.setVertexBytes(&*hole, sizeof(DynVertex), 0);
    const float quad = 1, point = 0;
    enc.setVertexBytes(&quad, sizeof quad, kSandQuadFlagIndex);
    const float feed[8] = {holeFeedCol_.r, holeFeedCol_.g, holeFeedCol_.b, holeFeed_, holeSpin_, 0, 0, 0};
    enc.setFragmentBytes(feed, sizeof feed, 0);
    enc.setFragmentBytes(&u, sizeof u, 1);
    enc.drawPrimitives(GpuPrimitiveType::triangle, 0, kSandQuadVertices);
    // The bloom pipeline uses the same vertex function but draws points, so the quad flag has to
    // go back to 0 before it.
    enc.setVertexBytes(&point, sizeof point, kSandQuadFlagIndex);
  }
  drawDyn(bloomPipe_, kSandDynBloomStart, std::min(dynCounts_.bloom, kSandDynBloomMax));
}

// All or nothing: encode indexes the three buffers by frameIndex_, so a partial set is thrown away
// and the next call starts over.
bool SandburstRenderer::makeDynamicBuffers() {
  while (dynBufs_.size() < 3) {
    std::shared_ptr<GpuBuffer> buffer = device_->makeBuffer(kSandDynBufferBytes);
    if (!buffer) {
      dynBufs_.clear();
      return false;
    }
    dynBufs_.push_back(std::move(buffer));
  }
  return true;
}

// Call only at rest, since it discards the dynamic grains. Zeroing the counts keeps encode from
// allocating the buffers again straight away, and the swap frees the scratch vector's capacity,
// which clear() would keep.
void SandburstRenderer::releaseIdleMemory() {
  // At rest nothing flies, lies in the pile or blooms.
  dynBufs_.clear();
  dynCounts_ = {};
  std::vector<DynVertex>().swap(pileScratch_);
}

// ---- Settings ---------------------------------------------------------------------

void SandburstRenderer::setPaletteContext(std::shared_ptr<VizPaletteContext> palette) {
  palette_ = std::move(palette);
}

// A list that isn't empty keeps isQuiet false, so pass an empty one when the spotlights end.
void SandburstRenderer::setSpotlights(const VizNodes& nodes) { spotNodes_ = nodes; }

void SandburstRenderer::setResultsMode(bool on) {
  if (on == resultsMode_) return;
  resultsMode_ = on;
  if (laid_) tintsPending_ = true;
}

// Before the first layout there is nothing to recolour, so no flag is raised.
void SandburstRenderer::tintsDidChange() {
  if (laid_) tintsPending_ = true;
}

// Read by buildUniforms on each frame, so a change needs no rebuild.
void SandburstRenderer::setSandSize(float value) { sizeK_ = std::clamp(value, 0.1f, 8.f); }

// Compares the clamped value: going from 25 to 30 stays at 20 and asks for no rebuild.
void SandburstRenderer::setGrainSize(float value) {
  const float v = std::clamp(value, 0.1f, 20.f);
  if (v != grainK_) grainPending_ = true;
  grainK_ = v;
}

void SandburstRenderer::setSprayAmount(float value) { sprayQty_ = std::clamp(value, 0.f, 20.f); }
void SandburstRenderer::setTouchSand(bool on) { touchOn_ = on; }
void SandburstRenderer::setDragReturn(float value) { dragReturnDur_ = std::clamp(value, 0.02f, 30.f); }
void SandburstRenderer::setShedSize(float value) { shedGrainScale_ = std::clamp(value, 0.05f, 20.f); }
void SandburstRenderer::setTrashStyle(int64_t style) { trashStyle_ = std::clamp<int64_t>(style, 0, 2); }

}  // namespace tw
