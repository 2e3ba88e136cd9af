// The treemap's deletion and drag records. The frame step advances their
// clocks and ends them; the gestures that create them and the draws that
// show them build on these. Private to App/Scenes/Treemap.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "App/Tree/VizNode.hpp"

namespace tw {

class GpuBuffer;

// One effect: a hold's charge, the reveal after a cancelled hold, a
// deletion burst, or the flakes of a tile dropped on the Trash.
struct TMFxCtx {
  VizNodePtr node;
  std::array<float, 4> rectDev{};  // the node's rectangle when the effect began (px)
  std::array<float, 3> col{};      // the tile's fill
  int64_t seed = 0;
  float k = 0;     // hold progress; 1 for a burst or drop
  float tt = -1;   // flight clock (s); -1 until a burst's first frame
  double wall = 0; // media time when a burst began
  bool released = false;
  std::function<void()> completion;
  std::shared_ptr<GpuBuffer> flakeBuf;
  int64_t flakeCount = 0;
};

// A tile lifted off the map and following the pointer.
struct TMDragCtx {
  VizNodePtr node;
  std::array<float, 3> col{};
  QSizeF srcSize;
  QPointF anchor;  // the grab point as a fraction of the tile
  QPointF cursor;
  float lift = 0;
};

// A cancelled drag's tile flying home.
struct TMReturnCtx {
  VizNodePtr node;
  std::array<float, 3> col{};
  QRectF from, to;
  float lift0 = 0;
  float t = 0;
};

}  // namespace tw
