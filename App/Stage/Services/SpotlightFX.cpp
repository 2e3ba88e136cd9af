/*
 * Lights a few shapes with wandering pools of light while the rest of the scene is dimmed.
 * setTargets assigns shapes to lights, step moves the pools and fades, and encode packs the state
 * into one record that three blended passes draw from. Lights that lose their target stay until
 * step has faded them out. The beam sources depend on the drawable's size, which encode stores
 * before it builds the record.
 */
#include "App/Stage/Services/SpotlightFX.hpp"

#include "App/GPU/GpuCommandBuffer.hpp"
#include "App/GPU/GpuDevice.hpp"
#include "App/GPU/GpuShaderLibrary.hpp"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

constexpr float kPi = 3.1415925f;
// Critically damped springs that halve their distance every 0.1 s.
constexpr float kOmega = 6.931472f;
// Below this the effect, a light or a pool counts as gone.
constexpr float kGone = 0.004f;
constexpr float kMaxStep = 0.05f;
constexpr float kPeelSeconds = 0.38f;

// R is both the pools' resting radius and the margin that keeps their centres inside the shape. n
// is the estimated number of pools, count the one to three really lit, and spread how far a pool
// swings about its lane's centre.
struct PoolLayout {
  float R = 0;
  int n = 0;
  int count = 1;
  float spread = 1;
};

PoolLayout layoutFor(const SpotShape& shape, float dpr) {
  PoolLayout layout;
  const float size = shape.size();
  // At dpr 2 the radius is held between 14 and 112 pixels; a shape of size 50 gives 46.
  layout.R = std::min(56 * dpr, std::max(7 * dpr, 0.92f * size));
  // About 0.38 of the shape's bounding box over the area of one pool.
  const float pools = std::round(shape.longSide() * 4 * size * 0.38f / (kPi * layout.R * layout.R));
  layout.n = pools >= 0 ? static_cast<int>(std::min(pools, 1000.0f)) : 0;  // NaN for a degenerate shape: 0
  // For a 300 by 50 rectangle (half extents) at dpr 2, R is 46 and the estimate 3.43 rounds to 3:
  // three lanes, each with a spread of 0.383. A circle of radius 50 rounds to one pool, which
  // swings over the whole width.
  layout.count = layout.n < 2 ? 1 : std::min(layout.n, 3);
  layout.spread = layout.n < 2 ? 1 : 1.15f / static_cast<float>(layout.count);
  return layout;
}

// Three lanes are centred at -2/3, 0 and 2/3, two at -0.5 and 0.5. A pool beyond the count shares
// the last lane, so it still has a place inside the shape.
float laneCentre(const PoolLayout& layout, int i) {
  if (layout.n < 2) return 0;
  return static_cast<float>(2 * std::min(i, layout.count - 1) + 1) / static_cast<float>(layout.count) - 1;
}

SpotPoint wanderPoint(const SpotShape& shape, const PoolLayout& layout, int i, float phU, float phV) {
  // The clamp is needed because neighbouring lanes overlap a little: the last of three reaches 2/3
  // + 0.383, just past 1. The two weights of v add up to 1, so v stays in range by itself.
  const float u = std::clamp(std::sin(phU) * layout.spread + laneCentre(layout, i), -1.0f, 1.0f);
  const float v = 0.78f * std::sin(phV) + 0.22f * std::sin(2.31f * phV + 1.3f);
  return shape.point(u, v, layout.R);
}

// Covers 1 - exp(-h / tau) of the way to the target, about 63 % when h equals tau. Toward a fixed
// target, two half steps end where one whole step does, so the fades do not depend on the frame
// rate.
float ease(float value, float target, float h, float tau) {
  return value + (target - value) * (1 - std::exp(-h / tau));
}

float distance(SpotPoint a, SpotPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// One axis of a critically damped spring toward `goal` over the step h,
// with e = exp(-omega h).
void spring(float& value, float& velocity, float goal, float h, float e) {
  // This is the spring's exact solution, not an approximation by small steps, so a long step
  // cannot make it overshoot and blow up. Both results need the old value and velocity, so x0 and
  // s are taken before either is overwritten.
  const float x0 = value - goal;
  const float s = velocity + kOmega * x0;
  value = goal + (x0 + s * h) * e;
  velocity = (velocity - kOmega * h * s) * e;
}

// The last number tells the kind, with the same values as SpotShape::Kind. A rectangle puts its
// corner radius third, and its half extents go into shapeTail; the other kinds put their radius
// there.
SpotUniforms::Vec4 shapeHead(const SpotShape& shape) {
  switch (shape.kind) {
    case SpotShape::Kind::circle: return {shape.cx, shape.cy, shape.a, 1};
    case SpotShape::Kind::rrect: return {shape.cx, shape.cy, shape.c, 2};
    case SpotShape::Kind::wedge: return {shape.cx, shape.cy, shape.a, 3};
  }
  return {};
}

SpotUniforms::Vec4 shapeTail(const SpotShape& shape) {
  switch (shape.kind) {
    case SpotShape::Kind::circle: return {0, 0, 0, 0};
    case SpotShape::Kind::rrect: return {shape.a, shape.b, 0, 0};
    case SpotShape::Kind::wedge: return {shape.b, shape.c, shape.d, 0};
  }
  return {};
}

std::shared_ptr<GpuRenderPipeline> makePass(GpuDevice& device, const GpuShaderLibrary& library, const char* fragment,
                                            GpuBlendFactor srcRGB, GpuBlendFactor dstRGB, GpuBlendFactor srcAlpha,
                                            GpuBlendFactor dstAlpha) {
  // The shared vertex function is reported under the pass's own name, so a
  // library without any spot_* function names the first pass that needs it.
  if (!library.has(SpotlightFX::kVertexFunction) || !library.has(fragment)) {
    throw SpotlightError(std::string("missing ") + fragment);
  }
  GpuRenderPipelineDescriptor descriptor;
  descriptor.vertexFunction = SpotlightFX::kVertexFunction;
  descriptor.fragmentFunction = fragment;
  descriptor.library = &library;
  descriptor.blendingEnabled = true;
  descriptor.sourceRGBBlendFactor = srcRGB;
  descriptor.destinationRGBBlendFactor = dstRGB;
  descriptor.rgbBlendOperation = GpuBlendOperation::add;
  descriptor.sourceAlphaBlendFactor = srcAlpha;
  descriptor.destinationAlphaBlendFactor = dstAlpha;
  descriptor.alphaBlendOperation = GpuBlendOperation::add;
  descriptor.label = fragment;
  return device.makeRenderPipeline(descriptor);
}

}  // namespace

SpotlightFX::SpotlightFX(GpuDevice& device, const GpuShaderLibrary& library)
    : SpotlightFX(device, library, Options{}) {}

SpotlightFX::SpotlightFX(GpuDevice& device, const GpuShaderLibrary& library, Options options)
    : options_(std::move(options)) {
  using F = GpuBlendFactor;
  // Ordinary source-over blending: the output's alpha says how much of the scene it covers. A
  // missing shader function throws out of the constructor, so an effect without all three passes
  // is never handed out.
  pipeDim_ = makePass(device, library, kDimFunction, F::sourceAlpha, F::oneMinusSourceAlpha, F::sourceAlpha,
                      F::oneMinusSourceAlpha);
  // Scene times (1 + output), alpha untouched.
  pipeGain_ = makePass(device, library, kGainFunction, F::destinationColor, F::one, F::zero, F::one);
  pipeGlow_ = makePass(device, library, kGlowFunction, F::sourceAlpha, F::one, F::sourceAlpha, F::one);
  reduceMotion_ = options_.reduceMotion ? options_.reduceMotion() : false;
}

SpotlightFX::~SpotlightFX() = default;

float SpotlightFX::poolRadius(const SpotShape& shape, float dpr) { return layoutFor(shape, dpr).R; }

int SpotlightFX::poolCount(const SpotShape& shape, float dpr) { return layoutFor(shape, dpr).count; }

SpotlightFX::Light SpotlightFX::spawn(const SpotShape& shape, int64_t id, int64_t stamp, float dpr) const {
  const PoolLayout layout = layoutFor(shape, dpr);
  // The second modulo brings a negative remainder back into 0 to 31: -5 becomes 27. The small
  // range also keeps the starting phases small enough for float sines.
  const int64_t slot = ((stamp + options_.phaseSeed) % 32 + 32) % 32;
  const float h = static_cast<float>(slot) * 1.9f;
  const float h2 = 0.7f * h;
  Light light;
  for (int i = 0; i < 3; ++i) {
    Pool& pool = light.pools[static_cast<size_t>(i)];
    pool.phU = h + 2.1f * static_cast<float>(i);
    pool.phV = h2 + 4.0f * static_cast<float>(i);
    pool.goal = wanderPoint(shape, layout, i, pool.phU, pool.phV);
    // A new light starts with its pools already at their goals, so it counts as contained and has
    // nothing to peel from. It appears by fading presence up from 0 while the radius grows from
    // 0.4 R.
    pool.pos = pool.goal;
    pool.r = 0.4f * layout.R;
    pool.on = i < layout.count ? 1.0f : 0.0f;
  }
  light.contain = 1;
  light.peel = 1;
  light.presence = 0;
  light.shape = shape;
  light.targetId = id;
  light.stamp = stamp;
  light.want = true;
  return light;
}

// Works in two passes, so that a light already on a requested target keeps it before the leftover
// lights are handed out. With lights on 1 and 2 and targets 3 and 2, light 2 stays and light 1
// moves to 3. A repeated id matches one light only; its second entry waits like a new target.
void SpotlightFX::setTargets(const std::vector<Target>& targets, float dpr) {
  dpr_ = dpr;
  ++stampCounter_;
  for (Light& light : lights_) light.want = false;

  const size_t considered = std::min<size_t>(kMaxLights, targets.size());
  std::vector<bool> matched(lights_.size(), false);
  std::vector<size_t> waiting;
  for (size_t t = 0; t < considered; ++t) {
    const Target& target = targets[t];
    bool found = false;
    for (size_t l = 0; l < lights_.size(); ++l) {
      if (matched[l] || lights_[l].targetId != target.id) continue;
      lights_[l].shape = target.shape;
      lights_[l].want = true;
      lights_[l].stamp = stampCounter_;
      matched[l] = true;
      found = true;
      break;
    }
    if (!found) waiting.push_back(t);
  }

  for (size_t t : waiting) {
    const Target& target = targets[t];
    // The least recently matched light is handed over first.
    std::optional<size_t> oldest;
    for (size_t l = 0; l < lights_.size(); ++l) {
      if (matched[l]) continue;
      if (!oldest || lights_[l].stamp < lights_[*oldest].stamp) oldest = l;
    }
    if (oldest) {
      Light& light = lights_[*oldest];
      // The old shape is kept for the transition that peel runs from 0 to 1. The pools are not
      // moved, so they travel to the new shape on their springs.
      light.prev = light.shape;
      light.peel = 0;
      light.shape = target.shape;
      light.targetId = target.id;
      light.stamp = stampCounter_;
      light.want = true;
      matched[*oldest] = true;
    } else if (lights_.size() < kMaxLights) {
      // Reached only when every light is already matched. matched grows along with lights_, as
      // both are indexed together.
      lights_.push_back(spawn(target.shape, target.id, stampCounter_, dpr_));
      matched.push_back(true);
    }
  }
  want_ = std::any_of(lights_.begin(), lights_.end(), [](const Light& light) { return light.want; });
}

void SpotlightFX::clearTargets() {
  // Nothing is removed here; the following steps fade the lights out from where they are.
  for (Light& light : lights_) light.want = false;
  want_ = false;
}

void SpotlightFX::stepLight(Light& light, float h, float motion) const {
  const float dpr = dpr_;
  const SpotShape& shape = light.shape;
  const PoolLayout layout = layoutFor(shape, dpr);
  const float R = layout.R;
  // The pixel distance a pool swings per unit of sine. At dpr 1 and full motion, a limit of 100
  // caps the rate at 0.3 radians a second, so 30 pixels a second at most; the floor of 4 * dpr
  // avoids dividing by zero for tiny shapes.
  const float alongLimit = std::max(4 * dpr, layout.spread * std::max(shape.longSide() - R, 0.0f));
  const float acrossLimit = std::max(4 * dpr, shape.size() - R);
  // Phase rates capped so that no pool sweeps faster than about 30 points
  // a second however large its shape.
  const float aU = std::min(0.9f * motion, 30 * dpr * motion / alongLimit) * h;
  const float aV = std::min(0.63f * motion, 18.3f * dpr * motion / acrossLimit) * h;
  const float e = std::exp(-kOmega * h);
  const float settleDistance = std::max(0.6f * R, 12 * dpr);

  bool settled = true;
  for (int i = 0; i < 3; ++i) {
    Pool& pool = light.pools[static_cast<size_t>(i)];
    const float fi = static_cast<float>(i);
    // Each pool runs at a slightly different pace, so they drift apart instead of moving in step.
    pool.phU += (1 + 0.13f * fi) * aU;
    pool.phV += (1 - 0.09f * fi) * aV;
    pool.goal = wanderPoint(shape, layout, i, pool.phU, pool.phV);
    spring(pool.pos.x, pool.vel.x, pool.goal.x, h, e);
    spring(pool.pos.y, pool.vel.y, pool.goal.y, h, e);
    // Unused pools are moved as well, so one that is needed again fades in from inside the shape.
    const bool used = i < layout.count;
    pool.on = ease(pool.on, used ? 1.0f : 0.0f, h, used ? 0.14f : 0.2f);
    // Pools too faint to matter do not hold back containment.
    if (pool.on > 0.05f && distance(pool.pos, pool.goal) > settleDistance) settled = false;
    spring(pool.r, pool.rV, R, h, e);
  }
  light.contain = ease(light.contain, settled ? 1.0f : 0.0f, h, settled ? 0.12f : 0.06f);
  light.peel = std::min(1.0f, light.peel + h / kPeelSeconds);
  // When nothing is wanted, presence is left alone and dim_ fades everything; fading both would
  // make the lights vanish faster than the dimming.
  if (want_ || light.want) {
    light.presence = ease(light.presence, light.want ? 1.0f : 0.0f, h, light.want ? 0.1f : 0.16f);
  }
}

void SpotlightFX::step(float dt, float time) {
  time_ = time;
  if (lights_.empty()) return;

  // The setting is asked for again after more than a second of `time`, or when `time` has run
  // backwards, which would otherwise delay the next query.
  if (reduceMotionAt_ > time || time - reduceMotionAt_ > 1) {
    reduceMotionAt_ = time;
    reduceMotion_ = options_.reduceMotion ? options_.reduceMotion() : false;
  }
  const float motion = reduceMotion_ ? 0.08f : 1.0f;
  // A zero, negative or NaN dt holds everything still, and a long pause counts as one step of 0.05
  // s.
  const float h = dt > 0 ? std::min(dt, kMaxStep) : 0.0f;

  dim_ = ease(dim_, want_ ? 1.0f : 0.0f, h, want_ ? 0.1f : 0.16f);
  for (Light& light : lights_) stepLight(light, h, motion);

  // With no target left, all lights go together once the dimming has ended; otherwise only those
  // that have faded by themselves are removed.
  if (!want_) {
    if (dim_ < kGone) lights_.clear();
  } else {
    std::erase_if(lights_, [](const Light& light) { return !light.want && light.presence < kGone; });
  }
}

// withDim scales each strength by the overall fade. uniforms() leaves it out, as its record
// carries dim_ in the levels.
SpotlightFX::PoolLanes SpotlightFX::poolLanes(bool withDim) const {
  PoolLanes lanes;
  if (dim_ <= kGone) return lanes;

  struct Lane {
    float k;
    std::array<float, 4> pool;
    std::array<float, 4> axis;
  };
  std::vector<Lane> found;
  for (size_t l = 0; l < lights_.size(); ++l) {
    const Light& light = lights_[l];
    for (size_t i = 0; i < light.pools.size(); ++i) {
      const Pool& pool = light.pools[i];
      float k = pool.on * light.presence;
      if (withDim) k *= dim_;
      if (k <= kGone) continue;
      // Each pool has its own beam source above the top edge, spread across
      // the width by the golden ratio so beams of one light fan out.
      const float j = static_cast<float>(3 * l + i);
      // Keeps the fractional part: j = 2 gives 1.236, so 0.236, which puts the source at about
      // 0.30 of the width.
      const float spreadAt = j * 0.618034f - std::floor(j * 0.618034f);
      const SpotPoint source{(spreadAt * 0.76f + 0.12f) * res_.x, -0.3f * res_.y};
      const float dx = pool.pos.x - source.x;
      const float dy = pool.pos.y - source.y;
      const float dist = std::hypot(dx, dy);
      const float stretch = std::sqrt(1 + (dist / (1.25f * res_.y)) * (dist / (1.25f * res_.y)));
      // The axis starts as straight down and stays so when the pool lies almost on its source,
      // where dividing by the distance would fail. The last entry tells which light the pool
      // belongs to.
      Lane lane{k, {pool.pos.x, pool.pos.y, std::max(2.0f, pool.r), k}, {0, 1, stretch, static_cast<float>(l)}};
      if (dist > 1) {
        lane.axis[0] = dx / dist;
        lane.axis[1] = dy / dist;
      }
      found.push_back(lane);
    }
  }
  // Only when the lanes overflow are they sorted, and the weakest pools dropped; otherwise they
  // keep the order of the lights.
  if (found.size() > lanes.pool.size()) {
    std::stable_sort(found.begin(), found.end(), [](const Lane& a, const Lane& b) { return a.k > b.k; });
    found.resize(lanes.pool.size());
  }
  for (size_t n = 0; n < found.size(); ++n) {
    lanes.pool[n] = found[n].pool;
    lanes.axis[n] = found[n].axis;
  }
  lanes.count = static_cast<int>(found.size());
  return lanes;
}

SpotUniforms SpotlightFX::uniforms() const {
  SpotUniforms record;
  const PoolLanes lanes = poolLanes(false);
  record.view = {res_.x, res_.y, time_, dpr_};
  record.levels = {0.72f * dim_, 0.55f * dim_, static_cast<float>(lights_.size()), static_cast<float>(lanes.count)};
  record.tune = {0.01f, 0.011f, 0.02f, 0.22f};
  record.beam = {SpotTune::beam[0], SpotTune::beam[1], SpotTune::beam[2], 0.07f * dim_};
  record.glow = {0.42f, 1.9f, 0.08f * dim_, 6 * dpr_};
  for (size_t l = 0; l < lights_.size() && l < record.shapeA.size(); ++l) {
    const Light& light = lights_[l];
    record.shapeA[l] = shapeHead(light.shape);
    record.shapeB[l] = shapeTail(light.shape);
    // The previous shape is filled in only while the transition from it is still running.
    if (light.peel < 1 && light.prev) {
      record.prevA[l] = shapeHead(*light.prev);
      record.prevB[l] = shapeTail(*light.prev);
    }
    record.light[l] = {light.contain, light.peel, light.presence, std::max(2.0f, light.shape.size())};
  }
  record.pool = lanes.pool;
  record.poolAx = lanes.axis;
  return record;
}

void SpotlightFX::encode(GpuRenderEncoder& encoder, SpotPoint res) {
  // Stored even when nothing is drawn, and before uniforms(), which places the beams by it.
  res_ = res;
  if (dim_ <= kGone || lights_.empty()) return;
  const SpotUniforms record = uniforms();
  // The order matters because each pass blends with what the last one left: the scene is dimmed,
  // then multiplied up where it is lit, and the glow is added last so that the gain does not
  // amplify it.
  for (const auto* pipeline : {&pipeDim_, &pipeGain_, &pipeGlow_}) {
    encoder.setRenderPipeline(*pipeline);
    encoder.setFragmentBytes(&record, sizeof record, 0);
    encoder.drawPrimitives(GpuPrimitiveType::triangle, 0, 3);
  }
}

}  // namespace tw
