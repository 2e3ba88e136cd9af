// The records the treemap hands the GPU, byte for byte as its shaders read
// them (TreemapShaders.cpp reads the same offsets), and why the scene could
// not be built. Private to App/Scenes/Treemap.
//
// Every field is a little-endian 32-bit float in lanes of four, packed
// without padding; the static_asserts pin the offsets the shaders use.
//
// Node keys: a tile names its node to the shaders (to match an open sheet's
// own tile or the hovered tile) by a key, never by the node's id. A 32-bit
// float holds integers exactly only up to 2^24, so ids of large trees
// would collide; instead a tile's key is the index of its instance in the
// frame (a node has at most one tile in a frame), and the uniforms name
// sheets and hover by those keys. A frame holds far fewer than 2^24 tiles.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace tw {

// Key of "no node": matches no tile.
inline constexpr float kTreemapNoKey = -100000.f;

// One drawn rectangle; the frame's instances lie back to back at vertex
// buffer index 1 of the tile draw.
struct TMTileInstance {
  float fR[4] = {};         // from-rectangle x, y, width, height (px)
  float tR[4] = {};         // to-rectangle (px)
  float fFillId[4] = {};    // from-fill r, g, b; the node's frame key
  float tFillPad[4] = {};   // to-fill r, g, b; 0
  float fAncestry[4] = {};  // from ancestry accent r, g, b, 1 (all 0: none)
  float tAncestry[4] = {};
  float fContent[4] = {};   // from content accent r, g, b, 1 (all 0: none)
  float tContent[4] = {};
  float misc[4] = {};       // from alpha, to alpha, sheet depth (0 base level), 0
};
static_assert(sizeof(TMTileInstance) == 144);
static_assert(offsetof(TMTileInstance, fFillId) == 32);
static_assert(offsetof(TMTileInstance, fAncestry) == 64);
static_assert(offsetof(TMTileInstance, fContent) == 96);
static_assert(offsetof(TMTileInstance, misc) == 128);

// The frame's record, by value at vertex and fragment index 0 of every
// tile draw.
struct TMUniforms {
  float resScaleT[4] = {};      // drawable width, height, backing scale, eased transition
  float timeDimInsRim[4] = {};  // time, dim, tile inset (px), rim
  float tintGooOfPad[4] = {};   // tint, goo amount, goo offset (px), goo pad (px)
  float bar[4] = {};            // the plot rectangle (px): tiles are clipped to it
  float hoverGooT[4] = {};      // hovered key (kTreemapNoKey: none), time, sheet lanes in use, 0
  float opId[16] = {};          // keys of up to 16 sheets' own tiles
  float opA[16] = {};           // alpha factor of each of those tiles
  float opWipe[16] = {};        // 4 x (origin x, origin y, radius, feather) px
};
static_assert(sizeof(TMUniforms) == 272);
static_assert(offsetof(TMUniforms, bar) == 48);
static_assert(offsetof(TMUniforms, hoverGooT) == 64);
static_assert(offsetof(TMUniforms, opId) == 80);
static_assert(offsetof(TMUniforms, opA) == 144);
static_assert(offsetof(TMUniforms, opWipe) == 208);

// A glass pane over a visible sheet: the sheet's rectangle (px), the
// pane's alpha and the sheet's reveal circle (as `opWipe`).
struct TMPane {
  std::array<float, 4> rect{};
  float alpha = 0;
  std::array<float, 4> wipe{};
};

// The 64 bytes of a pane draw, and of a deletion cover draw: (drawable
// width, height, backing scale, time), the rectangle (px), then two lanes
// of the draw's own.
struct TMQuadBytes {
  float head[4] = {};
  float rect[4] = {};
  float a[4] = {};
  float b[4] = {};
};
static_assert(sizeof(TMQuadBytes) == 64);

// The 48 bytes of a flake draw: (drawable width, height, backing scale,
// flake clock), (flight time, colour), (reference time, fade, 0, 0).
struct TMFlakeBytes {
  float head[4] = {};
  float flightCol[4] = {};
  float refFade[4] = {};
};
static_assert(sizeof(TMFlakeBytes) == 48);

// The 48 bytes of a soft shape (drag shadow and halo, results glow):
// (drawable width, height, softness px, corner px), the rectangle (px),
// the colour with alpha.
struct TMSoftBytes {
  float head[4] = {};
  float rect[4] = {};
  float color[4] = {};
};
static_assert(sizeof(TMSoftBytes) == 48);

// A deletion flake, back to back at vertex buffer index 1 of a flake draw.
struct TMFlake {
  float pds[4] = {};  // centre x, y (px), delay (s), size (px)
  float ms[4] = {};   // three uniform randoms in [0, 1], 0
};
static_assert(sizeof(TMFlake) == 32);

// Every instanced draw is one quad of two triangles per instance.
inline constexpr int kTreemapQuadVertices = 6;
// Instance buffers grow to twice what a frame needs, never below this.
inline constexpr std::size_t kTreemapMinInstanceBytes = 65536;

// Why the treemap could not be built: `missingFunction` names the shader
// function the library lacks.
class TreemapPipelineError : public std::runtime_error {
 public:
  static TreemapPipelineError missingFunction(const std::string& name) {
    return TreemapPipelineError(name, "treemap scene: missing shader function " + name);
  }
  const std::string& functionName() const noexcept { return functionName_; }

 private:
  TreemapPipelineError(std::string name, const std::string& what)
      : std::runtime_error(what), functionName_(std::move(name)) {}
  std::string functionName_;
};

}  // namespace tw
