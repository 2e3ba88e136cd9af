// The records the radial scene hands to the GPU, byte for byte as its
// shaders read them (RadialShaders.cpp reads the same offsets), and the
// fixed sizes of its buffers. Private to App/Scenes/Radial.
//
// Every field is a little-endian 32-bit float, packed without padding; the
// static_asserts pin the offsets the shaders depend on, so a record and its
// shader change together. Ids are per-build orb indices (exact as floats far
// beyond any orb count), never node ids, which may exceed 2^24.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tw {

// One background star (starBuf, vertex index 0).
struct RadStar {
  float x = 0, y = 0;  // 0...1 of the view
  float size = 0;      // size factor
  float phase = 0;     // 0...2 pi
  float a = 0, b = 0;  // shading: twinkle depth, glow
  float one = 1;
  float c = 0;  // shading: flare
};
static_assert(sizeof(RadStar) == 32);

// One dust mote (dustBuf, vertex index 0): three seeds in 0...1.
struct RadDust {
  float v[3] = {0, 0, 0};
};
static_assert(sizeof(RadDust) == 12);

// The stars' vertex bytes (index 1).
struct RadStarU {
  float viewW = 0, viewH = 0;
  float k0 = 0.0016f, k1 = 0.0006f;
  float time = 0;
  float pad[3] = {0, 0, 0};
};
static_assert(sizeof(RadStarU) == 32);

// Dust, sprites and points (vertex index 1; sprites also fragment index 0).
struct RadFrameU {
  float viewW = 0, viewH = 0;
  float time = 0;
  float pad = 0;
};
static_assert(sizeof(RadFrameU) == 16);

// Links (vertex 1, fragment 0) and orbs (vertex 1).
struct RadSceneU {
  float viewW = 0, viewH = 0;
  float cx = 0, cy = 0;
  float P = 1;
  float eased = 1;
  float outer = 1;  // max(1, radius of ring 3)
  float k0 = 0.16f, k1 = 1.0f;
  float hovId = -100000, hovParentId = -100000, hovGrandId = -100000;
  float time = 0;
  float pad = 0;
};
static_assert(sizeof(RadSceneU) == 56);
static_assert(offsetof(RadSceneU, hovId) == 36);
static_assert(offsetof(RadSceneU, time) == 48);

// One orb instance (orbBuf): where it was (from) and where it goes (to).
struct RadOrb {
  float fromPos[2] = {0, 0};
  float toPos[2] = {0, 0};
  float fromDiameter = 0, toDiameter = 0;
  float fromFill[3] = {0, 0, 0};
  float toFill[3] = {0, 0, 0};
  float fromAncestry[4] = {0, 0, 0, 0};  // r, g, b, 1, or zeros for none
  float toAncestry[4] = {0, 0, 0, 0};
  float fromContent[4] = {0, 0, 0, 0};
  float toContent[4] = {0, 0, 0, 0};
  float id = 0;
  float fromPresence = 0, toPresence = 0;
  float reclaimable = 0;
};
static_assert(sizeof(RadOrb) == 128);
static_assert(offsetof(RadOrb, fromFill) == 24);
static_assert(offsetof(RadOrb, fromAncestry) == 48);
static_assert(offsetof(RadOrb, fromContent) == 80);
static_assert(offsetof(RadOrb, id) == 112);

// One vertex of a link's triangle list (linkBuf).
struct RadLinkVert {
  float fromPos[2] = {0, 0};
  float toPos[2] = {0, 0};
  float fromCol[3] = {0, 0, 0};
  float toCol[3] = {0, 0, 0};
  float id = 0;  // of the child orb
  float fromPresence = 0, toPresence = 0;  // 0.9 x the child's presences
  float reclaimable = 0;
  float t = 0;  // 0 at the parent end, 1 at the child
};
static_assert(sizeof(RadLinkVert) == 60);
static_assert(offsetof(RadLinkVert, id) == 40);

// One overlay quad of a frame (the slot's sprite buffer).
struct RadSpriteRec {
  float x = 0, y = 0, sx = 0, sy = 0;
  float zero0 = 0;
  float kind = 0, p0 = 0, p1 = 0;
  float zero1 = 0;
  float r = 0, g = 0, b = 0, a = 0;
};
static_assert(sizeof(RadSpriteRec) == 52);

// One point particle of a frame (the slot's point buffer).
struct RadPointRec {
  float x = 0, y = 0, s = 0;
  float r = 0, g = 0, b = 0, a = 0;
};
static_assert(sizeof(RadPointRec) == 28);

inline constexpr int kRadStarCount = 215;
inline constexpr int kRadDustCount = 140;
inline constexpr int kRadMaxSprites = 512;
inline constexpr int kRadMaxPoints = 262144;
inline constexpr std::size_t kRadSpriteBufferBytes = std::size_t(kRadMaxSprites) * sizeof(RadSpriteRec);
inline constexpr std::size_t kRadPointBufferBytes = std::size_t(kRadMaxPoints) * sizeof(RadPointRec);
static_assert(kRadSpriteBufferBytes == 26624);
static_assert(kRadPointBufferBytes == 7340032);
inline constexpr int kRadQuadVertices = 6;

// Why the radial scene could not be built: `pipeline` names the vertex and
// fragment function joined by "/" when either is missing from the library;
// `buffer` means a static or per-frame buffer could not be allocated.
class RadialError : public std::runtime_error {
 public:
  enum class Kind { pipeline, buffer };

  static RadialError pipeline(const std::string& names) {
    return RadialError(Kind::pipeline, names, "radial scene: missing shader function in " + names);
  }
  static RadialError buffer() { return RadialError(Kind::buffer, "", "radial scene: buffer allocation failed"); }

  Kind kind() const noexcept { return kind_; }
  const std::string& names() const noexcept { return names_; }

 private:
  RadialError(Kind kind, std::string names, const std::string& what)
      : std::runtime_error(what), kind_(kind), names_(std::move(names)) {}

  Kind kind_;
  std::string names_;
};

}  // namespace tw
