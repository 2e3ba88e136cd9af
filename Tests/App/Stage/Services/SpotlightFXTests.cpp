#include "App/KeptFrames.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"

#include "App/GPU/GlGpuDevice.hpp"
#include "App/GPU/GpuTestSupport.hpp"
#include "App/GPU/GpuError.hpp"
#include "App/GPU/RecordingGpuDevice.hpp"
#include "App/Stage/Services/SpotlightShaders.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tw {
namespace {

constexpr float kPiF = 3.14159265f;

GpuShaderLibrary spotLibrary() {
  GpuShaderLibrary library;
  addSpotlightShaders(library);
  return library;
}

// A spotlight on a recording device, with a clock the test moves.
struct Rig {
  explicit Rig(SpotlightFX::Options options = {}) : device(library), fx(device, library, std::move(options)) {}

  // Steps at 60 frames a second for `seconds` from the rig's clock.
  void run(float seconds) {
    const int frames = static_cast<int>(std::lround(seconds * 60));
    for (int i = 0; i < frames; ++i) {
      clock += 1.0f / 60;
      fx.step(1.0f / 60, clock);
    }
  }

  GpuShaderLibrary library = spotLibrary();
  RecordingGpuDevice device;
  SpotlightFX fx;
  float clock = 0;
};

SpotlightFX::Target target(SpotShape shape, int64_t id) { return {shape, id}; }

TEST(SpotlightFX, ShapePointsFillTheShapeInsideItsMargin) {
  const SpotShape disc = SpotShape::circle(100, 50, 30);
  const float rho = 30 - 10;
  EXPECT_NEAR(disc.point(1, 1, 10).x, 100 + rho * std::sqrt(0.5f), 1e-4);
  EXPECT_NEAR(disc.point(1, 1, 10).y, 50 + rho * std::sqrt(0.5f), 1e-4);
  EXPECT_EQ(disc.point(1, 0, 10), (SpotPoint{100 + rho, 50}));
  EXPECT_EQ(disc.point(0, 0, 50), (SpotPoint{100, 50}));  // margin wider than the disc

  // u runs along the long side whichever it is; the corner is not used.
  EXPECT_EQ(SpotShape::rrect(0, 0, 200, 50, 9).point(1, -1, 10), (SpotPoint{190, -40}));
  EXPECT_EQ(SpotShape::rrect(0, 0, 50, 200, 9).point(1, -1, 10), (SpotPoint{-40, 190}));

  // A long thin arc: u along the arc, v across it.
  const SpotShape arc = SpotShape::wedge(0, 0, 100, 10, 0, 0.5f);
  const SpotPoint end = arc.point(1, 0, 4);
  EXPECT_NEAR(std::atan2(end.y, end.x), 0.5f - 4.0f / 100, 1e-5);
  EXPECT_NEAR(std::hypot(end.x, end.y), 100, 1e-3);
  const SpotPoint rim = arc.point(0, 1, 4);
  EXPECT_NEAR(rim.x, 106, 1e-4);
  // A thick stubby wedge swaps the roles.
  const SpotShape stub = SpotShape::wedge(0, 0, 100, 40, 0, 0.1f);
  EXPECT_NEAR(std::hypot(stub.point(1, 0, 4).x, stub.point(1, 0, 4).y), 136, 1e-3);

  EXPECT_EQ(arc.size(), 10);
  EXPECT_EQ(arc.longSide(), 50);
  EXPECT_EQ(SpotShape::rrect(0, 0, 200, 50, 0).size(), 50);
}

TEST(SpotlightFX, PoolRadiusAndCountFollowTheShape) {
  // A small disc at 2x: R = max(14, 18.4), n = round(0.571): one pool.
  const SpotShape disc = SpotShape::circle(0, 0, 20);
  EXPECT_FLOAT_EQ(SpotlightFX::poolRadius(disc, 2), 18.4f);
  EXPECT_EQ(SpotlightFX::poolCount(disc, 2), 1);
  // 400 x 100: R = 46, n = round(2.29) = 2.
  const SpotShape wide = SpotShape::rrect(500, 300, 200, 50, 8);
  EXPECT_FLOAT_EQ(SpotlightFX::poolRadius(wide, 2), 46);
  EXPECT_EQ(SpotlightFX::poolCount(wide, 2), 2);
  // The radius is capped at 56 points and never below 7.
  EXPECT_FLOAT_EQ(SpotlightFX::poolRadius(SpotShape::rrect(0, 0, 900, 400, 0), 1), 56);
  EXPECT_FLOAT_EQ(SpotlightFX::poolRadius(SpotShape::circle(0, 0, 1), 1), 7);
  EXPECT_EQ(SpotlightFX::poolCount(SpotShape::rrect(0, 0, 900, 400, 0), 1), 3);
  EXPECT_EQ(SpotlightFX::poolCount(SpotShape::circle(0, 0, 0), 0), 1);  // degenerate: no division trouble

  // A new light on the wide shape: two pools in use on lanes -0.5 and 0.5,
  // starting at the wander point of phases from the first stamp.
  Rig rig;
  rig.fx.setTargets({target(wide, 7)}, 2);
  ASSERT_EQ(rig.fx.lights().size(), 1u);
  const SpotlightFX::Light& light = rig.fx.lights()[0];
  EXPECT_EQ(light.targetId, 7);
  EXPECT_EQ(light.stamp, 1);
  EXPECT_EQ(light.presence, 0);
  EXPECT_EQ(light.contain, 1);
  EXPECT_EQ(light.peel, 1);
  EXPECT_FALSE(light.prev);
  const float lanes[3] = {-0.5f, 0.5f, 0.5f};
  for (int i = 0; i < 3; ++i) {
    const SpotlightFX::Pool& pool = light.pools[static_cast<size_t>(i)];
    const float phU = 1.9f + 2.1f * static_cast<float>(i);
    const float phV = 0.7f * 1.9f + 4.0f * static_cast<float>(i);
    EXPECT_FLOAT_EQ(pool.phU, phU);
    EXPECT_FLOAT_EQ(pool.phV, phV);
    const float u = std::clamp(std::sin(phU) * 0.575f + lanes[i], -1.0f, 1.0f);
    const float v = 0.78f * std::sin(phV) + 0.22f * std::sin(2.31f * phV + 1.3f);
    EXPECT_EQ(pool.pos, wide.point(u, v, 46)) << i;
    EXPECT_EQ(pool.goal, pool.pos);
    EXPECT_FLOAT_EQ(pool.r, 0.4f * 46);
    EXPECT_EQ(pool.on, i < 2 ? 1.0f : 0.0f);
  }
}

TEST(SpotlightFX, TargetsMatchByIdentifierThenRetargetTheStalestLight) {
  Rig rig;
  SpotlightFX& fx = rig.fx;
  std::vector<SpotlightFX::Target> six;
  for (int i = 0; i < 6; ++i) six.push_back(target(SpotShape::circle(100.0f * i, 100, 40), 10 + i));
  fx.setTargets(six, 2);
  ASSERT_EQ(fx.lights().size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(fx.lights()[i].targetId, static_cast<int64_t>(10 + i));
  EXPECT_TRUE(fx.wants());
  rig.run(0.5f);

  // The same identifiers in another order keep their lights and pools; a
  // shape change is followed without a morph.
  const auto before = fx.lights();
  fx.setTargets({target(SpotShape::circle(0, 0, 60), 13), target(SpotShape::circle(1, 1, 40), 11),
                 target(SpotShape::circle(2, 2, 40), 12), target(SpotShape::circle(3, 3, 40), 10)},
                2);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fx.lights()[i].targetId, before[i].targetId);
    EXPECT_EQ(fx.lights()[i].pools[0].pos, before[i].pools[0].pos);
    EXPECT_EQ(fx.lights()[i].peel, 1);
  }
  EXPECT_EQ(fx.lights()[3].shape, SpotShape::circle(0, 0, 60));

  // Only 10 and 12 are matched now (stamp 3); 11 and 13 keep stamp 2. A new
  // identifier takes the first of the stalest, light 1, and morphs from its
  // old shape; a fifth light is never made.
  fx.setTargets({target(SpotShape::circle(0, 0, 40), 10), target(SpotShape::circle(2, 2, 40), 12)}, 2);
  fx.setTargets({target(SpotShape::circle(0, 0, 40), 10), target(SpotShape::circle(2, 2, 40), 12),
                 target(SpotShape::rrect(9, 9, 30, 20, 4), 99)},
                2);
  ASSERT_EQ(fx.lights().size(), 4u);
  EXPECT_EQ(fx.lights()[1].targetId, 99);
  EXPECT_EQ(fx.lights()[1].peel, 0);
  ASSERT_TRUE(fx.lights()[1].prev);
  EXPECT_EQ(*fx.lights()[1].prev, SpotShape::circle(1, 1, 40));
  EXPECT_EQ(fx.lights()[1].stamp, fx.stampCounter());
  EXPECT_FALSE(fx.lights()[3].want);
  EXPECT_EQ(fx.stampCounter(), 4);

  // Lights that are no longer wanted fade and go; the wanted ones stay.
  rig.run(1.5f);
  ASSERT_EQ(fx.lights().size(), 3u);
  EXPECT_EQ(fx.lights()[0].targetId, 10);
  EXPECT_EQ(fx.lights()[1].targetId, 99);
  EXPECT_EQ(fx.lights()[2].targetId, 12);
  EXPECT_EQ(fx.lights()[1].peel, 1);
}

TEST(SpotlightFX, PoolsWanderInsideTheirShapeReproduciblyFromClockAndSeed) {
  // Long enough for three pools at 2x.
  const SpotShape shape = SpotShape::rrect(700, 400, 600, 130, 10);
  auto lit = [&](int64_t seed) {
    auto rig = std::make_unique<Rig>(SpotlightFX::Options{nullptr, seed});
    rig->fx.setTargets({target(shape, 1)}, 2);
    return rig;
  };
  auto a = lit(0);
  auto b = lit(0);
  auto c = lit(5);
  const SpotPoint start = a->fx.lights()[0].pools[0].pos;
  EXPECT_NE(c->fx.lights()[0].pools[0].pos, start);  // another seed, other starting phases

  a->run(2);
  b->run(2);
  const SpotlightFX::Light& light = a->fx.lights()[0];
  EXPECT_NEAR(a->fx.dim(), 1, 1e-3);
  EXPECT_NEAR(light.presence, 1, 1e-3);
  EXPECT_NEAR(light.contain, 1, 1e-2);
  EXPECT_EQ(a->fx.time(), a->clock);
  for (size_t i = 0; i < 3; ++i) {
    const SpotlightFX::Pool& pool = light.pools[i];
    EXPECT_EQ(pool.pos, b->fx.lights()[0].pools[i].pos) << i;  // same clock and seed, same state
    EXPECT_NEAR(pool.r, SpotlightFX::poolRadius(shape, 2), 0.5);
    EXPECT_LE(std::abs(pool.pos.x - 700), 600);
    EXPECT_LE(std::abs(pool.pos.y - 400), 130);
  }
  EXPECT_NE(light.pools[0].pos, start);
  EXPECT_EQ(light.pools[2].on, 1);  // three pools on this shape

  // A long frame counts as 0.05 s; a frame of 0 or less moves nothing.
  auto once = [&](float dt) {
    auto rig = lit(0);
    rig->fx.step(dt, 0.3f);
    return rig->fx.lights()[0];
  };
  EXPECT_EQ(once(0.2f).pools[1].pos, once(0.05f).pools[1].pos);
  EXPECT_EQ(once(0.2f).presence, once(0.05f).presence);
  const SpotlightFX::Light fresh = lit(0)->fx.lights()[0];
  for (float still : {0.0f, -1.0f}) {
    const SpotlightFX::Light stepped = once(still);
    EXPECT_EQ(stepped.pools[1].phU, fresh.pools[1].phU);
    EXPECT_EQ(stepped.pools[1].pos, fresh.pools[1].pos);
    EXPECT_EQ(stepped.presence, 0);
  }
}

TEST(SpotlightFX, ReduceMotionSlowsWanderingAndIsReadAtMostOncePerSecond) {
  int reads = 0;
  bool reduce = false;
  Rig rig(SpotlightFX::Options{[&] {
    ++reads;
    return reduce;
  }});
  EXPECT_EQ(reads, 1);  // at creation
  const SpotShape shape = SpotShape::rrect(700, 400, 600, 130, 10);
  rig.fx.setTargets({target(shape, 1)}, 2);
  rig.run(3);
  EXPECT_EQ(reads, 4);  // at the first step, then about 1 and 2 seconds later
  reduce = true;
  rig.run(1.05f);
  EXPECT_TRUE(rig.fx.reduceMotion());
  EXPECT_EQ(reads, 5);

  // The phases now advance at 0.08 of their speed.
  const float slowBefore = rig.fx.lights()[0].pools[0].phU;
  rig.fx.step(1.0f / 60, rig.clock + 1.0f / 60);
  const float slow = rig.fx.lights()[0].pools[0].phU - slowBefore;
  Rig normal;
  normal.fx.setTargets({target(shape, 1)}, 2);
  const float fastBefore = normal.fx.lights()[0].pools[0].phU;
  normal.fx.step(1.0f / 60, 0.1f);
  const float fast = normal.fx.lights()[0].pools[0].phU - fastBefore;
  EXPECT_GT(fast, 0);
  EXPECT_NEAR(slow / fast, 0.08f, 2e-3);

  // A clock that went back re-reads at once.
  const int readsBefore = reads;
  rig.fx.step(1.0f / 60, 0.5f);
  EXPECT_EQ(reads, readsBefore + 1);
}

TEST(SpotlightFX, ClearedLightsStayUntilTheEffectHasFadedThenGoAtOnce) {
  Rig rig;
  rig.fx.setTargets({target(SpotShape::circle(100, 100, 50), 1), target(SpotShape::circle(300, 100, 50), 2)}, 1);
  rig.run(1);
  rig.fx.clearTargets();
  EXPECT_FALSE(rig.fx.wants());
  int frames = 0;
  while (rig.fx.dim() >= 0.004f && frames < 600) {
    ASSERT_EQ(rig.fx.lights().size(), 2u);
    rig.run(1.0f / 60);
    ++frames;
  }
  EXPECT_GT(frames, 40);  // about 0.16 s per factor e
  EXPECT_TRUE(rig.fx.lights().empty());
  // Nothing left: stepping keeps dim where it is and draws nothing.
  const float dim = rig.fx.dim();
  rig.run(0.5f);
  EXPECT_EQ(rig.fx.dim(), dim);
}

TEST(SpotlightFX, PoolLanesKeepTheEightBrightestEarlierLightsFirst) {
  Rig rig;
  EXPECT_EQ(rig.fx.poolLanes(false).count, 0);  // nothing shows before the first step
  std::vector<SpotlightFX::Target> four;
  for (int i = 0; i < 4; ++i) four.push_back(target(SpotShape::rrect(300.0f * i + 200, 400, 200, 100, 6), i));
  rig.fx.setTargets(four, 1);
  for (size_t l = 0; l < 4; ++l) ASSERT_EQ(SpotlightFX::poolCount(four[l].shape, 1), 3);
  rig.run(0.25f);

  const SpotlightFX::PoolLanes lanes = rig.fx.poolLanes(false);
  ASSERT_EQ(lanes.count, 8);
  const int lightOf[8] = {0, 0, 0, 1, 1, 1, 2, 2};
  for (size_t n = 0; n < 8; ++n) {
    const size_t l = static_cast<size_t>(lightOf[n]);
    const SpotlightFX::Pool& pool = rig.fx.lights()[l].pools[n - 3 * l];
    EXPECT_EQ(lanes.axis[n][3], static_cast<float>(l));
    EXPECT_EQ(lanes.pool[n][0], pool.pos.x);
    EXPECT_EQ(lanes.pool[n][1], pool.pos.y);
    EXPECT_FLOAT_EQ(lanes.pool[n][3], pool.on * rig.fx.lights()[l].presence);
    // The beam comes from above the top edge.
    EXPECT_GT(lanes.axis[n][1], 0);
    EXPECT_NEAR(std::hypot(lanes.axis[n][0], lanes.axis[n][1]), 1, 1e-5);
    EXPECT_GE(lanes.axis[n][2], 1);
  }
  const SpotlightFX::PoolLanes dimmed = rig.fx.poolLanes(true);
  EXPECT_FLOAT_EQ(dimmed.pool[0][3], lanes.pool[0][3] * rig.fx.dim());

  // Brighter lights win over order: fade light 0 out and light 3 is kept.
  four.erase(four.begin());
  rig.fx.setTargets(four, 1);
  rig.run(0.2f);
  const SpotlightFX::PoolLanes later = rig.fx.poolLanes(false);
  ASSERT_EQ(later.count, 8);
  for (size_t n = 0; n < 8; ++n) EXPECT_NE(later.axis[n][3], 0) << n;
}

TEST(SpotlightFX, EncodesThreeBlendedPassesWithTheRecordAtItsOffsets) {
  Rig rig;
  const SpotShape disc = SpotShape::circle(200, 150, 60);
  const SpotShape cell = SpotShape::rrect(500, 300, 80, 40, 6);
  const SpotShape arc = SpotShape::wedge(400, 400, 200, 30, -1.2f, 0.4f);
  rig.fx.setTargets({target(disc, 1), target(cell, 2)}, 2);
  rig.run(0.5f);
  // Light 1 is handed to the wedge and is mid-morph from the cell.
  rig.fx.setTargets({target(disc, 1), target(arc, 3)}, 2);
  rig.run(0.1f);

  auto commands = rig.device.makeCommandBuffer();
  auto encoder = commands->makeRenderEncoder(GpuRenderPassDescriptor{});
  rig.fx.encode(*encoder, {800, 600});
  encoder->endEncoding();

  const auto& draws = rig.device.draws();
  ASSERT_EQ(draws.size(), 3u);
  const char* fragments[3] = {"spot_dim_fs", "spot_gain_fs", "spot_glow_fs"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(draws[i].vertexFunction, "spot_fullscreen_vs");
    EXPECT_EQ(draws[i].fragmentFunction, fragments[i]);
    EXPECT_EQ(draws[i].primitive, GpuPrimitiveType::triangle);
    EXPECT_EQ(draws[i].vertexStart, 0);
    EXPECT_EQ(draws[i].vertexCount, 3);
    EXPECT_TRUE(draws[i].vertexBindings.empty());
    ASSERT_EQ(draws[i].fragmentBindings.count(0), 1u);
    EXPECT_TRUE(draws[i].fragmentBindings.at(0).isBytes());
    ASSERT_EQ(draws[i].fragmentBindings.at(0).size(), 656u);
    EXPECT_EQ(draws[i].fragmentBindings.at(0).bytes, draws[0].fragmentBindings.at(0).bytes);
  }

  const GpuRecordedBinding& bytes = draws[0].fragmentBindings.at(0);
  auto vec = [&](size_t offset) {
    return std::array<float, 4>{bytes.floatAt(offset), bytes.floatAt(offset + 4), bytes.floatAt(offset + 8),
                                bytes.floatAt(offset + 12)};
  };
  using V = std::array<float, 4>;
  const SpotlightFX& fx = rig.fx;
  const float dim = fx.dim();
  const SpotlightFX::PoolLanes lanes = fx.poolLanes(false);
  EXPECT_EQ(vec(0), (V{800, 600, rig.clock, 2}));
  EXPECT_EQ(vec(16), (V{0.72f * dim, 0.55f * dim, 2, static_cast<float>(lanes.count)}));
  EXPECT_EQ(vec(32), (V{0.01f, 0.011f, 0.02f, 0.22f}));
  EXPECT_EQ(vec(48), (V{1.0f, 0.94f, 0.82f, 0.07f * dim}));
  EXPECT_EQ(vec(64), (V{0.42f, 1.9f, 0.08f * dim, 12}));
  // shapeA, shapeB: the disc and the wedge; empty slots stay zero.
  EXPECT_EQ(vec(80), (V{200, 150, 60, 1}));
  EXPECT_EQ(vec(96), (V{400, 400, 200, 3}));
  EXPECT_EQ(vec(112), (V{}));
  EXPECT_EQ(vec(144), (V{}));
  EXPECT_EQ(vec(160), (V{30, -1.2f, 0.4f, 0}));
  // prevA, prevB: only the morphing light, from the rounded rectangle.
  const SpotlightFX::Light& morphing = fx.lights()[1];
  ASSERT_LT(morphing.peel, 1);
  EXPECT_EQ(vec(208), (V{}));
  EXPECT_EQ(vec(224), (V{500, 300, 6, 2}));
  EXPECT_EQ(vec(288), (V{80, 40, 0, 0}));
  // light: contain, peel, presence, max(2, size).
  EXPECT_EQ(vec(336), (V{fx.lights()[0].contain, fx.lights()[0].peel, fx.lights()[0].presence, 60}));
  EXPECT_EQ(vec(352), (V{morphing.contain, morphing.peel, morphing.presence, 30}));
  EXPECT_EQ(vec(368), (V{}));
  for (size_t n = 0; n < 8; ++n) {
    EXPECT_EQ(vec(400 + 16 * n), lanes.pool[n]) << n;
    EXPECT_EQ(vec(528 + 16 * n), lanes.axis[n]) << n;
  }
  EXPECT_GT(lanes.count, 1);

  // The blend of each pass.
  using F = GpuBlendFactor;
  struct Blend {
    F srcRGB, dstRGB, srcA, dstA;
  };
  const Blend blends[3] = {{F::sourceAlpha, F::oneMinusSourceAlpha, F::sourceAlpha, F::oneMinusSourceAlpha},
                           {F::destinationColor, F::one, F::zero, F::one},
                           {F::sourceAlpha, F::one, F::sourceAlpha, F::one}};
  for (size_t i = 0; i < 3; ++i) {
    const GpuRenderPipelineDescriptor& d = draws[i].pipeline->descriptor();
    EXPECT_TRUE(d.blendingEnabled);
    EXPECT_EQ(d.sourceRGBBlendFactor, blends[i].srcRGB) << i;
    EXPECT_EQ(d.destinationRGBBlendFactor, blends[i].dstRGB) << i;
    EXPECT_EQ(d.sourceAlphaBlendFactor, blends[i].srcA) << i;
    EXPECT_EQ(d.destinationAlphaBlendFactor, blends[i].dstA) << i;
    EXPECT_EQ(d.rgbBlendOperation, GpuBlendOperation::add);
    EXPECT_EQ(d.alphaBlendOperation, GpuBlendOperation::add);
  }

  // Faded out: nothing is drawn, but the drawable size is kept.
  Rig idle;
  auto idleEncoder = idle.device.makeCommandBuffer()->makeRenderEncoder(GpuRenderPassDescriptor{});
  idle.fx.setTargets({target(disc, 1)}, 2);
  idle.fx.encode(*idleEncoder, {640, 480});
  idleEncoder->endEncoding();
  EXPECT_TRUE(idle.device.draws().empty());
  EXPECT_EQ(idle.fx.res(), (SpotPoint{640, 480}));
}

TEST(SpotlightFX, MissingShaderFunctionFailsCreationWithItsName) {
  struct Case {
    const char* removed;
    const char* message;
  };
  const Case cases[] = {{"spot_dim_fs", "missing spot_dim_fs"},
                        {"spot_gain_fs", "missing spot_gain_fs"},
                        {"spot_glow_fs", "missing spot_glow_fs"},
                        // The shared vertex function is reported under the first pass.
                        {"spot_fullscreen_vs", "missing spot_dim_fs"}};
  for (const Case& c : cases) {
    GpuShaderLibrary library = spotLibrary();
    library.remove(c.removed);
    RecordingGpuDevice device(library);
    try {
      SpotlightFX fx(device, library);
      ADD_FAILURE() << "no error without " << c.removed;
    } catch (const SpotlightError& error) {
      EXPECT_STREQ(error.what(), c.message);
      EXPECT_STREQ(error.domain(), "SpotlightFX");
      EXPECT_EQ(error.code(), 1);
    }
  }
  // A function of the wrong stage is the GPU layer's error, passed on.
  GpuShaderLibrary library = spotLibrary();
  library.add("spot_gain_fs", GpuShaderStage::vertex, "void main() { gl_Position = vec4(0.0); }\n");
  RecordingGpuDevice device(library);
  EXPECT_THROW(SpotlightFX(device, library), GpuError);
}

// ---- On the GPU ------------------------------------------------------------------

int luminance(QRgb pixel) { return (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3; }

TEST(SpotlightFX, LightsAWedgeAndDimsTheRestOnTheGpu) {
  testing::OffscreenGlContext gl;
  ASSERT_TRUE(gl.isCurrent());
  {
    auto device = std::make_shared<GlGpuDevice>(spotLibrary());
    for (const char* name : {"spot_fullscreen_vs", "spot_dim_fs", "spot_gain_fs", "spot_glow_fs"}) {
      EXPECT_NO_THROW(device->compileFunction(name)) << name;
    }
    SpotlightFX fx(*device, device->library());
    // A ring piece above the centre: mid radius 110, 60 thick, 1.2 rad wide.
    const SpotShape wedge = SpotShape::wedge(240, 200, 110, 30, -kPiF / 2, 0.6f);
    float clock = 0;
    fx.setTargets({target(wedge, 1)}, 1);
    for (int i = 0; i < 60; ++i) fx.step(1.0f / 60, clock += 1.0f / 60);

    GpuTextureDescriptor descriptor;
    descriptor.width = 480;
    descriptor.height = 320;
    descriptor.renderTarget = true;
    auto target = device->makeTexture(descriptor);
    ASSERT_TRUE(target);
    GpuRenderPassDescriptor pass;
    pass.texture = target;
    pass.clearColor = {0.45f, 0.45f, 0.45f, 1};
    auto commands = device->makeCommandBuffer();
    auto encoder = commands->makeRenderEncoder(pass);
    fx.encode(*encoder, {480, 320});
    encoder->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();

    const QImage image = device->readImage(*target);
    const std::string png = "spotlight-wedge.png";
    ASSERT_FALSE(image.isNull());
    testing::keepTestFrame(image, png.c_str());
    const int scene = static_cast<int>(0.45f * 255);
    // In the middle of the wedge (straight up from the centre) the scene is
    // at least as bright as it was; the gain and glow lift it.
    EXPECT_GE(luminance(image.pixel(240, 90)), scene) << png;
    EXPECT_GE(luminance(image.pixel(200, 95)), scene) << png;
    // Below the centre, beside the wedge and in the corners it is dimmed.
    for (QPoint outside : {QPoint(240, 290), QPoint(40, 200), QPoint(440, 200), QPoint(10, 10), QPoint(470, 310)}) {
      EXPECT_LT(luminance(image.pixel(outside)), scene / 2) << outside.x() << "," << outside.y() << " " << png;
    }
  }
}

}  // namespace
}  // namespace tw
