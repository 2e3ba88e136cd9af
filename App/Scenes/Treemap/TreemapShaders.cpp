#include "App/Scenes/Treemap/TreemapShaders.hpp"

#include "App/GPU/GpuShaderLibrary.hpp"
#include "App/Scenes/SceneShaderLibrary.hpp"

namespace tw {
namespace {

// The scenes' shared helpers, and a quad over a rectangle in pixels.
constexpr const char* kCommon = R"(#include "scene_common"
#ifdef TW_VERTEX
vec2 tmQuad(vec4 rect) { return rect.xy + kSceneQuad[gl_VertexID % 6] * rect.zw; }
#endif
)";

// Everything a tile's pixels read of it is the same at its six vertices,
// so it travels flat: a software renderer then interpolates nothing. The
// vertex stage also settles, once per tile rather than once per pixel,
// whether the tile is hovered and which open sheet's lane it is (`lane`
// -1: none), with that lane's alpha factor and reveal circle.
constexpr const char* kTileIo =
    "TW_VARYING TreemapTileIo { flat vec4 rect; flat vec3 fill; flat vec4 anc; flat vec4 cont; flat float alpha; "
    "flat float hot; flat float depth; flat int lane; flat float laneA; flat vec4 wipe; } io;\n";
constexpr const char* kRectIo = "TW_VARYING TreemapRectIo { vec2 uv; } io;\n";
constexpr const char* kFlakeIo = "TW_VARYING TreemapFlakeIo { vec2 local; float alpha; vec3 col; } io;\n";

// TMUniforms at index 0 (float index: 0 res, scale, eased progress; 4 time,
// dim, inset, rim; 8 tint, goo amount, offset, pad; 12 plot; 16 hovered
// key, 18 sheet lanes in use; 20 sheet keys; 36 their alpha factors; 52
// four wipes), read as a uniform block (float k is tmVU or tmU[k / 4][k %
// 4]) because every vertex and pixel of a tile reads some of it and a
// block costs a software renderer far less than a buffer fetch per float;
// the instances (TMTileInstance, 36 floats each) at index 1.
constexpr const char* kTileVs = R"(#include "treemap_common"
#include "treemap_tile_io"
layout(std140) uniform TwVertexBlock0 { vec4 tmVU[17]; };
void main() {
  int b = twInstanceID() * 36;
  float e = clamp(tmVU[0].w, 0.0, 1.0);
  vec4 misc = twVLoad4(1, b + 32);
  vec4 fFill = twVLoad4(1, b + 8);
  vec4 r = mix(twVLoad4(1, b), twVLoad4(1, b + 4), e);
  // The goo look of a level change after a deletion: tiles swell into
  // each other a little and round off.
  float gooPad = tmVU[2].w;
  vec4 drawn = r + vec4(-gooPad, -gooPad, 2.0 * gooPad, 2.0 * gooPad);
  io.rect = r;
  io.fill = mix(fFill.rgb, twVLoad3(1, b + 12), e);
  io.anc = mix(twVLoad4(1, b + 16), twVLoad4(1, b + 20), e);
  io.cont = mix(twVLoad4(1, b + 24), twVLoad4(1, b + 28), e);
  io.alpha = mix(misc.x, misc.y, e);
  io.depth = misc.z;
  float key = fFill.w;
  io.hot = abs(key - tmVU[4].x) < 0.5 ? 1.0 : 0.0;
  io.lane = -1;
  io.laneA = 1.0;
  io.wipe = vec4(0.0, 0.0, 10000000.0, 1.0);
  // Sheets fill the lanes from the first; float 18 counts them.
  int lanes = int(tmVU[4].z);
  for (int i = 0; i < lanes; ++i) {
    if (abs(key - tmVU[5 + (i >> 2)][i & 3]) < 0.5) {
      io.lane = i;
      io.laneA = tmVU[9 + (i >> 2)][i & 3];
      if (i < 4) io.wipe = tmVU[13 + i];
      break;
    }
  }
  gl_Position = io.alpha > 0.001 ? sceneClip(tmQuad(drawn), tmVU[0].xy) : vec4(2.0, 2.0, 0.0, 1.0);
}
)";

// A tile: a rounded box a hair inside its rectangle, lit from the top, its
// rim darkened, the parent's colour as a band along the top edge, the file
// collection's grey as a hatch; sheet cells a shade dimmer; the hovered
// tile brighter. The tile of an open sheet turns clear inside the sheet's
// reveal circle (its alpha factor) so the sheet shows through.
constexpr const char* kTileFs = R"(#include "treemap_common"
#include "treemap_tile_io"
layout(std140) uniform TwFragmentBlock0 { vec4 tmU[17]; };
void main() {
  vec2 p = twFragPos();
  vec4 bar = tmU[3];
  if (p.x < bar.x || p.y < bar.y || p.x > bar.x + bar.z || p.y > bar.y + bar.w) discard;
  float scale = max(tmU[0].z, 1.0);
  float inset = max(tmU[1].z, 1.0);
  float rim = tmU[1].w;
  float goo = tmU[2].y;
  float gooPad = tmU[2].w;
  vec2 halfSize = max(io.rect.zw * 0.5 - vec2(0.5 * scale), vec2(0.0));
  vec2 centre = io.rect.xy + io.rect.zw * 0.5;
  float corner = min(inset * 0.6 + goo * gooPad, min(halfSize.x, halfSize.y));
  float d = sceneBox(p - centre, halfSize + vec2(goo * gooPad * 0.5), corner);
  float soft = 1.0 + goo * gooPad * 0.5;
  float cov = clamp(0.5 - d / soft, 0.0, 1.0);
  if (cov <= 0.0) discard;

  vec3 col = io.fill;
  float v = clamp((p.y - io.rect.y) / max(io.rect.w, 1.0), 0.0, 1.0);
  col *= 1.06 - 0.12 * v;
  col *= mix(1.0 - 0.35 * rim, 1.0, smoothstep(0.0, 1.0, clamp(-d / inset, 0.0, 1.0)));
  if (io.anc.w > 0.5 && p.y - (centre.y - halfSize.y) < 2.0 * scale) col = mix(col, io.anc.rgb, 0.5 + tmU[2].x);
  if (io.cont.w > 0.5) {
    float hatch = step(0.5, fract((p.x + p.y) / (6.0 * scale)));
    col = mix(col, io.cont.rgb, 0.35 * hatch);
  }
  if (io.depth > 0.5) col *= tmU[1].y;
  if (io.hot > 0.5) col = min(col * 1.15 + vec3(0.04), vec3(1.0));

  float a = io.alpha * cov;
  if (io.lane >= 0) {
    float inside = 1.0;
    if (io.lane < 4) inside = 1.0 - smoothstep(io.wipe.z - io.wipe.w, io.wipe.z, length(p - io.wipe.xy));
    a *= mix(1.0, io.laneA, inside);
  }
  if (a <= 0.002) discard;
  twColor = vec4(clamp(col, 0.0, 1.0), a);
}
)";

// A quad over the rectangle at float 4 of bytes 0: the cover of a
// charging, revealing or bursting tile (bytes 0: res, scale, time; the
// rectangle; colour, front x; progress) and a glass pane (below).
constexpr const char* kRectVs = R"(#include "treemap_common"
#include "treemap_rect_io"
void main() {
  vec4 r = twVLoad4(0, 4);
  io.uv = kSceneQuad[gl_VertexID % 6];
  gl_Position = sceneClip(tmQuad(r), twVLoad2(0, 0));
}
)";

constexpr const char* kCoverFs = R"(#include "treemap_common"
#include "treemap_rect_io"
void main() {
  vec2 p = twFragPos();
  float scale = max(twFLoad(0, 2), 1.0);
  vec4 c = twFLoad4(0, 8);
  float k = clamp(twFLoad(0, 12), 0.0, 1.0);
  float behind = p.x < c.w ? 1.0 : 0.0;
  float front = exp(-abs(p.x - c.w) / (3.0 * scale));
  vec3 col = mix(c.rgb, vec3(1.0), 0.35 + 0.4 * front);
  float a = clamp(behind * (0.35 + 0.35 * k) + front * 0.6, 0.0, 0.95);
  if (a <= 0.003) discard;
  twColor = vec4(col, a);
}
)";

// Deletion flakes: bytes 0 (res, scale, flake clock), (flight time,
// colour), (reference time, fade, 0, 0); the flakes (TMFlake, 8 floats) at
// index 1. The reference time says how far the tile has turned to flakes:
// a flake whose delay lies beyond it is still part of the tile (the cover
// draws that part) and is not drawn. A drawn flake rests in place until the
// clock passes its delay, then drifts up and sideways and fades over the
// flight time; so a charge sheds flakes behind its front as it moves, and a
// fire or poof lets every flake go.
constexpr const char* kFlakeVs = R"(#include "treemap_common"
#include "treemap_flake_io"
void main() {
  int b = twInstanceID() * 8;
  vec4 pds = twVLoad4(1, b);
  vec4 ms = twVLoad4(1, b + 4);
  float scale = max(twVLoad(0, 2), 1.0);
  float flight = max(twVLoad(0, 4), 0.01);
  float t = clamp((twVLoad(0, 3) - pds.z) / flight, 0.0, 1.0);
  float released = pds.z <= twVLoad(0, 8) ? 1.0 : 0.0;
  vec2 drift = vec2((ms.x - 0.5) * 140.0, -(40.0 + ms.y * 180.0) * t + 60.0 * t * t) * scale * t;
  float size = released * pds.w * (1.0 - 0.5 * t);
  io.local = kSceneQuad[gl_VertexID % 6] * 2.0 - 1.0;
  io.alpha = twVLoad(0, 9) * (1.0 - t) * (0.7 + 0.3 * ms.z);
  io.col = twVLoad3(0, 5);
  vec2 at = pds.xy + drift + io.local * size * 0.5;
  gl_Position = size > 0.0 ? sceneClip(at, twVLoad2(0, 0)) : vec4(2.0, 2.0, 0.0, 1.0);
}
)";

constexpr const char* kFlakeFs = R"(#include "treemap_flake_io"
void main() {
  float d = max(abs(io.local.x), abs(io.local.y));
  float a = io.alpha * (1.0 - smoothstep(0.7, 1.0, d));
  if (a <= 0.003) discard;
  twColor = vec4(io.col, a);
}
)";

// The whole target from texture 0.
constexpr const char* kBlitVs = R"(#include "treemap_common"
#include "treemap_rect_io"
void main() {
  io.uv = kSceneQuad[gl_VertexID % 6];
  gl_Position = vec4(io.uv.x * 2.0 - 1.0, 1.0 - io.uv.y * 2.0, 0.0, 1.0);
}
)";

constexpr const char* kBlitFs = R"(#include "treemap_rect_io"
void main() { twColor = texture(ftex0, io.uv); }
)";

// A glass pane over an open sheet: bytes 0 (res, scale, time), the pane
// (px), (alpha, glass amount, 0, 0), the sheet's wipe; texture 0 the scene
// drawn off screen. Inside the reveal circle the scene shows through,
// slightly bent towards the edges, with a frosted rim.
constexpr const char* kPaneFs = R"(#include "treemap_common"
#include "treemap_rect_io"
void main() {
  vec2 p = twFragPos();
  vec2 res = max(twFLoad2(0, 0), vec2(1.0));
  float scale = max(twFLoad(0, 2), 1.0);
  vec4 r = twFLoad4(0, 4);
  float alpha = twFLoad(0, 8);
  float amount = twFLoad(0, 9);
  vec4 w = twFLoad4(0, 12);
  float inside = 1.0 - smoothstep(w.z - w.w, w.z, length(p - w.xy));
  vec2 edge = min(io.uv, 1.0 - io.uv) * r.zw;
  float nearEdge = 1.0 - smoothstep(0.0, 10.0 * scale, min(edge.x, edge.y));
  vec2 bend = (io.uv - 0.5) * nearEdge * 6.0 * scale;
  vec3 seen = texture(ftex0, (p - bend) / res).rgb;
  vec3 col = mix(seen, seen * 0.9 + vec3(0.08), nearEdge * 0.6) + vec3(0.05) * (1.0 - io.uv.y) * amount;
  float a = alpha * inside * (0.25 + 0.5 * nearEdge);
  if (a <= 0.003) discard;
  twColor = vec4(clamp(col, 0.0, 1.0), a);
}
)";

// A soft rounded shape: bytes 0 (res, softness px, corner px), the
// rectangle (px), the colour with alpha. The quad reaches out by the
// softness; the shape fades over it.
constexpr const char* kSoftVs = R"(#include "treemap_common"
#include "treemap_rect_io"
void main() {
  float soft = max(twVLoad(0, 2), 0.0);
  vec4 r = twVLoad4(0, 4) + vec4(-soft, -soft, 2.0 * soft, 2.0 * soft);
  io.uv = kSceneQuad[gl_VertexID % 6];
  gl_Position = sceneClip(tmQuad(r), twVLoad2(0, 0));
}
)";

constexpr const char* kSoftFs = R"(#include "treemap_common"
#include "treemap_rect_io"
void main() {
  float soft = max(twFLoad(0, 2), 0.5);
  vec4 r = twFLoad4(0, 4);
  vec4 c = twFLoad4(0, 8);
  vec2 halfSize = r.zw * 0.5;
  float d = sceneBox(twFragPos() - (r.xy + halfSize), halfSize, min(twFLoad(0, 3), min(halfSize.x, halfSize.y)));
  float a = c.a * (1.0 - smoothstep(0.0, soft, d));
  if (a <= 0.003) discard;
  twColor = vec4(c.rgb, a);
}
)";

}  // namespace

void addTreemapShaders(GpuShaderLibrary& lib) {
  lib.addSnippet("treemap_common", kCommon);
  lib.addSnippet("treemap_tile_io", kTileIo);
  lib.addSnippet("treemap_rect_io", kRectIo);
  lib.addSnippet("treemap_flake_io", kFlakeIo);
  addSceneShaderFunctions(lib, {
      {"treemap_tile_vs", kTileVs},   {"treemap_tile_fs", kTileFs},   {"treemap_cover_vs", kRectVs},
      {"treemap_cover_fs", kCoverFs}, {"treemap_flake_vs", kFlakeVs}, {"treemap_flake_fs", kFlakeFs},
      {"treemap_blit_vs", kBlitVs},   {"treemap_blit_fs", kBlitFs},   {"treemap_pane_vs", kRectVs},
      {"treemap_pane_fs", kPaneFs},   {"treemap_soft_vs", kSoftVs},   {"treemap_soft_fs", kSoftFs},
  });
}

}  // namespace tw
