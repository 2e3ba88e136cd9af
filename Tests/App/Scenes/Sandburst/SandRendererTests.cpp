// The sand renderer over the recording device: construction, the records it
// hands the GPU, its settings, the morph transition and the governor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "App/GPU/GpuError.hpp"
#include "App/GPU/GpuHalf.hpp"
#include "App/Scenes/Sandburst/SandShaders.hpp"
#include "App/Scenes/Sandburst/SandTestSupport.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::SandRig;
using testing::sandFixture;
using testing::sandStage;

using Call = GpuRecordedCall::Kind;

TEST(SandRendererCore, BuildsTwelvePipelinesQuiltAndDynamicBuffers) {
  SandRig rig;
  const auto& pipes = rig.device->pipelinesMade();
  // The spotlight effect makes its own after the scene's twelve.
  ASSERT_GE(pipes.size(), 12u);
  const std::pair<const char*, const char*> names[] = {
      {"sand_grain_vs", "sand_grain_fs"},  {"sand_dyn_vs", "sand_fling_fs"},
      {"sand_dyn_vs", "sand_pile_fs"},     {"sand_ring_vs", "sand_ring_fs"},
      {"sand_dyn_vs", "sand_bloom_fs"},    {"sand_dyn_vs", "sand_hole_fs"},
      {"sand_slice_vs", "sand_slice_fs"},  {"sand_slice_vs", "sand_slice_shadow_fs"},
      {"sand_slice_vs", "sand_slice_imprint_fs"}, {"sand_dyn_vs", "sand_pile_fs"}};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(pipes[i]->vertexFunction(), names[i].first) << i;
    EXPECT_EQ(pipes[i]->fragmentFunction(), names[i].second) << i;
    EXPECT_TRUE(pipes[i]->descriptor().blendingEnabled);
  }
  const auto& bloom = pipes[4]->descriptor();
  EXPECT_EQ(bloom.sourceRGBBlendFactor, GpuBlendFactor::one);
  EXPECT_EQ(bloom.destinationRGBBlendFactor, GpuBlendFactor::one);
  EXPECT_EQ(bloom.sourceAlphaBlendFactor, GpuBlendFactor::zero);
  EXPECT_EQ(bloom.destinationAlphaBlendFactor, GpuBlendFactor::one);
  const auto& snap = pipes[9]->descriptor();
  EXPECT_EQ(snap.sourceRGBBlendFactor, GpuBlendFactor::sourceAlpha);
  EXPECT_EQ(snap.sourceAlphaBlendFactor, GpuBlendFactor::one);
  EXPECT_EQ(pipes[0]->descriptor().destinationRGBBlendFactor, GpuBlendFactor::oneMinusSourceAlpha);
  // The lean grain function: the same fragment function, blending and records.
  EXPECT_EQ(pipes[10]->vertexFunction(), "sand_grain_lean_vs");
  EXPECT_EQ(pipes[10]->fragmentFunction(), "sand_grain_fs");
  EXPECT_EQ(pipes[10]->descriptor().destinationRGBBlendFactor, GpuBlendFactor::oneMinusSourceAlpha);
  EXPECT_EQ(pipes[10]->descriptor().vertexAttributes.size(), pipes[0]->descriptor().vertexAttributes.size());
  // And the one with the pointer's push alone.
  ASSERT_GE(pipes.size(), 12u);
  EXPECT_EQ(pipes[11]->vertexFunction(), "sand_grain_touch_vs");
  EXPECT_EQ(pipes[11]->fragmentFunction(), "sand_grain_fs");
  EXPECT_EQ(pipes[11]->descriptor().destinationRGBBlendFactor, GpuBlendFactor::oneMinusSourceAlpha);
  EXPECT_EQ(pipes[11]->descriptor().vertexAttributes.size(), pipes[0]->descriptor().vertexAttributes.size());

  const auto& quilt = rig.renderer->quiltIndexBuffer();
  ASSERT_EQ(quilt->length(), 768u);
  const auto* idx = static_cast<const uint16_t*>(quilt->bytes());
  const uint16_t firstSquare[] = {0, 1, 9, 1, 10, 9, 1, 2, 10, 2, 11, 10};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(idx[i], firstSquare[i]);
  EXPECT_EQ(idx[383], 79);  // last square: v = 70, its last index v + 9
  // The dynamic sections get their buffers with the first grains that fly.
  EXPECT_TRUE(rig.renderer->dynamicBuffers().empty());
}

TEST(SandRendererCore, MissingFunctionOrBufferFailsConstruction) {
  auto library = makeSceneShaderLibrary();
  library.remove("sand_slice_imprint_fs");
  auto device = std::make_shared<RecordingGpuDevice>(library);
  try {
    SandburstRenderer r(device, nullptr, VizGPUTier::mac2);
    FAIL() << "built without sand_slice_imprint_fs";
  } catch (const SandPipelineError& e) {
    EXPECT_EQ(e.kind(), SandPipelineError::Kind::missingFunction);
    EXPECT_EQ(e.functionName(), "sand_slice_imprint_fs");
  }
  EXPECT_EQ(device->pipelinesMade().size(), 8u);

  {  // the quilt; the dynamic buffers come later, with the first grains that fly
    const int failAt = 0;
    auto d = std::make_shared<RecordingGpuDevice>(makeSceneShaderLibrary());
    d->failBuffersFrom(failAt);
    try {
      SandburstRenderer r(d, nullptr, VizGPUTier::mac2);
      FAIL() << failAt;
    } catch (const SandPipelineError& e) {
      EXPECT_EQ(e.kind(), SandPipelineError::Kind::bufferAllocation) << failAt;
    }
  }
}

void encodeFrame(SandRig& rig) { testing::encodeSandFrame(rig); }

TEST(SandRendererCore, EncodesNothingBeforeTreeAndStage) {
  const auto f = sandFixture();
  SandRig rig;
  rig.renderer->setTree(f.root, f.root);  // no stage yet
  rig.renderer->update(1.f / 60, 0);
  rig.device->clearRecording();
  encodeFrame(rig);
  for (const auto& c : rig.device->calls())
    EXPECT_TRUE(c.kind == Call::beginPass || c.kind == Call::endEncoding) << int(c.kind);
}

TEST(SandRendererCore, DrawsGrainsAndRingWithTheirRecords) {
  const auto f = sandFixture();
  SandRig rig;
  rig.show(f.root, f.root, sandStage(600));
  rig.renderer->update(1.f / 60, 0.5f);
  rig.device->clearRecording();
  encodeFrame(rig);
  const auto& draws = rig.device->draws();
  ASSERT_EQ(draws.size(), 2u);

  const auto& grains = draws[0];
  EXPECT_EQ(grains.vertexFunction, "sand_grain_lean_vs");  // no pointer, lights or worms
  EXPECT_EQ(grains.primitive, GpuPrimitiveType::point);
  EXPECT_EQ(grains.vertexStart, 0);
  EXPECT_EQ(grains.vertexCount, rig.renderer->ngrains());
  // The draw reads the packed copy of the static records, as attributes.
  ASSERT_TRUE(rig.renderer->grainUploadBuffer());
  EXPECT_EQ(grains.vertexBindings.at(0).buffer, rig.renderer->grainUploadBuffer());
  const auto attributes = grains.pipeline->descriptor().vertexAttributes;
  ASSERT_EQ(attributes.size(), 5u);
  for (const GpuVertexAttribute& a : attributes) {
    EXPECT_EQ(a.stride, sizeof(SandGrainPacked));
    EXPECT_EQ(a.bufferIndex, 0);
  }
  // The uniforms: 560 bytes by value at index 1.
  const GpuRecordedBinding& u = grains.vertexBindings.at(1);
  ASSERT_TRUE(u.isBytes());
  ASSERT_EQ(u.size(), 560u);
  const SandMetrics& m = rig.renderer->metrics();
  EXPECT_FLOAT_EQ(u.floatAt(0), 802);  // res
  EXPECT_FLOAT_EQ(u.floatAt(4), 602);
  EXPECT_FLOAT_EQ(u.floatAt(8), m.Cx);
  EXPECT_FLOAT_EQ(u.floatAt(12), m.Cy);
  EXPECT_FLOAT_EQ(u.floatAt(16), -1000000);  // no pointer
  EXPECT_FLOAT_EQ(u.floatAt(24), 1);         // settled transition
  EXPECT_FLOAT_EQ(u.floatAt(28), 0.5f);
  EXPECT_FLOAT_EQ(u.floatAt(32), 3);
  EXPECT_FLOAT_EQ(u.floatAt(40), 9e9f);  // no hover band
  EXPECT_FLOAT_EQ(u.floatAt(56), 1);     // rim
  EXPECT_FLOAT_EQ(u.floatAt(60), 9e9f);
  EXPECT_FLOAT_EQ(u.floatAt(64), -9e9f);
  EXPECT_FLOAT_EQ(u.floatAt(84), 0.4f);  // ds at the scan root
  EXPECT_FLOAT_EQ(u.floatAt(88), 0.4f);  // dr
  EXPECT_FLOAT_EQ(u.floatAt(96), 1);     // stroke direction

  // Grain 0 is Apps' first home, unmoved (start pose = end pose), packed:
  // poses and delay exact, the rest as half floats (11 bits).
  const GrainStore& store = *rig.renderer->grainStore();
  const GrainHome h = store.home(store.cellOf.at(f.apps->id).first);
  const auto* packed = static_cast<const SandGrainPacked*>(rig.renderer->grainUploadBuffer()->bytes());
  const SandGrainPacked& p = packed[0];
  EXPECT_EQ(p.pose[0], h.a);
  EXPECT_EQ(p.pose[1], h.r);
  EXPECT_EQ(p.pose[2], h.a);
  EXPECT_EQ(p.pose[3], h.r);
  EXPECT_EQ(p.delay, h.delay);
  const std::pair<uint16_t, float> halves[] = {
      {p.sizeVis[0], h.sz},     {p.sizeVis[1], 1},        {p.sizeVis[2], h.sz},     {p.sizeVis[3], 1},
      {p.startCol[0], h.col.r}, {p.startCol[1], h.col.g}, {p.startCol[2], h.col.b}, {p.startCol[3], h.safe},
      {p.endCol[0], h.col.r},   {p.endCol[1], h.col.g},   {p.endCol[2], h.col.b},   {p.endCol[3], h.phase}};
  for (size_t i = 0; i < std::size(halves); ++i)
    EXPECT_NEAR(gpuFloatFromHalf(halves[i].first), halves[i].second, std::fabs(halves[i].second) / 1024) << i;

  const auto& ring = draws[1];
  EXPECT_EQ(ring.vertexFunction, "sand_ring_vs");
  EXPECT_EQ(ring.primitive, GpuPrimitiveType::line);
  EXPECT_EQ(ring.vertexCount, 144);
  const auto& rb = ring.vertexBindings.at(0);
  ASSERT_EQ(rb.buffer->length(), 1152u);
  EXPECT_FLOAT_EQ(rb.floatAt(0), m.Cx + m.R0);
  EXPECT_FLOAT_EQ(rb.floatAt(4), m.Cy);
  EXPECT_NEAR(rb.floatAt(8), m.Cx + m.R0 * std::cos(2 * M_PI / 72), 1e-3);
  EXPECT_NEAR(rb.floatAt(1144), m.Cx + m.R0, 1e-3);  // the last segment closes the circle
  EXPECT_NEAR(rb.floatAt(1148), m.Cy, 1e-3);
}

// The lean grain function may only stand in while every effect it skips
// adds nothing; hover and the deletion band it keeps.
TEST(SandRendererCore, LeanGrainsOnlyWhileTheirSkippedEffectsAreIdle) {
  // `lightsIdle`: the touch function, which keeps only the push, may stand in.
  const struct {
    const char* name;
    void (*set)(SandUniforms&);
    bool idle, lightsIdle;
  } cases[] = {
      {"defaults", [](SandUniforms&) {}, true, true},
      {"hover band", [](SandUniforms& u) { u.hA0 = 0.1f, u.hA1 = 0.4f, u.hRi = 50, u.hRo = 90; }, true, true},
      {"deletion band", [](SandUniforms& u) { u.dA0 = 0.1f, u.dA1 = 0.4f, u.hide = 1; }, true, true},
      {"pointer present, away", [](SandUniforms& u) { u.mp = 1; }, true, true},
      {"pointer in the sand", [](SandUniforms& u) { u.mp = 0.5f, u.mouse[0] = 300, u.mouse[1] = 200; }, false,
       true},
      {"pointer gone", [](SandUniforms& u) { u.mp = 0, u.mouse[0] = 300, u.mouse[1] = 200; }, true, true},
      {"no reach", [](SandUniforms& u) { u.mp = 1, u.mouse[0] = 300, u.dr = 0; }, true, true},
      {"one light", [](SandUniforms& u) { u.spotN = 1; }, false, false},
      {"last worm", [](SandUniforms& u) { u.worm[3][2] = 12; }, false, false},
      {"pointer and a worm", [](SandUniforms& u) { u.mp = 1, u.mouse[0] = 300, u.worm[0][2] = 5; }, false, false},
  };
  for (const auto& c : cases) {
    SandUniforms u;
    c.set(u);
    EXPECT_EQ(sandGrainEffectsIdle(u), c.idle) << c.name;
    EXPECT_EQ(sandGrainLightsIdle(u), c.lightsIdle) << c.name;
  }

  // The renderer follows them: a pointer moving over the sand takes the
  // touch function, and the full one once a light is on as well.
  const auto f = sandFixture();
  SandRig rig;
  rig.show(f.root, f.root, sandStage(600));
  float t = 0.5f;
  for (int i = 0; i < 4; ++i) {
    rig.renderer->hover(QPointF(420 + 4 * i, 300));
    rig.renderer->update(1.f / 60, t += 1.f / 60);
  }
  rig.device->clearRecording();
  encodeFrame(rig);
  ASSERT_FALSE(rig.device->draws().empty());
  EXPECT_FALSE(sandGrainEffectsIdle(rig.renderer->uniforms()));
  EXPECT_EQ(rig.device->draws()[0].vertexFunction, "sand_grain_touch_vs");
  rig.renderer->setSpotlights({f.music});
  for (int i = 4; i < 40 && sandGrainLightsIdle(rig.renderer->uniforms()); ++i) {
    rig.renderer->hover(QPointF(420 + 4 * i, 300));
    rig.renderer->update(1.f / 60, t += 1.f / 60);
  }
  rig.device->clearRecording();
  encodeFrame(rig);
  ASSERT_FALSE(sandGrainLightsIdle(rig.renderer->uniforms()));
  EXPECT_EQ(rig.device->draws()[0].vertexFunction, "sand_grain_vs");
}

// The touch grain function draws one grain of nothing on the second frame
// (so a software renderer compiles it before the pointer needs it), once,
// and not at all once it has drawn the grains itself.
TEST(SandRendererCore, TheTouchGrainFunctionIsWarmedOnceWithAGrainOfNothing) {
  const auto f = sandFixture();
  const auto touchDraws = [](SandRig& rig) {
    std::vector<GpuRecordedDraw> out;
    for (const auto& d : rig.device->draws())
      if (d.vertexFunction == "sand_grain_touch_vs") out.push_back(d);
    return out;
  };
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(f.root, f.root, sandStage(600));
  float t = 0.1f;
  std::vector<size_t> perFrame;
  for (int i = 0; i < 3; ++i) {
    r.update(1.f / 60, t += 1.f / 60);
    rig.device->clearRecording();
    encodeFrame(rig);
    const auto touch = touchDraws(rig);
    perFrame.push_back(touch.size());
    if (touch.empty()) continue;
    EXPECT_EQ(touch[0].vertexCount, 1);
    const std::shared_ptr<GpuBuffer>& grain = touch[0].vertexBindings.at(0).buffer;
    ASSERT_EQ(grain->length(), sizeof(SandGrainPacked));
    EXPECT_EQ(grain, r.grainWarmBuffer());
    const SandGrainVertex nothing = testing::unpackSandGrain(*static_cast<const SandGrainPacked*>(grain->bytes()));
    EXPECT_EQ(nothing.startPose[2] + nothing.startPose[3] + nothing.endPose[2] + nothing.endPose[3], 0);
    EXPECT_EQ(rig.device->draws().at(0).vertexFunction, "sand_grain_lean_vs");  // the grains drawn as before
  }
  EXPECT_EQ(perFrame, (std::vector<size_t>{0, 1, 0}));

  // A pointer in the sand from the first frame on: nothing to warm.
  SandRig hovered;
  hovered.show(f.root, f.root, sandStage(600));
  t = 0.1f;
  for (int i = 0; i < 3; ++i) {
    hovered.renderer->hover(QPointF(420 + 4 * i, 300));
    hovered.renderer->update(1.f / 60, t += 1.f / 60);
    hovered.device->clearRecording();
    encodeFrame(hovered);
    for (const auto& d : touchDraws(hovered)) EXPECT_EQ(d.vertexCount, hovered.renderer->ngrains()) << i;
  }
  EXPECT_FALSE(hovered.renderer->grainWarmBuffer());
}

// A build's grains come packed; frames in between draw the same bytes.
// A drill's morph draws its leaving grains from a buffer of their own after
// the arriving ones, which take a buffer the last frame did not draw; once
// the morph is over the leaving grains go with their buffer, and the buffer
// of the build before with them, so a still map keeps one build's grains.
TEST(SandRendererCore, EachBuildTakesAFreshBufferAndTheBuildBeforeGoesOnceShown) {
  const auto f = sandFixture();
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(f.root, f.root, sandStage(600));
  r.update(1.f / 60, 0.1f);
  encodeFrame(rig);
  const auto first = r.grainUploadBuffer();
  ASSERT_TRUE(first);
  EXPECT_FALSE(r.leavingGrainBuffer());
  EXPECT_EQ(first->length(), size_t(r.ngrains()) * sizeof(SandGrainPacked));
  auto* bytes = static_cast<SandGrainPacked*>(first->contents());
  bytes[0].pose[0] = 1234;
  r.update(1.f / 60, 0.2f);
  encodeFrame(rig);
  EXPECT_EQ(r.grainUploadBuffer(), first);
  EXPECT_EQ(bytes[0].pose[0], 1234);

  float t = 0.3f;
  r.setTree(f.root, f.apps);
  r.update(1.f / 60, t);
  rig.device->clearRecording();
  encodeFrame(rig);
  const auto second = r.grainUploadBuffer();
  const auto leaving = r.leavingGrainBuffer();
  ASSERT_TRUE(second);
  ASSERT_TRUE(leaving);
  EXPECT_NE(second, first);
  EXPECT_EQ(r.spareGrainBuffer(), first);
  ASSERT_GT(r.ngrains(), r.ngrainsLive());
  ASSERT_EQ(second->length(), size_t(r.ngrainsLive()) * sizeof(SandGrainPacked));
  ASSERT_EQ(leaving->length(), size_t(r.ngrains() - r.ngrainsLive()) * sizeof(SandGrainPacked));
  const auto& draws = rig.device->draws();
  ASSERT_GE(draws.size(), 2u);
  EXPECT_EQ(draws[0].vertexBindings.at(0).buffer, second);
  EXPECT_EQ(draws[0].vertexCount, r.ngrainsLive());
  EXPECT_EQ(draws[1].vertexBindings.at(0).buffer, leaving);
  EXPECT_EQ(draws[1].vertexCount, r.ngrains() - r.ngrainsLive());
  EXPECT_EQ(draws[1].pipeline, draws[0].pipeline);
  const auto* gone = static_cast<const SandGrainPacked*>(leaving->bytes());
  for (int64_t i = 0; i < r.ngrains() - r.ngrainsLive(); ++i)
    EXPECT_EQ(testing::unpackSandGrain(gone[i]).endPose[3], 0) << i;

  const std::vector<uint8_t> arriving(static_cast<const uint8_t*>(second->bytes()),
                                      static_cast<const uint8_t*>(second->bytes()) + second->length());
  while (r.transitionRunning()) r.update(0.05f, t += 0.05f);
  EXPECT_EQ(r.ngrains(), r.ngrainsLive());
  EXPECT_FALSE(r.leavingGrainBuffer());
  EXPECT_EQ(leaving->length(), 0u);
  EXPECT_FALSE(r.spareGrainBuffer());
  EXPECT_EQ(first->length(), 0u);
  ASSERT_EQ(r.grainUploadBuffer(), second);
  ASSERT_EQ(second->length(), arriving.size());
  EXPECT_EQ(std::memcmp(second->bytes(), arriving.data(), arriving.size()), 0);
  rig.device->clearRecording();
  encodeFrame(rig);
  ASSERT_EQ(rig.device->draws().size(), 2u);  // the grains and the ring
  EXPECT_EQ(rig.device->draws()[0].vertexCount, r.ngrainsLive());

  // A build shown at once (new tints) takes a new buffer too, and the one
  // it replaces goes at once.
  r.tintsDidChange();
  r.update(1.f / 60, t += 0.05f);
  const auto third = r.grainUploadBuffer();
  ASSERT_TRUE(third);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  EXPECT_EQ(third->length(), size_t(r.ngrains()) * sizeof(SandGrainPacked));
  EXPECT_FALSE(r.spareGrainBuffer());
  EXPECT_EQ(second->length(), 0u);
  r.tintsDidChange();
  r.update(1.f / 60, t += 0.05f);
  EXPECT_NE(r.grainUploadBuffer(), third);
  EXPECT_FALSE(r.spareGrainBuffer());
}

TEST(SandRendererCore, DynamicSectionsDrawInOrderFromTheFramesBuffer) {
  const auto f = sandFixture();
  SandRig rig;
  rig.show(f.root, f.root, sandStage(600));
  rig.renderer->update(1.f / 60, 0.5f);
  rig.renderer->dynamicCounts() = {3, 2, 0, 5, 1};
  rig.device->clearRecording();
  encodeFrame(rig);
  const auto& draws = rig.device->draws();
  ASSERT_EQ(draws.size(), 6u);  // grains, ring, fling, drizzle, flight, bloom
  struct Want {
    const char* fs;
    int start, count;
  };
  const Want want[] = {{"sand_pile_fs", 0, 3}, {"sand_fling_fs", 3, 2}, {"sand_pile_fs", 56091, 5},
                       {"sand_bloom_fs", 56096, 1}};
  ASSERT_EQ(rig.renderer->dynamicBuffers().size(), 3u);
  for (const auto& b : rig.renderer->dynamicBuffers()) EXPECT_EQ(b->length(), 1860608u);
  const auto& dyn = rig.renderer->dynamicBuffers()[size_t(rig.renderer->frameIndex())];
  for (size_t i = 0; i < 4; ++i) {
    const auto& d = draws[i + 2];
    EXPECT_EQ(d.fragmentFunction, want[i].fs) << i;
    EXPECT_EQ(d.vertexStart, want[i].start) << i;
    EXPECT_EQ(d.vertexCount, want[i].count) << i;
    EXPECT_EQ(d.vertexBindings.at(0).buffer, dyn) << i;
  }

  // At rest the buffers go; frames with nothing dynamic make none again.
  rig.renderer->releaseIdleMemory();
  EXPECT_TRUE(rig.renderer->dynamicBuffers().empty());
  rig.renderer->update(1.f / 60, 0.6f);
  rig.device->clearRecording();
  encodeFrame(rig);
  EXPECT_TRUE(rig.renderer->dynamicBuffers().empty());
  for (const auto& d : rig.device->draws()) {
    for (const char* dynamic : {"sand_pile_fs", "sand_fling_fs", "sand_bloom_fs"}) EXPECT_NE(d.fragmentFunction, dynamic);
  }
}

TEST(SandRendererCore, SettersClampAndMarkRebuilds) {
  const auto f = sandFixture();
  SandRig rig;
  auto& r = *rig.renderer;
  r.setGrainSize(25);
  EXPECT_FLOAT_EQ(r.grainSize(), 20);
  EXPECT_TRUE(r.rebuildPending());
  r.setTrashStyle(-3);
  EXPECT_EQ(r.trashStyle(), 0);
  r.setTrashStyle(7);
  EXPECT_EQ(r.trashStyle(), 2);

  rig.show(f.root, f.root, sandStage(600));
  rig.wall += 1;
  r.update(1.f / 60, 0.1f);  // consumes the grain-size rebuild
  EXPECT_FALSE(r.rebuildPending());
  const int64_t stamp = r.buildStamp();
  r.setResultsMode(true);
  EXPECT_TRUE(r.rebuildPending());
  r.update(1.f / 60, 0.2f);
  EXPECT_EQ(r.buildStamp(), stamp + 1);
  r.setResultsMode(true);  // unchanged: no second rebuild
  EXPECT_FALSE(r.rebuildPending());
}

TEST(SandRendererBuild, DrillStartsAMorphThatEndsOnTime) {
  const auto f = sandFixture();
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(f.root, f.root, sandStage(600));
  EXPECT_FALSE(r.transitionRunning());
  r.setTree(f.root, f.apps);
  EXPECT_TRUE(r.transitionRunning());
  EXPECT_FLOAT_EQ(r.transitionDuration(), 0.65f);
  EXPECT_GT(r.ngrains(), r.ngrainsLive());  // Music and Notes are leaving

  // One stall moves the morph by 0.05 / 0.65 only.
  float t = 0;
  r.update(0.5f, t += 0.5f);
  EXPECT_NEAR(r.transition(), 0.05f / 0.65f, 1e-5);
  int frames = 0;
  while (r.transitionRunning() && frames < 100) {
    r.update(0.05f, t += 0.05f);
    ++frames;
  }
  EXPECT_EQ(frames, 12);  // 0.05 + 12 x 0.05 reaches 0.65
  EXPECT_EQ(r.ngrains(), r.ngrainsLive());

  // A deletion (same drill root, a cell detached) morphs four times longer.
  f.apps->removeChild(f.small);
  r.setTree(f.root, f.apps);
  EXPECT_FLOAT_EQ(r.transitionDuration(), 2.6f);
}

TEST(SandRendererBuild, ResizeSoonAfterABuildWaitsForTheFrame) {
  const auto f = sandFixture();
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(f.root, f.root, sandStage(600));
  const int64_t stamp = r.buildStamp();
  rig.wall += 0.05;
  r.resize(sandStage(500));
  EXPECT_EQ(r.buildStamp(), stamp);
  EXPECT_TRUE(r.rebuildPending());
  EXPECT_FALSE(r.isQuiet());
  r.update(1.f / 60, 0.1f);
  EXPECT_EQ(r.buildStamp(), stamp);  // still within 0.08 s
  rig.wall += 0.04;
  r.update(1.f / 60, 0.2f);
  EXPECT_EQ(r.buildStamp(), stamp + 1);
  EXPECT_FLOAT_EQ(r.metrics().ROUT, 250);
  EXPECT_TRUE(r.isQuiet());
}

TEST(SandRendererBuild, EachBuildTakesANewGrainBufferAndNotesItsTime) {
  testing::ScratchDir scratch;
  const std::string log = scratch.path() + "/flight.log";
  VizFlightRecorder::setLogPath(log);
  const auto f = sandFixture();
  SandRig rig;
  rig.show(f.root, f.root, sandStage(600));
  // In-place rebuilds morph nothing: each shows its grains at once, and the
  // buffer of the build before goes, bytes and all.
  auto shown = rig.renderer->grainUploadBuffer();
  for (float t : {0.1f, 0.2f, 0.3f}) {
    rig.renderer->tintsDidChange();
    rig.renderer->update(1.f / 60, t);
    const auto now = rig.renderer->grainUploadBuffer();
    ASSERT_TRUE(now) << t;
    EXPECT_NE(now, shown) << t;
    EXPECT_EQ(shown->length(), 0u) << t;
    EXPECT_FALSE(rig.renderer->spareGrainBuffer()) << t;
    shown = now;
  }
  VizFlightRecorder::sync();
  VizFlightRecorder::setLogPath("");
  const std::string text = testing::readText(log);
  EXPECT_NE(text.find("sand build 0.0 ms (" + std::to_string(rig.renderer->ngrains()) + " grains)"),
            std::string::npos)
      << text;
}

// ---- Governor -----------------------------------------------------------------------

TEST(SandGovernor, SlowFramesLowerTheBudgetAndFastFramesRaiseIt) {
  const auto f = sandFixture();
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(f.root, f.root, sandStage(600));
  // Frame i at time 0.04 i: the governor first acts after 3 s, at i = 76.
  int i = 0;
  float t = 0;
  const auto frame = [&](float dt) {
    t = float(i++) * dt;
    r.update(dt, t);
  };
  while (i <= 75) frame(0.04f);
  EXPECT_FLOAT_EQ(r.governorFactor(), 1);
  EXPECT_GT(r.fpsEMA(), 19);

  // 80 slow frames do nothing, the 81st steps down and rebuilds with a morph.
  for (int i = 0; i < 80; ++i) frame(0.04f);
  EXPECT_FLOAT_EQ(r.governorFactor(), 1);
  const int64_t stamp = r.buildStamp();
  frame(0.04f);
  EXPECT_FLOAT_EQ(r.governorFactor(), 0.75f);
  EXPECT_EQ(r.grainBudget(), 225000);
  EXPECT_EQ(r.buildStamp(), stamp + 1);
  EXPECT_TRUE(r.transitionRunning());

  // Slow frames keep stepping down to the floor of a quarter.
  for (int k = 0; k < 2000; ++k) frame(0.04f);
  EXPECT_FLOAT_EQ(r.governorFactor(), 0.25f);
  EXPECT_EQ(r.grainBudget(), 75000);

  // Fast frames right after a lowering: no raise for 10 s, then one per
  // 5 s of good frames (each followed by 2.5 s of calm).
  r.setDebugTuning({1, false, 1, true});
  r.setDebugTuning({1, true, 1, true});  // off and on: back to the full budget
  EXPECT_FLOAT_EQ(r.governorFactor(), 1);
  for (int k = 0; k < 1000 && r.governorFactor() == 1; ++k) frame(0.04f);
  ASSERT_FLOAT_EQ(r.governorFactor(), 0.75f);
  const float lowered = t;
  float raisedAt = -1;
  float fastT = t;
  while (fastT < t + 60 && r.governorFactor() < 1) {
    const float before = r.governorFactor();
    r.update(0.01f, fastT += 0.01f);
    if (raisedAt < 0 && r.governorFactor() > before) raisedAt = fastT;
  }
  EXPECT_GE(raisedAt - lowered, 10);
  EXPECT_FLOAT_EQ(r.governorFactor(), 1);
}

TEST(SandGovernor, OffKeepsTheFullBudget) {
  const auto f = sandFixture();
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(f.root, f.root, sandStage(600));
  float t = 0;
  for (int i = 0; i < 200; ++i) r.update(0.05f, t += 0.05f);
  ASSERT_LT(r.governorFactor(), 1);
  r.setDebugTuning({1, false, 1, true});
  EXPECT_FLOAT_EQ(r.governorFactor(), 1);
  EXPECT_TRUE(r.rebuildPending());
  rig.wall += 1;
  for (int i = 0; i < 400; ++i) r.update(0.05f, t += 0.05f);
  EXPECT_FLOAT_EQ(r.governorFactor(), 1);
  EXPECT_FALSE(r.rebuildPending());
}

}  // namespace
}  // namespace tw
