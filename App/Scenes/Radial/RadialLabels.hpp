// The radial scene's name pills: what a pill says (pillText), the 8-point
// occupancy grid pills are placed on (PillCanvas), and the ring search that
// tries places around an orb: rings 12 points apart beyond the orb, on each
// an odd number of positions starting in the orb's own direction and
// widening alternately to either side; the first place inside the canvas
// whose cells are all free wins.
//
// View points, origin top left, y down. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointF>
#include <QRectF>

#include "App/Scenes/Radial/RadialLayout.hpp"
#include "App/Stage/VizStageTypes.hpp"

namespace tw {

struct PillCanvas {
  QRectF bounds;
  int64_t cols = 0, rows = 0;
  float ox = 0, oy = 0;
  std::vector<bool> busy;  // row by row

  // The empty grid over `bounds`; none for a non-finite or empty rectangle.
  static std::optional<PillCanvas> make(const QRectF& bounds);

  struct Span {
    int64_t cx0 = 0, cx1 = 0, cy0 = 0, cy1 = 0;
  };
  // The inclusive cell range a rectangle covers, clamped to the grid.
  Span span(float x0, float y0, float x1, float y1) const;
  bool isBusy(int64_t c, int64_t r) const { return busy[size_t(r * cols + c)]; }
  void mark(int64_t c, int64_t r) { busy[size_t(r * cols + c)] = true; }
  // Marks every cell of the span of `rect`.
  void markRect(const QRectF& rect);
  // Marks every cell that comes strictly closer than `k` to (x, y).
  void markDisc(float x, float y, float k);
  bool rectFree(const QRectF& rect) const;
};

struct RadBaseLabels {
  std::vector<VizLabel> pills;  // in placement order
  PillCanvas canvas;            // orbs, hub and placed pills marked
};

// What a cache was built for: the build stamp, the plot and the orb key.
struct RadLabelStamp {
  int64_t buildStamp = -1;
  QRectF plot;
  std::string key;

  bool same(int64_t stamp, const QRectF& p, const std::string& k) const {
    return buildStamp == stamp && vizSameRect(plot, p) && key == k;
  }
};

// The name line and the size line of an orb's pill.
std::pair<std::string, std::string> pillText(const radial::Laid& orb);

// The pill rectangle around `centre` for a half width.
QRectF radPillRect(QPointF centre, float hw);
// Half width of a pill: max(chars(text), 0.85 chars(sub)) x 3.4 + 10.
float radPillHalfWidth(const std::string& text, const std::string& sub);

// The first free centre for a pill of half width `hw` around `orb` over
// `rings` rings; none when every position leaves the canvas or hits busy
// cells, or the orb's geometry is not finite.
std::optional<QPointF> radRingSearch(const PillCanvas& canvas, const radial::Laid& orb, float hw, int rings);

// The hover pill's place when the search finds none: ring 0 in the orb's
// own direction, clamped into the canvas.
QPointF radPillFallback(const PillCanvas& canvas, const radial::Laid& orb, float hw);

// The hub's hit radius for a hub radius H: min(0.41 H, max(31, 0.35 H)).
float radHubHitRadius(float H);

}  // namespace tw
