#include "App/Scenes/Radial/RadialShaders.hpp"

#include "App/GPU/GpuShaderLibrary.hpp"
#include "App/Scenes/SceneShaderLibrary.hpp"

namespace tw {
namespace {

// Every record bound at vertex index 1 starts with the view size in
// points; positions are view points, turned into clip space here.
constexpr const char* kCommon = R"(#include "scene_common"
vec2 radView() { return max(twVLoad2(1, 0), vec2(1.0)); }
vec4 radClip(vec2 p) { return sceneClip(p, radView()); }
vec2 radCorner() { return kSceneQuad[gl_VertexID % 6] * 2.0 - 1.0; }
)";

constexpr const char* kQuadIo = "TW_VARYING RadQuadIo { vec2 local; vec4 col; vec4 extra; } io;\n";
constexpr const char* kOrbIo = "TW_VARYING RadOrbIo { vec4 ancestry; vec4 content; } orb;\n";
constexpr const char* kLinkIo = "TW_VARYING RadLinkIo { vec4 col; float t; float glow; } io;\n";

// Stars: RadStar records (8 floats), RadStarU at index 1 (time at 4).
constexpr const char* kStarVs = R"(#include "radial_common"
#include "radial_quad_io"
void main() {
  int b = twInstanceID() * 8;
  vec4 s0 = twVLoad4(0, b);      // x, y, size, phase
  vec4 s1 = twVLoad4(0, b + 4);  // A, B, 1, C
  float time = twVLoad(1, 4);
  vec2 c = s0.xy * radView();
  float ext = 2.0 + s0.z * (3.0 + 14.0 * s1.w);
  vec2 corner = radCorner();
  io.local = corner * ext;
  float twinkle = 1.0 - s1.x * (0.5 + 0.5 * sin(time * (0.7 + 3.0 * s1.y) + s0.w));
  io.col = vec4(vec3(0.82, 0.88, 1.0), twinkle);
  io.extra = vec4(s0.z, s1.y, s1.w, 0.0);
  gl_Position = radClip(c + io.local);
}
)";

constexpr const char* kStarFs = R"(#include "radial_quad_io"
void main() {
  float d = length(io.local);
  float core = exp(-d * d / max(0.35 * io.extra.x * io.extra.x, 0.05));
  float halo = io.extra.y * exp(-d * 0.55) * 0.6;
  float flare = io.extra.z * exp(-d * 0.18) * 0.12;
  float a = (core + halo + flare) * io.col.a;
  if (a < 0.002) discard;
  twColor = vec4(io.col.rgb, min(a, 1.0));
}
)";

// Dust: RadDust records (3 floats), RadFrameU at index 1 (time at 2).
constexpr const char* kDustVs = R"(#include "radial_common"
#include "radial_quad_io"
void main() {
  int b = twInstanceID() * 3;
  vec3 v = twVLoad3(0, b);
  float time = twVLoad(1, 2);
  vec2 drift = vec2(0.004 * (v.z - 0.5), -0.0025 * (0.4 + v.x));
  vec2 at = fract(v.xy + drift * time) * radView();
  float ext = 1.5 + 3.5 * v.z;
  io.local = radCorner();
  io.col = vec4(0.62, 0.7, 0.86, (0.05 + 0.1 * v.y) * (0.6 + 0.4 * sin(time * 0.5 + v.z * 6.2832)));
  io.extra = vec4(0.0);
  gl_Position = radClip(at + io.local * ext);
}
)";

constexpr const char* kDustFs = R"(#include "radial_quad_io"
void main() {
  float d = length(io.local);
  float a = io.col.a * (1.0 - smoothstep(0.0, 1.0, d));
  if (a < 0.002) discard;
  twColor = vec4(io.col.rgb, a);
}
)";

// RadSceneU at vertex index 1: view (0, 1), centre (2, 3), P (4), eased
// (5), outer radius (6), hovered, parent and grandparent ids (9, 10, 11),
// time (12). How strongly an orb id is lit by the hover: the orb itself,
// then its parent and grandparent.
constexpr const char* kSceneCommon = R"(
float radEased() { return twVLoad(1, 5); }
float radHoverLight(float id) {
  vec3 h = twVLoad3(1, 9);
  if (abs(id - h.x) < 0.5) return 1.0;
  if (abs(id - h.y) < 0.5) return 0.55;
  if (abs(id - h.z) < 0.5) return 0.3;
  return 0.0;
}
)";

// Orbs: RadOrb records (32 floats) as instanced quads.
constexpr const char* kOrbVs = R"(#include "radial_common"
#include "radial_scene_common"
#include "radial_quad_io"
#include "radial_orb_io"
void main() {
  int b = twInstanceID() * 32;
  float e = radEased();
  vec2 pos = mix(twVLoad2(0, b + 0), twVLoad2(0, b + 2), e);
  float diameter = mix(twVLoad(0, b + 4), twVLoad(0, b + 5), e);
  vec3 fill = mix(twVLoad3(0, b + 6), twVLoad3(0, b + 9), e);
  orb.ancestry = mix(twVLoad4(0, b + 12), twVLoad4(0, b + 16), e);
  orb.content = mix(twVLoad4(0, b + 20), twVLoad4(0, b + 24), e);
  float id = twVLoad(0, b + 28);
  float presence = mix(twVLoad(0, b + 29), twVLoad(0, b + 30), e);
  float recl = twVLoad(0, b + 31);
  float lit = radHoverLight(id);
  float r = max(diameter * 0.5, 0.0) * (1.0 + 0.12 * lit);
  if (r < 0.05 || presence < 0.003) {
    gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
    io.local = vec2(0.0);
    io.col = vec4(0.0);
    io.extra = vec4(0.0);
    return;
  }
  float ext = r * 1.7 + 2.0;
  io.local = radCorner() * ext / r;  // in orb radii
  io.col = vec4(fill, presence);
  io.extra = vec4(lit, recl, r, ext / r);
  gl_Position = radClip(pos + radCorner() * ext);
}
)";

constexpr const char* kOrbFs = R"(#include "radial_quad_io"
#include "radial_orb_io"
void main() {
  float d = length(io.local);
  float lit = io.extra.x;
  float r = max(io.extra.z, 0.5);
  float aa = 1.2 / r;
  vec3 fill = io.col.rgb;
  // Body: the fill at the centre, darker towards the rim, a soft highlight.
  vec3 body = fill * (1.0 - 0.28 * d * d);
  body += vec3(0.35) * exp(-dot(io.local - vec2(-0.38, -0.42), io.local - vec2(-0.38, -0.42)) * 18.0);
  if (orb.content.a > 0.5) body = mix(body, orb.content.rgb, 1.0 - smoothstep(0.42 - aa, 0.42 + aa, d));
  if (orb.ancestry.a > 0.5) {
    float rim = smoothstep(0.74 - aa, 0.74 + aa, d) * (1.0 - smoothstep(0.9 - aa, 0.9 + aa, d));
    body = mix(body, orb.ancestry.rgb, rim * 0.85);
  }
  // The reclaimable share as a bright arc on the rim, clockwise from the top.
  float ang = atan(io.local.x, -io.local.y) / 6.2831853;
  ang = ang < 0.0 ? ang + 1.0 : ang;
  if (io.extra.y > 0.0 && ang <= io.extra.y) {
    float arc = smoothstep(0.88 - aa, 0.88 + aa, d) * (1.0 - smoothstep(1.0 - aa, 1.0, d));
    body = mix(body, vec3(0.55, 0.95, 0.7), arc * 0.8);
  }
  body = mix(body, vec3(1.0), 0.18 * lit);
  float inside = 1.0 - smoothstep(1.0 - aa, 1.0 + aa, d);
  // The glow fades out before the quad's edge.
  float edge = 1.0 - smoothstep(0.7 * io.extra.w, io.extra.w, d);
  float glow = exp(-max(d - 1.0, 0.0) * 5.0) * (0.22 + 0.35 * lit) * (1.0 - inside) * edge;
  float a = (inside + glow) * io.col.a;
  if (a < 0.003) discard;
  vec3 col = inside > 0.0 ? body : fill;
  twColor = vec4(mix(fill * 1.2, col, inside), min(a, 1.0));
}
)";

// Links: RadLinkVert records (15 floats) as a triangle list.
constexpr const char* kLinkVs = R"(#include "radial_common"
#include "radial_scene_common"
#include "radial_link_io"
void main() {
  int b = gl_VertexID * 15;
  float e = radEased();
  vec2 pos = mix(twVLoad2(0, b + 0), twVLoad2(0, b + 2), e);
  vec3 col = mix(twVLoad3(0, b + 4), twVLoad3(0, b + 7), e);
  float id = twVLoad(0, b + 10);
  float presence = mix(twVLoad(0, b + 11), twVLoad(0, b + 12), e);
  float lit = radHoverLight(id);
  io.col = vec4(mix(col, vec3(1.0), 0.25 * lit), presence * (0.42 + 0.45 * lit));
  io.t = twVLoad(0, b + 14);
  io.glow = lit;
  gl_Position = radClip(pos);
}
)";

// RadSceneU at fragment index 0 (time at 12): a faint pulse runs outward.
constexpr const char* kLinkFs = R"(#include "radial_link_io"
void main() {
  float time = twFLoad(0, 12);
  float pulse = 0.88 + 0.12 * sin(io.t * 18.0 - time * 2.4);
  float a = io.col.a * pulse * (1.0 - 0.35 * io.t);
  if (a < 0.003) discard;
  twColor = vec4(io.col.rgb, a);
}
)";

// Sprites: RadSpriteRec records (13 floats) as instanced quads; d is the
// distance from the centre as a fraction of the half size. Kinds: 0 a soft
// glow or flash; 1 a ring of radius p0 and thickness p1; 2 a solid disc;
// 4 an ignition glow, hollow inside p0 and rimmed with width p1; 5 the hub
// disc of radius p0 lit by the glow p1; 6 the hub's halo beyond radius p0,
// as strong as p1; 7 the whole quad (the veil).
constexpr const char* kSpriteVs = R"(#include "radial_common"
#include "radial_quad_io"
void main() {
  int b = twInstanceID() * 13;
  vec4 s = twVLoad4(0, b);  // x, y, sx, sy
  vec3 kp = twVLoad3(0, b + 5);
  vec4 col = twVLoad4(0, b + 9);
  io.local = radCorner();
  io.col = col;
  io.extra = vec4(kp, 0.0);
  gl_Position = radClip(s.xy + io.local * s.zw);
}
)";

constexpr const char* kSpriteFs = R"(#include "radial_quad_io"
void main() {
  float d = length(io.local);
  int kind = int(io.extra.x + 0.5);
  float p0 = io.extra.y, p1 = io.extra.z;
  vec3 col = io.col.rgb;
  float a;
  if (kind == 1) {
    float w = max(p1, 0.01);
    a = 1.0 - smoothstep(0.0, w, abs(d - p0));
  } else if (kind == 2) {
    a = 1.0 - smoothstep(0.92, 1.0, d);
  } else if (kind == 4) {
    float rim = 1.0 - smoothstep(0.0, max(p1, 0.02), abs(d - 0.9));
    float fill = smoothstep(p0 - 0.2, p0, d) * (1.0 - smoothstep(0.9, 1.0, d));
    a = max(rim, 0.6 * fill);
  } else if (kind == 5) {
    float disc = 1.0 - smoothstep(p0 - 0.03, p0, d);
    float edge = 1.0 - smoothstep(0.0, 0.05, abs(d - p0 + 0.02));
    col = mix(vec3(0.06, 0.07, 0.1), col, 0.25 + 0.45 * p1) + col * edge * (0.4 + 0.6 * p1);
    a = max(disc * (0.85 + 0.15 * p1), edge);
  } else if (kind == 6) {
    float x = max(d - p0, 0.0) / max(1.0 - p0, 0.01);
    a = step(p0, d) * exp(-x * 4.0) * (1.0 - smoothstep(0.9, 1.0, d));
  } else if (kind == 7) {
    a = 1.0;
  } else {
    a = exp(-d * d * 4.0) * (1.0 - smoothstep(0.85, 1.0, d));
  }
  a *= io.col.a;
  if (a < 0.002) discard;
  twColor = vec4(col, a);
}
)";

// Points: RadPointRec records (7 floats) as instanced quads of half size s.
constexpr const char* kPointVs = R"(#include "radial_common"
#include "radial_quad_io"
void main() {
  int b = twInstanceID() * 7;
  vec3 p = twVLoad3(0, b);
  io.local = radCorner();
  io.col = twVLoad4(0, b + 3);
  io.extra = vec4(0.0);
  gl_Position = radClip(p.xy + io.local * max(p.z, 0.0));
}
)";

constexpr const char* kPointFs = R"(#include "radial_quad_io"
void main() {
  float d = length(io.local);
  float a = io.col.a * (1.0 - smoothstep(0.3, 1.0, d));
  if (a < 0.002) discard;
  twColor = vec4(io.col.rgb, a);
}
)";

}  // namespace

void addRadialShaders(GpuShaderLibrary& lib) {
  lib.addSnippet("radial_common", kCommon);
  lib.addSnippet("radial_scene_common", kSceneCommon);
  lib.addSnippet("radial_quad_io", kQuadIo);
  lib.addSnippet("radial_orb_io", kOrbIo);
  lib.addSnippet("radial_link_io", kLinkIo);
  addSceneShaderFunctions(lib, {
      {"radial_orb_vs", kOrbVs},       {"radial_orb_fs", kOrbFs},       {"radial_link_vs", kLinkVs},
      {"radial_link_fs", kLinkFs},     {"radial_star_vs", kStarVs},     {"radial_star_fs", kStarFs},
      {"radial_dust_vs", kDustVs},     {"radial_dust_fs", kDustFs},     {"radial_sprite_vs", kSpriteVs},
      {"radial_sprite_fs", kSpriteFs}, {"radial_point_vs", kPointVs},   {"radial_point_fs", kPointFs},
  });
}

}  // namespace tw
