// SpotlightFX: the light every scene throws on the places an AI analysis is
// looking at.
//
// Each renderer owns one. Every frame it hands over the shapes to light (at
// most 4, each with a stable identifier, in drawable pixels), steps the
// effect with the stage's clock, and lets it draw three full-screen passes
// over the finished scene: dim (alpha-blended darkening of everything not
// lit), gain (multiplies the scene by 1 + output) and glow (adds the beam
// colour). The light is a few soft pools per shape that wander slowly inside
// it; a light keeps its pools while its identifier stays, and morphs from
// its old shape when it is handed a new identifier.
//
// All motion follows the clock given to step() and the number of
// setTargets() calls so far, so a run is reproducible: `Options` takes the
// source of the Reduce Motion setting and a phase seed that shifts where
// new pools start (0 is the shipping look).
//
// Creation throws SpotlightError when a spot_* function is missing from the
// library and GpuError when a pipeline cannot be made. Nothing else fails.
// The effect costs nothing while nothing is lit.
//
// Main thread only, from the renderers' update and encode.
#pragma once

#include "App/Stage/Services/SpotShape.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tw {

class GpuDevice;
class GpuRenderEncoder;
class GpuRenderPipeline;
class GpuShaderLibrary;

class SpotlightError : public std::runtime_error {
 public:
  static constexpr const char* kDomain = "SpotlightFX";

  explicit SpotlightError(const std::string& message) : std::runtime_error(message) {}
  const char* domain() const noexcept { return kDomain; }
  int code() const noexcept { return 1; }
};

// The beam colour.
struct SpotTune {
  static constexpr std::array<float, 3> beam{1.0f, 0.94f, 0.82f};
};

// The fragment record of the three passes: 41 four-float vectors, 656 bytes,
// no padding (the shaders read it by byte offset).
struct SpotUniforms {
  using Vec4 = std::array<float, 4>;
  Vec4 view{};    // res.x, res.y, time, dpr
  Vec4 levels{};  // 0.72 dim, 0.55 dim, lights, pool lanes
  Vec4 tune{};    // 0.01, 0.011, 0.02, 0.22
  Vec4 beam{};    // beam rgb, 0.07 dim
  Vec4 glow{};    // 0.42, 1.9, 0.08 dim, 6 dpr
  std::array<Vec4, 4> shapeA{};  // cx, cy, r | corner | rMid, kind
  std::array<Vec4, 4> shapeB{};  // 0 | hx, hy | halfW, angMid, angHalf
  std::array<Vec4, 4> prevA{};   // the shape being left, kind 0 when none
  std::array<Vec4, 4> prevB{};
  std::array<Vec4, 4> light{};   // contain, peel, presence, max(2, size)
  std::array<Vec4, 8> pool{};    // x, y, radius, intensity
  std::array<Vec4, 8> poolAx{};  // beam direction x, y, stretch, light index
};
static_assert(sizeof(SpotUniforms) == 656, "the shaders read the record by byte offset");

class SpotlightFX {
 public:
  struct Options {
    // The system's Reduce Motion setting; read at creation and then at most
    // once per second of effect time. None: never reduced.
    std::function<bool()> reduceMotion;
    // Added to the stamp that picks a new light's starting phases.
    int64_t phaseSeed = 0;
  };

  struct Pool {
    SpotPoint pos;
    SpotPoint vel;
    float r = 0;
    float rV = 0;
    float on = 0;
    float phU = 0;
    float phV = 0;
    SpotPoint goal;
  };

  struct Light {
    std::array<Pool, 3> pools{};
    float contain = 1;
    float peel = 1;
    float presence = 0;
    SpotShape shape;
    std::optional<SpotShape> prev;
    int64_t targetId = 0;
    int64_t stamp = 0;
    bool want = true;
  };

  struct Target {
    SpotShape shape;
    int64_t id = 0;
  };

  // Eight lanes of pools and of their beam axes, for a shader.
  struct PoolLanes {
    std::array<std::array<float, 4>, 8> pool{};
    std::array<std::array<float, 4>, 8> axis{};
    int count = 0;
  };

  static constexpr int kMaxLights = 4;
  static constexpr const char* kVertexFunction = "spot_fullscreen_vs";
  static constexpr const char* kDimFunction = "spot_dim_fs";
  static constexpr const char* kGainFunction = "spot_gain_fs";
  static constexpr const char* kGlowFunction = "spot_glow_fs";

  SpotlightFX(GpuDevice& device, const GpuShaderLibrary& library);
  SpotlightFX(GpuDevice& device, const GpuShaderLibrary& library, Options options);
  ~SpotlightFX();

  SpotlightFX(const SpotlightFX&) = delete;
  SpotlightFX& operator=(const SpotlightFX&) = delete;

  // The shapes to light this frame; only the first 4 count.
  void setTargets(const std::vector<Target>& targets, float dpr);
  // Nothing is to be lit any more; the lights fade out.
  void clearTargets();
  // Advances by the frame step (clamped to 0...0.05 s) to the stage clock.
  void step(float dt, float time);
  // Draws the three passes into the encoder's pass; `res` is the drawable
  // size in pixels. Draws nothing while the effect is faded out.
  void encode(GpuRenderEncoder& encoder, SpotPoint res);

  // The visible pools, brightest 8 when there are more; intensities carry
  // the effect's fade when `withDim`.
  PoolLanes poolLanes(bool withDim) const;
  // The record encode() binds, for the current state.
  SpotUniforms uniforms() const;

  const std::vector<Light>& lights() const noexcept { return lights_; }
  float dim() const noexcept { return dim_; }
  bool wants() const noexcept { return want_; }
  // Nothing of the light shows or moves: nothing lit, or faded out with
  // nothing wanted. A scene may then stop drawing for the light's sake.
  bool isStill() const noexcept { return lights_.empty() || (dim_ <= 0.004f && !want_); }
  int64_t stampCounter() const noexcept { return stampCounter_; }
  float dpr() const noexcept { return dpr_; }
  float time() const noexcept { return time_; }
  SpotPoint res() const noexcept { return res_; }
  bool reduceMotion() const noexcept { return reduceMotion_; }

  // Pool radius R and pool count for a shape at `dpr`.
  static float poolRadius(const SpotShape& shape, float dpr);
  static int poolCount(const SpotShape& shape, float dpr);

 private:
  Light spawn(const SpotShape& shape, int64_t id, int64_t stamp, float dpr) const;
  void stepLight(Light& light, float h, float motion) const;

  std::shared_ptr<GpuRenderPipeline> pipeDim_;
  std::shared_ptr<GpuRenderPipeline> pipeGain_;
  std::shared_ptr<GpuRenderPipeline> pipeGlow_;
  std::vector<Light> lights_;
  float dim_ = 0;
  bool want_ = false;
  int64_t stampCounter_ = 0;
  float dpr_ = 2;
  float time_ = 0;
  SpotPoint res_{2000, 1400};
  bool reduceMotion_ = false;
  float reduceMotionAt_ = -1;
  Options options_;
};

}  // namespace tw
