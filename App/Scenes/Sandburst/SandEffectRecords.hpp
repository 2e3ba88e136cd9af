// The records of the sand scene's effects: hold to delete (the charge, the
// grains sucked into the hole, the deletions kept for undo), the touch
// spray, the dragged slice, the flying grains and their landings, and the
// shimmer lights of the analysis spotlights. CPU side only; what reaches the
// GPU goes through DynVertex (SandRecords.hpp). Private to App/Scenes/Sandburst.
//
// Lengths are drawable pixels (origin top left, y down), angles radians,
// times seconds of the effect clock unless a field says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <QSizeF>

#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizRGB.hpp"

namespace tw {

class GpuTexture;

// One grain a deletion keeps so that its undo can fly it back.
struct JetGrain {
  float a = 0, r = 0;  // polar home in the layout of the deletion
  float sz = 0;
  VizRGB col;
  float hx = 0, hy = 0;  // where it sat on screen
};

// One deletion that can be undone.
struct DeleteRecord {
  VizNodePtr node;
  int64_t bytes = 0;
  float a0 = 0, a1 = 0;
  int64_t resv0 = 0;  // the reservation counter before this deletion
  int64_t resvN = 0;  // grains it reserved, at most 3800
  std::vector<JetGrain> jetG;
};

// The charging deletion.
struct SandArmed {
  VizNodePtr node;
  int64_t bid = 0;
  int64_t resv0 = 0;
  DeleteRecord rec;
};

// One grain of the touch spray (or shed and drizzled by a dragged slice).
// `life` 0 marks a free slot; `grav` > 0 only for drizzle.
struct FlingGrain {
  float x = 0, y = 0;
  float vx = 0, vy = 0;
  float age = 0, life = 0;
  float sz = 0, al = 0;
  float grav = 0;
  VizRGB col;
};

// One flying grain. Which fields mean what depends on the mode.
struct PileFly {
  enum Mode : int64_t { hole = 0, restore = 1, back = 2, bin = 3 };

  int64_t mode = hole;
  float x0 = 0, y0 = 0;    // start
  float p1x = 0, p1y = 0;  // hole: the point in the hole; bin: the waypoint
  float bx = 0, by = 0;    // back: size when it turned; bin: arc control (mouth half widths, height)
  float sx = 0, sy = 0;    // bin: landing slot (lat, lift)
  float tx = 0, ty = 0;    // restore, back: end point
  float cx = 0, cy = 0;    // restore, back: Bezier control point
  int64_t idx = -1;
  float szd = 0;  // size as it sat in the sunburst
  float cs = 0;   // size in points once landed in the bin
  VizRGB col;
  float seed = 0;  // 0 ... 6.283
  int64_t bat = 0;
  float t0 = 0;
  float dur = 0;
};

// One pending deletion: its completion runs at `tEnd` on the effect clock.
struct SandBatch {
  int64_t left = 0;
  float tEnd = 0;
  std::function<void()> onDone;
  bool fired = false;
};

// A flash where a grain landed in the bin.
struct BloomFlash {
  float x = 0, y = 0;
  float r0 = 0;
  float t0 = 0, dur = 0;
  VizRGB col;
};

// The bin under the Trash chip.
struct SandCan {
  float mouthX = 0, mouthY = 0;
  float mouthHalf = 0;
  float floorY = 0;
  float pileHalf = 0;
};

// The lit part of a wedge (unspun) and its fading strength.
struct ShimBand {
  float rMid = 0, halfW = 0, angMid = 0, angHalf = 0;
};
struct ShimLight {
  ShimBand band;
  float gate = 0;
};

// A sampled grain of the dragged slice.
struct DragGrain {
  float hx = 0, hy = 0;  // home on screen when the drag began
  float ox = 0, oy = 0;  // home minus the grab point
  float x = 0, y = 0;
  float a = 0, r = 0;
  float sz = 0;
  VizRGB col;
  float delay = 0;  // 0 at the grab point, 1 farthest away
  float rate = 0;   // follow rate, per second
};

// A point of the 9 x 9 quilt the slice's texture is drawn on, row by row.
struct QuiltPt {
  float hx = 0, hy = 0;
  float ox = 0, oy = 0;
  float x = 0, y = 0;
  float u = 0, v = 0;
  float delay = 0, rate = 0;
};

struct SliceDrag {
  VizNodePtr node;
  std::vector<DragGrain> grains;
  float curX = 0, curY = 0;
  float detachT = 0;
  bool cancelling = false;
  float lift = 0;
  float drizT = 0;
  QSizeF labelOff;  // points, from the pointer
  std::shared_ptr<GpuTexture> tex;
  std::vector<QuiltPt> mesh;
  float a0 = 0, a1 = 0;
  float spin0 = 0;
  float rMin = 0, rMax = 0;
  float cancelT = 0;
  float alignDur = 0.3f, descendDur = 0.3f;
  float relX = 0, relY = 0;
  float seatX = 0, seatY = 0;
  float homeCX = 0, homeCY = 0;
  float kcx = std::numeric_limits<float>::quiet_NaN(), kcy = std::numeric_limits<float>::quiet_NaN();
  float kvx = 0, kvy = 0;
  float kax = 0, kay = 0;
};

// The flight list and the pile area of the dynamic buffer hold this many.
inline constexpr int kSandPileSlots = 52000;
// Grains one deletion keeps for its undo.
inline constexpr int64_t kSandJetMax = 3800;

}  // namespace tw
