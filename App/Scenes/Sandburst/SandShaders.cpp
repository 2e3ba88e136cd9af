#include "App/Scenes/Sandburst/SandShaders.hpp"

#include <algorithm>

#include "App/GPU/GpuShaderLibrary.hpp"
#include "App/Scenes/Sandburst/SandRecords.hpp"

namespace tw {
namespace {

// The uniform block (SandUniforms) at vertex index 1, read as a uniform
// block (every vertex of a draw reads the same values, and a block read is
// far cheaper than a record load on a software renderer): vec4 k holds
// floats 4k to 4k + 3. Then the step from drawable pixels to clip space.
constexpr const char* kVertexCommon = R"(
layout(std140) uniform TwVertexBlock1 { vec4 sandU[35]; };
vec2 sandRes() { return sandU[0].xy; }
vec2 sandCenter() { return sandU[0].zw; }
vec2 sandMouse() { return sandU[1].xy; }
float sandT() { return sandU[1].z; }
float sandTime() { return sandU[1].w; }
float sandDpr() { return max(sandU[2].y, 1.0); }
vec4 sandHover() { return vec4(sandU[2].zw, sandU[3].xy); }
float sandRim() { return sandU[3].z; }
vec4 sandDelBand() { return vec4(sandU[3].w, sandU[4].xyz); }  // dA0, dA1, dRi, hide
float sandMv() { return sandU[4].w; }
float sandMp() { return sandU[5].x; }
float sandDs() { return sandU[5].y; }
float sandDr() { return sandU[5].z; }
vec2 sandStrokeDir() { return sandU[6].xy; }
vec2 sandMouse0() { return sandU[6].zw; }
float sandSpin() { return sandU[7].x; }
vec4 sandSpot(int i) { return sandU[8 + i]; }  // rMid, halfW, angMid, angHalf
float sandSpotGate(int i) { return sandU[12][i]; }
float sandSpotN() { return sandU[13].x; }
float sandSpotAmp() { return sandU[13].y; }
vec4 sandWorm(int i) { return sandU[14 + i]; }  // x, y, width, 0
vec4 sandClip(vec2 px) {
  vec2 res = max(sandRes(), vec2(1.0));
  return vec4(px.x / res.x * 2.0 - 1.0, 1.0 - px.y / res.y * 2.0, 0.0, 1.0);
}
float sandAngleIn(float a, float a0, float a1) {
  // a and the band are both unspun; bring a into the band's turn.
  float t = a - a0;
  t -= 6.2831853 * floor(t / 6.2831853);
  return (t <= a1 - a0) ? 1.0 : 0.0;
}
)";

// One varying slot a grain: rgb, and the visibility plus twice the glint
// (0 or 1) in alpha. Every varying costs a software renderer setup and
// memory for each point; the rim's softness is the sprite's own size, read
// back in the fragment function from how fast gl_PointCoord moves.
constexpr const char* kGrainIo = "TW_VARYING SandGrainIo { vec4 col; } io;\n";
// `local` runs over -1...1 across a sprite drawn as a quad (point sprites
// use gl_PointCoord instead).
constexpr const char* kDynIo = "TW_VARYING SandDynIo { vec4 col; float alpha; vec2 local; } io;\n";
constexpr const char* kSliceIo = "TW_VARYING SandSliceIo { vec2 uv; } io;\n";

// The grain's SandGrainPacked record, fetched per vertex (locations as in
// sandGrainAttributes()). With SAND_GRAIN_EFFECTS defined it also takes the
// pointer's push, the analysis lights and the worms, with SAND_GRAIN_TOUCH
// the push alone; without, it is the same grain where those add exactly
// nothing (sandGrainEffectsIdle(), sandGrainLightsIdle()).
constexpr const char* kGrainBody = R"(#include "sand_vs_common"
#include "sand_grain_io"
layout(location = 0) in vec4 grainPose;      // start angle, radius, end angle, radius
layout(location = 1) in vec4 grainSizeVis;   // start size, visibility, end size, visibility
layout(location = 2) in vec4 grainStartCol;  // r, g, b, safe
layout(location = 3) in vec4 grainEndCol;    // r, g, b, phase
layout(location = 4) in float grainDelay;
void main() {
  vec4 p0 = vec4(grainPose.xy, grainSizeVis.xy);
  vec4 p1 = vec4(grainPose.zw, grainSizeVis.zw);
  vec4 c0 = vec4(grainStartCol.rgb, 1.0);
  vec4 c1 = vec4(grainEndCol.rgb, 1.0);
  vec4 extra = vec4(grainStartCol.a, grainDelay, grainEndCol.a, 0.0);
  // Grains leave and arrive a little staggered, all done at t = 1.
  float tt = clamp(sandT() * 1.35 - extra.y * 0.35, 0.0, 1.0);
  float a = mix(p0.x, p1.x, tt);
  float r = mix(p0.y, p1.y, tt);
  float sz = mix(p0.z, p1.z, tt);
  float vis = mix(p0.w, p1.w, tt);
  vec4 del = sandDelBand();
  if (del.w > 0.5 && r >= del.z && sandAngleIn(a, del.x, del.y) > 0.5) vis = 0.0;
  if (vis < 0.01 || sz <= 0.01) {
    gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
    gl_PointSize = 1.0;
    io.col = vec4(0.0);
    return;
  }
  float ang = a + sandSpin();
  vec2 pos = sandCenter() + r * vec2(cos(ang), sin(ang));
  vec4 col = mix(c0, c1, tt);

#if defined(SAND_GRAIN_EFFECTS) || defined(SAND_GRAIN_TOUCH)
  // Sand under the pointer is pushed aside along the stroke.
  float dpr = sandDpr();
  vec2 m = sandMouse();
  float reach = 46.0 * dpr * sandDr() * (0.6 + sandDs());
  if (sandMp() > 0.0 && m.x > -100000.0 && reach > 0.0) {
    vec2 d = pos - m;
    float dist = length(d);
    float k = clamp(1.0 - dist / reach, 0.0, 1.0);
    k = k * k * sandMp();
    vec2 away = dist > 0.001 ? d / dist : vec2(0.0);
    pos += (away * (0.55 + sandMv()) + sandStrokeDir() * sandMv() * 0.6) * k * reach * 0.35;
  }
#endif
#ifdef SAND_GRAIN_EFFECTS
  // Shimmer of the analysis lights: a slow glitter over the lit bands.
  float shim = 0.0;
  int nSpot = int(sandSpotN() + 0.5);
  for (int i = 0; i < 4; ++i) {
    if (i >= nSpot) break;
    vec4 b = sandSpot(i);
    float da = a - b.z;
    da -= 6.2831853 * floor((da + 3.14159265) / 6.2831853);
    float inR = 1.0 - smoothstep(b.y * 0.85, b.y + 1.0, abs(r - b.x));
    float inA = 1.0 - smoothstep(b.w * 0.9, b.w + 0.002, abs(da));
    float tw = 0.55 + 0.45 * sin(sandTime() * 3.1 + extra.z * 37.0 + float(i));
    shim = max(shim, sandSpotGate(i) * inR * inA * tw);
  }
  col.rgb = col.rgb * (1.0 + 0.09 * sandSpotAmp() * shim) + 0.05 * shim;
  for (int i = 0; i < 4; ++i) {
    vec4 w = sandWorm(i);
    if (w.z <= 0.0) continue;
    float k = length(pos - w.xy) / w.z;
    col.rgb += vec3(1.0, 0.92, 0.74) * 0.55 * exp(-k * k * 2.2);
  }
#endif
  vec4 hov = sandHover();
  float lit = 0.0;
  if (r >= hov.z && r <= hov.w && sandAngleIn(a, hov.x, hov.y) > 0.5) lit = sandRim();
  col.rgb = min(col.rgb * (1.0 + 0.28 * lit) + 0.04 * lit, vec3(1.0));
  // A faint shimmer so resting sand is not flat.
  float shimmer = 0.96 + 0.04 * sin(sandTime() * 1.7 + extra.z * 6.2831853);
  io.col = vec4(col.rgb * shimmer, vis + 2.0 * extra.x);
  gl_PointSize = max(sz, 1.0) + 1.0;
  gl_Position = sandClip(pos);
}
)";

constexpr const char* kGrainFs = R"(#include "sand_grain_io"
void main() {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float d = length(p);
  float glint = floor(io.col.a * 0.5);
  float vis = io.col.a - 2.0 * glint;
  // gl_PointCoord crosses the sprite once over its size in pixels.
  float soft = clamp(1.6 * abs(dFdx(gl_PointCoord.x)), 0.08, 0.9);
  float a = (1.0 - smoothstep(1.0 - soft, 1.0, d)) * vis;
  if (a <= 0.003) discard;
  // Light from the top left; reclaimable grains catch a little more of it.
  float shade = 1.04 - 0.18 * dot(p, vec2(0.6, 0.6)) + 0.05 * glint;
  twColor = vec4(clamp(io.col.rgb * shade, 0.0, 1.0), a);
}
)";

// Vertex index 3 holds 1 when the records are drawn as quads, six draw
// vertices per record.
constexpr const char* kDynVs = R"(#include "sand_vs_common"
#include "sand_dyn_io"
const vec2 kCorner[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0),
                                vec2(1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));
void main() {
  bool quad = twVLoad(3, 0) > 0.5;
  int record = quad ? gl_VertexID / 6 : gl_VertexID;
  int b = record * 8;
  vec4 psa = twVLoad4(0, b);
  vec4 col = twVLoad4(0, b + 4);
  io.col = col;
  io.alpha = psa.w;
  io.local = quad ? kCorner[gl_VertexID % 6] : vec2(0.0);
  gl_PointSize = max(psa.z, 1.0);
  vec2 at = psa.xy + (quad ? io.local * psa.z * 0.5 : vec2(0.0));
  gl_Position = psa.z > 0.0 ? sandClip(at) : vec4(2.0, 2.0, 0.0, 1.0);
}
)";

constexpr const char* kGrainVs = "#define SAND_GRAIN_EFFECTS 1\n#include \"sand_grain_body\"\n";
constexpr const char* kGrainLeanVs = "#include \"sand_grain_body\"\n";
constexpr const char* kGrainTouchVs = "#define SAND_GRAIN_TOUCH 1\n#include \"sand_grain_body\"\n";

// A round grain of the dynamic sections; `edge` is where its rim starts to
// soften, `shade` how strongly the top-left light shapes it.
constexpr const char* kDynDot = R"(
vec4 sandDot(float edge, float shade, float gain) {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float a = (1.0 - smoothstep(edge, 1.0, length(p))) * io.alpha;
  float light = gain - shade * dot(p, vec2(0.6, 0.6));
  return vec4(clamp(io.col.rgb * light, 0.0, 1.0), a);
}
)";

// The fourth colour component is the seat weight: a seated grain looks
// like the sand it sits in, a flying one loses its shading and gains a
// faint warm halo.
constexpr const char* kPileFs = R"(#include "sand_dyn_io"
#include "sand_dyn_dot"
void main() {
  float seat = clamp(io.col.a, 0.0, 1.0);
  vec4 sat = sandDot(0.72, 0.16, 1.04);
  vec4 fly = sandDot(0.45, 0.06, 1.1);
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float halo = (1.0 - smoothstep(0.3, 1.0, length(p))) * 0.25 * io.alpha;
  fly.rgb = min(fly.rgb + vec3(0.06, 0.04, 0.0) * halo, vec3(1.0));
  fly.a = max(fly.a, halo);
  twColor = mix(fly, sat, seat);
  if (twColor.a <= 0.003) discard;
}
)";

// Drizzle: small soft grains falling from a lifted slice.
constexpr const char* kFlingFs = R"(#include "sand_dyn_io"
#include "sand_dyn_dot"
void main() {
  vec4 c = sandDot(0.4, 0.05, 1.08);
  c.a *= 0.92;
  twColor = c;
  if (twColor.a <= 0.003) discard;
}
)";

// Additive: a hot core and a thin expanding ring where a grain landed.
constexpr const char* kBloomFs = R"(#include "sand_dyn_io"
void main() {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float d = length(p);
  if (d > 1.0) discard;
  float core = exp(-d * d * 9.0);
  float ring = exp(-pow((d - 0.72) / 0.12, 2.0)) * 0.55;
  float edge = 1.0 - smoothstep(0.88, 1.0, d);
  vec3 c = io.col.rgb * (core + ring) * edge * io.alpha;
  twColor = vec4(c, 0.0);
}
)";

// Drawn as a quad (io.local). Fragment bytes 0: feed colour (rgb), feed,
// spin; uniforms at index 1. A dark core, a lensing rim in the trash
// style's colour tinted by what it swallowed, and spiral arms turning with
// the spin.
constexpr const char* kHoleFs = R"(#include "sand_dyn_io"
void main() {
  vec2 p = io.local;
  float d = length(p);
  if (d > 1.0) discard;
  vec4 feedCol = twFLoad4(0, 0);
  float feed = clamp(feedCol.a, 0.0, 1.0);
  float spin = twFLoad(0, 4);
  float ang = atan(p.y, p.x);
  float arms = 0.5 + 0.5 * sin(ang * 3.0 - log(max(d, 0.02)) * 5.0 + spin * 2.0);
  arms = pow(arms, 2.5);
  float core = 1.0 - smoothstep(0.16, 0.34, d);
  float horizon = exp(-pow((d - 0.34) / 0.05, 2.0));
  float disk = smoothstep(0.3, 0.45, d) * (1.0 - smoothstep(0.55, 1.0, d));
  vec3 tint = mix(io.col.rgb, feedCol.rgb, 0.45 * feed);
  vec3 c = tint * (disk * (0.25 + 0.75 * arms) * (0.8 + 0.5 * feed) + horizon * 1.3);
  float a = max(core * 0.96, clamp(disk * (0.35 + 0.55 * arms) + horizon, 0.0, 1.0)) * io.alpha;
  twColor = vec4(clamp(c, 0.0, 1.0), a);
}
)";

constexpr const char* kRingVs = R"(#include "sand_vs_common"
void main() {
  gl_Position = sandClip(twVLoad2(0, gl_VertexID * 2));
}
)";

constexpr const char* kRingFs = R"(
void main() { twColor = vec4(0.78, 0.82, 0.9, 0.16); }
)";

// Vertex bytes 0: one (x, y, u, v) per quilt point, indexed.
constexpr const char* kSliceVs = R"(#include "sand_vs_common"
#include "sand_slice_io"
void main() {
  vec4 q = twVLoad4(0, gl_VertexID * 4);
  io.uv = q.zw;
  gl_Position = sandClip(q.xy);
}
)";

// The snapshot holds premultiplied grains (drawn with source alpha one).
// Fragment bytes 0: lift. A lifted slice catches more light, most on the
// edges of its grains, read from a slightly blurred level.
constexpr const char* kSliceFs = R"(#include "sand_slice_io"
void main() {
  vec4 s = texture(ftex0, io.uv);
  if (s.a <= 0.003) discard;
  float lift = clamp(twFLoad(0, 0), 0.0, 1.0);
  vec3 c = s.rgb / max(s.a, 0.001);
  float soft = textureLod(ftex0, io.uv, 1.5).a;
  float rim = clamp(s.a - soft, 0.0, 1.0);
  c = c * (1.0 + 0.12 * lift) + vec3(0.1, 0.09, 0.07) * rim * lift;
  twColor = vec4(clamp(c, 0.0, 1.0), s.a);
}
)";

// Fragment bytes 0: centre (2), R0, ROUT, strength, blur (mip level),
// dpr, 0. A soft cool shadow under the lifted slice.
constexpr const char* kSliceShadowFs = R"(#include "sand_slice_io"
void main() {
  float strength = twFLoad(0, 4);
  float blur = twFLoad(0, 5);
  float a = textureLod(ftex0, io.uv, blur).a;
  a = (a * 0.7 + textureLod(ftex0, io.uv, blur + 1.0).a * 0.3) * strength;
  if (a <= 0.003) discard;
  twColor = vec4(0.0, 0.0, 0.02, a);
}
)";

// Same bytes as the shadow. The hollow the slice left in the sand: dark
// where grains were, fading towards the rim and never over the centre disc.
constexpr const char* kSliceImprintFs = R"(#include "sand_slice_io"
void main() {
  vec4 f = twFLoad4(0, 0);
  float strength = twFLoad(0, 4);
  float blur = twFLoad(0, 5);
  float dpr = max(twFLoad(0, 6), 1.0);
  float r = length(twFragPos() - f.xy);
  float inRing = smoothstep(f.z - 2.0 * dpr, f.z + 2.0 * dpr, r) * (1.0 - smoothstep(f.w, f.w + 6.0 * dpr, r));
  float a = textureLod(ftex0, io.uv, blur).a * strength * inRing;
  if (a <= 0.003) discard;
  twColor = vec4(0.02, 0.03, 0.05, a);
}
)";

}  // namespace

std::vector<GpuVertexAttribute> sandGrainAttributes() {
  constexpr size_t stride = sizeof(SandGrainPacked);
  return {
      {0, GpuVertexFormat::float4, offsetof(SandGrainPacked, pose), stride, 0},
      {1, GpuVertexFormat::half4, offsetof(SandGrainPacked, sizeVis), stride, 0},
      {2, GpuVertexFormat::half4, offsetof(SandGrainPacked, startCol), stride, 0},
      {3, GpuVertexFormat::half4, offsetof(SandGrainPacked, endCol), stride, 0},
      {4, GpuVertexFormat::float1, offsetof(SandGrainPacked, delay), stride, 0},
  };
}

bool sandGrainLightsIdle(const SandUniforms& u) {
  bool worms = false;
  for (const auto& w : u.worm) worms = worms || w[2] > 0;
  return int(u.spotN + 0.5f) <= 0 && !worms;
}

bool sandGrainEffectsIdle(const SandUniforms& u) {
  const float reach = 46 * std::max(u.dpr, 1.f) * u.dr * (0.6f + u.ds);
  const bool push = u.mp > 0 && u.mouse[0] > -100000 && reach > 0;
  return !push && sandGrainLightsIdle(u);
}

void addSandburstShaders(GpuShaderLibrary& lib) {
  lib.addSnippet("sand_vs_common", kVertexCommon);
  lib.addSnippet("sand_grain_io", kGrainIo);
  lib.addSnippet("sand_dyn_io", kDynIo);
  lib.addSnippet("sand_slice_io", kSliceIo);
  lib.addSnippet("sand_dyn_dot", kDynDot);
  lib.addSnippet("sand_grain_body", kGrainBody);
  const auto V = GpuShaderStage::vertex;
  const auto F = GpuShaderStage::fragment;
  const struct {
    const char* name;
    GpuShaderStage stage;
    const char* source;
  } functions[] = {
      {"sand_grain_vs", V, kGrainVs},          {"sand_grain_fs", F, kGrainFs},
      {"sand_grain_lean_vs", V, kGrainLeanVs}, {"sand_grain_touch_vs", V, kGrainTouchVs},
      {"sand_dyn_vs", V, kDynVs},              {"sand_fling_fs", F, kFlingFs},
      {"sand_pile_fs", F, kPileFs},            {"sand_ring_vs", V, kRingVs},
      {"sand_ring_fs", F, kRingFs},            {"sand_bloom_fs", F, kBloomFs},
      {"sand_hole_fs", F, kHoleFs},            {"sand_slice_vs", V, kSliceVs},
      {"sand_slice_fs", F, kSliceFs},          {"sand_slice_shadow_fs", F, kSliceShadowFs},
      {"sand_slice_imprint_fs", F, kSliceImprintFs},
  };
  for (const auto& f : functions) lib.add(f.name, f.stage, f.source);
}

}  // namespace tw
