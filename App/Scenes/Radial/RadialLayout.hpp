// The radial scene's layout: the drill root is the hub in the middle, its
// children sit on ring 1, theirs on ring 2 and theirs on ring 3; each
// parent's angular span is shared among its children by size (the core
// slice planner: never under 5 degrees, at most 72 slices, the rest folded
// into one virtual bucket orb). Orbs are sized by bytes within what their
// ring and arc leave room for, then pushed apart on each ring.
//
// radialGeometry() turns a change from one layout to the next into the orb
// instances and link vertices the shaders animate: every orb carries where
// it was and where it goes. On a drill in, leaving orbs fly outward and
// grow while new ones emerge from the orb they belong to; on a drill out
// leaving orbs fall into their surviving ancestor and new ones fly in.
//
// Orb keys: "F" for the drill root, "n<id>" for a node, "l<parent id>" for
// a parent's bucket; they are stable across builds for the same nodes.
// Geometry is in view points (origin top left, y down), angles in radians
// clockwise on screen. Pure functions over the tree; main thread only (they
// read live nodes and fill the renderer's bucket cache).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "App/Scenes/Radial/RadialRecords.hpp"
#include "App/Stage/VizStageTypes.hpp"
#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizPalette.hpp"

namespace tw {
namespace radial {

// One placed orb.
struct Laid {
  std::string key;
  VizNodePtr node;
  int64_t cnt = 0;   // members of a virtual bucket, else 0
  int64_t size = 0;  // bytes
  int64_t d = 0;     // ring depth, 1...3
  float a = 0;       // angle of the centre
  float x = 0, y = 0;
  float dotR = 0;
  std::string parentKey;  // "F" below the drill root
  VizColorStyle style;
};

// A position while two layouts are matched.
struct PM {
  float x = 0, y = 0, dotR = 0;
  std::string parentKey;
};

}  // namespace radial

inline constexpr const char* kRadRootKey = "F";

// 32-bit FNV-1a of the key's UTF-8 bytes.
uint32_t radHash(std::string_view key) noexcept;

// The plot: (1, 1, w, h) with w = view width - ledger - 9 and h = view
// height - 2, each at least 1.
QRectF radPlotRect(const StageLayout& stage);

struct RadLayoutInputs {
  const StageLayout* stage = nullptr;
  VizNodePtr drillRoot;
  float orbScale = 1;
  VizVirtualBucketCache* buckets = nullptr;
  std::function<VizColorStyle(const VizNode&)> style;
};

struct RadLayout {
  std::vector<radial::Laid> laid;
  float cx = 0, cy = 0;
  std::array<float, 4> rings{0, 0, 0, 0};
  float hubRing1 = 0;
  float R = 0;
  // Node id -> the children shown for it (explicit, bucket, reserved tail);
  // empty for a node whose children are not shown.
  std::unordered_map<int64_t, VizNodes> displayedByNode;
};

// The layout for a stage and drill root; empty without either.
RadLayout radialLayout(const RadLayoutInputs& in);

// Separates overlapping orbs on each ring (up to 32 passes) and puts them
// back on their ring at their new angles.
void radRepel(std::vector<radial::Laid>& laid, const std::array<float, 4>& rings, float cx, float cy);

struct RadGeometryInputs {
  const std::vector<radial::Laid>* from = nullptr;
  const std::vector<radial::Laid>* to = nullptr;
  VizNodePtr node;      // new drill root of a drill, else null
  VizNodePtr prevRoot;  // previous drill root of a drill, else null
  float cx = 0, cy = 0;
  int64_t rootBytes = 1;  // bytes of the drill root
  const std::unordered_map<std::string, float>* fxDie = nullptr;
  const std::set<std::string>* dragKeys = nullptr;
};

struct RadGeometry {
  std::vector<std::string> entries;  // old keys, then new ones, minus dying
  std::unordered_map<std::string, float> idOf;
  std::vector<RadOrb> orbs;
  std::vector<RadLinkVert> links;
  bool zoomIn = false;
};

RadGeometry radialGeometry(const RadGeometryInputs& in);

}  // namespace tw
