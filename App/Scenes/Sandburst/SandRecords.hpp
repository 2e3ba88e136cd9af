// The records the sand scene hands to the GPU, byte for byte as its shaders
// read them (SandShaders.cpp declares the same layouts in GLSL), and the
// fixed geometry of its buffers. Private to App/Scenes/Sandburst.
//
// Every field is a little-endian 32-bit float; a "pair" is two floats and a
// "quad" four, packed without padding. The static_asserts pin the offsets
// the shaders depend on: change a record and the shader source together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tw {

// The per-frame uniform block: bound at vertex index 1 for every draw of
// the scene and at fragment index 1 for the black hole.
struct SandUniforms {
  float res[2] = {0, 0};
  float center[2] = {0, 0};
  float mouse[2] = {-1000000.f, -1000000.f};
  float t = 0;
  float time = 0;
  float grainMag = 3;
  float dpr = 1;
  float hA0 = 9e9f;
  float hA1 = 9e9f;
  float hRi = 0;
  float hRo = 1;
  float rim = 1;
  float dA0 = 9e9f;
  float dA1 = -9e9f;
  float dRi = 0;
  float hide = 0;
  float mv = 0;
  float mp = 0;
  float ds = 0;
  float dr = 0.4f;
  float mode = 0;
  float strokeDir[2] = {1, 0};
  float mouse0[2] = {-1000000.f, -1000000.f};
  float spin = 0;
  float sandPad = 0;
  float spotPad0 = 0;
  float spotPad1 = 0;
  float spot[4][4] = {};  // spot0..spot3: (rMid, halfW, angMid, angHalf)
  float spotGate[4] = {};
  float spotN = 0;
  float spotAmp = 0;
  float wormPad0 = 0;
  float wormPad1 = 0;
  float worm[4][4] = {};  // worm0..worm3: (x, y, width, 0)
  float poolN = 0;
  float poolGlint = 0;
  float poolPad0 = 0;
  float poolPad1 = 0;
  float pool[8][4] = {};
  float poolAx[8][4] = {};
};
static_assert(sizeof(SandUniforms) == 560);  // 35 vec4 of the shaders' uniform block
static_assert(offsetof(SandUniforms, t) == 24);
static_assert(offsetof(SandUniforms, hA0) == 40);
static_assert(offsetof(SandUniforms, dA0) == 60);
static_assert(offsetof(SandUniforms, mode) == 92);
static_assert(offsetof(SandUniforms, strokeDir) == 96);
static_assert(offsetof(SandUniforms, res) == 0);
static_assert(offsetof(SandUniforms, dpr) == 36);
static_assert(offsetof(SandUniforms, spin) == 112);
static_assert(offsetof(SandUniforms, spot) == 128);
static_assert(offsetof(SandUniforms, spotGate) == 192);
static_assert(offsetof(SandUniforms, spotN) == 208);
static_assert(offsetof(SandUniforms, worm) == 224);
static_assert(offsetof(SandUniforms, poolN) == 288);
static_assert(offsetof(SandUniforms, pool) == 304);
static_assert(offsetof(SandUniforms, poolAx) == 432);

// One point sprite of the dynamic geometry: (x, y, size, alpha) in pixels
// and a colour whose fourth component belongs to the section's writer.
struct DynVertex {
  float psa[4] = {0, 0, 0, 0};
  float col[4] = {0, 0, 0, 0};
};
static_assert(sizeof(DynVertex) == 32);

// One grain of the static field as the morph computes it: polar poses and
// colours at both ends of the morph, plus the grain's own random
// attributes. Never kept: each is packed (SandGrainPacked) as it is made.
struct SandGrainVertex {
  float startPose[4] = {};  // angle, radius, size, visibility at t = 0
  float endPose[4] = {};    // the same at t = 1
  float startCol[4] = {};   // r, g, b, 1
  float endCol[4] = {};
  float extra[4] = {};  // safe, delay, phase, 0
};
static_assert(sizeof(SandGrainVertex) == 80);

// One grain as the grain vertex function fetches it (vertex attributes,
// sandGrainAttributes() in SandShaders.hpp), and the only form a build
// keeps. Angles, radii and the morph delay stay 32-bit floats, so no
// grain moves by a rounding; sizes, visibilities, colours, the glint and
// the shimmer phase are half floats (IEEE binary16), finer than the 8-bit
// picture; the constant fourth components are left out. 44 bytes.
struct SandGrainPacked {
  float pose[4] = {};         // start angle, start radius, end angle, end radius
  uint16_t sizeVis[4] = {};   // start size, start visibility, end size, end visibility
  uint16_t startCol[4] = {};  // r, g, b, safe
  uint16_t endCol[4] = {};    // r, g, b, phase
  float delay = 0;
};
static_assert(sizeof(SandGrainPacked) == 44);
static_assert(offsetof(SandGrainPacked, sizeVis) == 16);
static_assert(offsetof(SandGrainPacked, startCol) == 24);
static_assert(offsetof(SandGrainPacked, endCol) == 32);
static_assert(offsetof(SandGrainPacked, delay) == 40);

// Packs `n` records of `in` into `out`.
void sandPackGrains(const SandGrainVertex* in, std::size_t n, SandGrainPacked* out) noexcept;

// One end of a segment of the ring around the centre disc.
struct SandRingVertex {
  float x = 0;
  float y = 0;
};
static_assert(sizeof(SandRingVertex) == 8);

// The dynamic buffers: one per frame in flight, sections at fixed starts.
inline constexpr int kSandDynVertexCount = 58144;
inline constexpr std::size_t kSandDynBufferBytes = std::size_t(kSandDynVertexCount) * sizeof(DynVertex);
static_assert(kSandDynBufferBytes == 1860608);
inline constexpr int kSandDynSeatedStart = 4096;  // after the fling ring
inline constexpr int kSandDynBloomStart = 56096;  // flights end just below
inline constexpr int kSandDynBloomMax = 2048;
inline constexpr int kSandFlingSlots = 4096;

// Dynamic vertices are point sprites, except while the float bound at
// vertex index kSandQuadFlagIndex is 1: then every vertex becomes a quad
// of two triangles (kSandQuadVertices draw vertices per record), for
// sprites larger than a point may be.
inline constexpr int kSandQuadFlagIndex = 3;
inline constexpr int kSandQuadVertices = 6;

// The ring: 72 segments as a line list.
inline constexpr int kSandRingSegments = 72;
inline constexpr int kSandRingVertexCount = 2 * kSandRingSegments;

// The dragged slice's quilt: a 9 x 9 grid of points, two triangles a square.
inline constexpr int kSandQuiltSide = 9;
inline constexpr int kSandQuiltIndexCount = 6 * (kSandQuiltSide - 1) * (kSandQuiltSide - 1);
static_assert(kSandQuiltIndexCount == 384);

// The vertex counts written into the current dynamic buffer, by section.
struct SandDynCounts {
  int fling = 0;
  int driz = 0;
  int seated = 0;
  int flight = 0;
  int bloom = 0;
};

// Why the sand scene could not be built. `missingFunction` names the shader
// function the library lacks; `bufferAllocation` means the device gave no
// buffer for the quilt indices or a dynamic buffer.
class SandPipelineError : public std::runtime_error {
 public:
  enum class Kind { missingFunction, bufferAllocation };

  static SandPipelineError missingFunction(const std::string& name) {
    return SandPipelineError(Kind::missingFunction, name, "sand scene: missing shader function " + name);
  }
  static SandPipelineError bufferAllocation() {
    return SandPipelineError(Kind::bufferAllocation, "", "sand scene: buffer allocation failed");
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& functionName() const noexcept { return functionName_; }

 private:
  SandPipelineError(Kind kind, std::string name, const std::string& what)
      : std::runtime_error(what), kind_(kind), functionName_(std::move(name)) {}

  Kind kind_;
  std::string functionName_;
};

}  // namespace tw
