#include "App/Stage/Services/SpotlightShaders.hpp"

#include "App/GPU/GpuShaderLibrary.hpp"

namespace tw {

namespace {

// One triangle that covers the whole target; no vertex buffer.
constexpr const char* kFullscreenVS = R"(
void main() {
  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// What every pass computes from the record, in drawable pixels (origin top
// left). Float offsets into the record: view 0, levels 4, tune 8, beam 12,
// glow 16, shapeA 20, shapeB 36, prevA 52, prevB 68, light 84, pool 100,
// poolAx 132.
//
// How the record's parameters are read here:
//   tune.x  edge softness, as a fraction of the drawable height
//   tune.y  depth of the pools' slow breathing
//   tune.z  dither against banding in the dark
//   tune.w  strength of the beam shafts falling from above the top edge
//   glow.x  weight of a pool's bright core inside its shape
//   glow.y  falloff exponent of a pool
//   glow.z  strength of the rim glow along a lit shape's edge
//   glow.w  width of that rim glow, pixels
constexpr const char* kCommon = R"(
const float SPOT_PI = 3.14159265;

vec4 spotRec(int k) { return twFLoad4(0, k); }

float spotSdRRect(vec2 p, vec2 c, vec2 h, float corner) {
  float rad = clamp(corner, 0.0, min(h.x, h.y));
  vec2 q = abs(p - c) - h + vec2(rad);
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - rad;
}

// A ring piece around c; angles clockwise on screen from +x.
float spotSdWedge(vec2 p, vec2 c, float rMid, float halfW, float angMid, float angHalf) {
  vec2 d = p - c;
  float rho = length(d);
  float da = atan(d.y, d.x) - angMid;
  da = mod(da + SPOT_PI, 2.0 * SPOT_PI) - SPOT_PI;
  float radial = abs(rho - rMid) - halfW;
  float along = angHalf >= SPOT_PI ? -1e6 : (abs(da) - angHalf) * max(rho, 1.0);
  vec2 q = vec2(radial, along);
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0);
}

// Signed distance to a shape encoded as (A, B); far outside for kind 0.
float spotSd(vec4 A, vec4 B, vec2 p) {
  int kind = int(A.w + 0.5);
  if (kind == 1) return length(p - A.xy) - A.z;
  if (kind == 2) return spotSdRRect(p, A.xy, B.xy, A.z);
  if (kind == 3) return spotSdWedge(p, A.xy, A.z, B.x, B.y, B.z);
  return 1e6;
}

struct SpotField {
  float lit;    // 0 outside every light, 1 fully lit
  float pools;  // brightness of the wandering pools
  float rim;    // glow along the edges of lit shapes
  float shaft;  // beams from above
};

SpotField spotField(vec2 p) {
  vec4 view = spotRec(0);
  vec4 levels = spotRec(4);
  vec4 tune = spotRec(8);
  vec4 glow = spotRec(16);
  int lights = int(levels.z + 0.5);
  int lanes = int(levels.w + 0.5);
  float soft = max(1.0, tune.x * view.y);

  float mask[4];
  SpotField f;
  f.lit = 0.0;
  f.pools = 0.0;
  f.rim = 0.0;
  f.shaft = 0.0;
  for (int l = 0; l < 4; ++l) {
    mask[l] = 0.0;
    if (l >= lights) continue;
    vec4 light = spotRec(84 + 4 * l);  // contain, peel, presence, size
    float sd = spotSd(spotRec(20 + 4 * l), spotRec(36 + 4 * l), p);
    float m = 1.0 - smoothstep(-soft, soft, sd);
    vec4 prevA = spotRec(52 + 4 * l);
    if (prevA.w > 0.5) {
      float mPrev = 1.0 - smoothstep(-soft, soft, spotSd(prevA, spotRec(68 + 4 * l), p));
      float t = smoothstep(0.0, 1.0, light.y);
      m = mix(mPrev, m, t);
      sd = mix(spotSd(prevA, spotRec(68 + 4 * l), p), sd, t);
    }
    mask[l] = m * light.z;
    // Pools still gathering into a new shape light it less evenly.
    f.lit += mask[l] * (0.55 + 0.45 * light.x);
    f.rim += light.z * exp(-abs(sd) / max(glow.w, 1.0));
  }
  for (int n = 0; n < 8; ++n) {
    if (n >= lanes) break;
    vec4 pool = spotRec(100 + 4 * n);  // x, y, radius, intensity
    vec4 axis = spotRec(132 + 4 * n);  // beam direction, stretch, light
    vec2 q = p - pool.xy;
    float along = dot(q, axis.xy);
    float across = dot(q, vec2(-axis.y, axis.x));
    float d = length(vec2(along / max(axis.z, 1.0), across)) / max(pool.z, 1.0);
    float breathe = 1.0 + tune.y * sin(view.z * 1.7 + float(n) * 2.3);
    int owner = int(axis.w + 0.5);
    float inside = owner == 0 ? mask[0] : owner == 1 ? mask[1] : owner == 2 ? mask[2] : mask[3];
    float core = pool.w * breathe * exp(-pow(d, glow.y));
    f.pools += core * inside;
    f.lit += glow.x * core * inside;
    // The shaft: a soft band from the pool back toward its source above.
    if (along < 0.0) {
      float width = pool.z * (0.6 + 0.4 * clamp(-along / view.y, 0.0, 1.0));
      f.shaft += pool.w * exp(-(across * across) / (width * width)) * exp(along / (0.8 * view.y));
    }
  }
  f.lit = clamp(f.lit, 0.0, 1.0);
  f.pools = clamp(f.pools, 0.0, 1.5);
  f.rim = clamp(f.rim, 0.0, 1.0) * (1.0 - 0.5 * f.lit);
  f.shaft = clamp(f.shaft, 0.0, 1.0) * tune.w;
  return f;
}

float spotDither(vec2 p) {
  return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453) - 0.5;
}
)";

// Darkens what is not lit: source-alpha blending over the scene.
constexpr const char* kDimFS = R"(
#include "spot_common"
void main() {
  vec2 p = twFragPos();
  SpotField f = spotField(p);
  float amount = spotRec(4).x * (1.0 - f.lit) + spotRec(8).z * spotDither(p) * spotRec(4).x;
  twColor = vec4(0.0, 0.0, 0.0, clamp(amount, 0.0, 1.0));
}
)";

// Brightens what is lit: the blend multiplies the scene by (1 + output).
constexpr const char* kGainFS = R"(
#include "spot_common"
void main() {
  SpotField f = spotField(twFragPos());
  float gain = spotRec(4).y * (0.35 * f.lit + 0.65 * f.pools);
  twColor = vec4(vec3(gain), 0.0);
}
)";

// Adds the beam colour: a faint fill of the lit area, the rim and shafts.
constexpr const char* kGlowFS = R"(
#include "spot_common"
void main() {
  SpotField f = spotField(twFragPos());
  vec4 beam = spotRec(12);
  vec4 glow = spotRec(16);
  float a = beam.w * (f.lit + f.shaft) + glow.z * f.rim;
  twColor = vec4(beam.rgb, clamp(a, 0.0, 1.0));
}
)";

}  // namespace

void addSpotlightShaders(GpuShaderLibrary& library) {
  library.addSnippet("spot_common", kCommon);
  library.add("spot_fullscreen_vs", GpuShaderStage::vertex, kFullscreenVS);
  library.add("spot_dim_fs", GpuShaderStage::fragment, kDimFS);
  library.add("spot_gain_fs", GpuShaderStage::fragment, kGainFS);
  library.add("spot_glow_fs", GpuShaderStage::fragment, kGlowFS);
}

}  // namespace tw
