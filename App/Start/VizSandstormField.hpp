// VizSandstormField: the particles of one hero sandstorm, their colours,
// motion and rasteriser, and the governor that holds their cost per frame.
//
// Grains are seeded from a fixed-seed xorshift, so every launch draws the
// same sand: each rests on a seat in the ring area (0.4...1 of the disk's
// radius, never on a seam between rings), swirls at its own radius and
// speed, and carries a shade of 0...7 in three spiral bands. Colours are
// worked out once at the first frame (`own`: the old map where the grain
// rests, or depth colours without a map) and once at landing (`dye`: the
// new map where the swirl carried the grain; 0 over a seam or a gap, and the
// grain vanishes). Grains are n x n pixel squares (n = the display scale,
// rounded) written straight into a premultiplied RGBA raster without
// blending, later grains over earlier ones.
//
// draw() draws one frame at `now` (seconds on any steady clock); every
// timing counts from the first frame drawn. Frames closer than 1/52 s to
// the previous one are on time, later ones up to 0.5 s count as slow. The
// governor times the sand work of each frame and aims the number of grains
// drawn at 5.5 ms of work, between 10 000 and the ceiling (at most 25 000,
// fewer on small disks); four or more slow frames in thirty cut the count
// and the ceiling by a fifth. Every three seconds at most it writes one line
// on the "Visualization" logger and in the flight log.
//
// A frame whose raster cannot be made draws no sand and tries again next
// frame; a disk of radius 1 point or less draws nothing. Main thread only.
#pragma once

#include <QImage>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Start/VizHeroRings.hpp"

class QPainter;

namespace tw {

class VizSandstormField final {
 public:
  struct Governor {
    static constexpr int kFloor = 10'000;
    static constexpr double kBudget = 0.0055;  // seconds of sand work per frame

    int ceiling = 200'000;  // most grains allowed
    int count = 25'000;     // grains drawn per frame
    double workSum = 0;     // seconds of work in the current window
    int frames = 0;
    int slow = 0;
    bool calibrated = false;
    double lastLog = 0;

    // One drawn frame that took `seconds` of work, at `now`.
    void work(double seconds, double now);
    // Aims the count at the grains that fit the budget at `perGrain`
    // seconds each, moving at most a quarter either way.
    void aim(double perGrain);
    // "sandstorm grains=... ceiling=... work=...ms slowFrames=.../...".
    std::string line(double averageSeconds) const;
  };

  // Seconds of a steady clock, read around each frame's sand work. Tests
  // replace it to decide how long the work took.
  using WorkClock = std::function<double()>;
  static WorkClock steadyClock();

  explicit VizSandstormField(double createdAt = 0, WorkClock workClock = steadyClock());

  // One frame into the canvas of `size` at the painter's origin: the sand
  // over the old map's or the new map's rings, on a disk of half the
  // smaller side. `fraction` is the scan's paced progress, 0...1.
  void draw(QPainter& painter, QSizeF size, double scale, double now, double fraction,
            const std::vector<VizHeroWedge>& wedges, bool landed, bool reduceMotion);

  // Writes an n x n square of `colour` from the pixel at (x, y), truncated,
  // into the square premultiplied RGBA `raster`, unless any of it would lie
  // outside the raster. Answers whether it wrote.
  static bool plot(QImage& raster, double x, double y, int n, uint32_t colour);

  // Packed premultiplied colour (red lowest, alpha highest) faded by `f`.
  static uint32_t fade(uint32_t colour, double f);

  int capacity() const noexcept { return static_cast<int>(seatR_.size()); }
  const QImage& raster() const noexcept { return raster_; }
  const Governor& governor() const noexcept { return governor_; }
  Governor& governor() noexcept { return governor_; }
  std::optional<double> startedAt() const noexcept { return started_; }
  std::optional<double> landedAt() const noexcept { return landedAt_; }
  bool hadMap() const noexcept { return hadMap_; }
  float phi() const noexcept { return phi_; }
  float settle() const noexcept { return settle_; }
  // Grains drawn by the last frame (skipped ones included).
  int lastDrawn() const noexcept { return lastDrawn_; }
  const std::vector<uint32_t>& ownColours() const noexcept { return own_; }
  const std::vector<uint32_t>& dyeColours() const noexcept { return dye_; }

 private:
  struct Mode {
    bool landing = false;
    double intro = 1;  // fade while not landing
    double front = 0;  // radians swept by the landing
    double hold = 0;   // seconds since landing under reduce motion, else 0
  };

  void prepare(int side, double radius, double scale);
  void seed(int upTo);
  std::vector<uint32_t> colours(const std::vector<VizHeroWedge>& wedges, double radius, bool useSwirl,
                                bool seams) const;
  std::vector<uint32_t> paletteColours(double radius) const;
  void rasterize(double t, double radius, double airborne, const Mode& mode);
  uint32_t shaded(uint32_t colour, int grain) const;

  WorkClock workClock_;
  // Per grain, all of one length.
  std::vector<float> seatR_, swirlR_, angle0_, speed_, wobble_;
  std::vector<uint8_t> shade_;
  std::vector<uint32_t> own_, dye_;

  QImage raster_;
  int side_ = 0;
  std::optional<double> started_, last_, landedAt_;
  bool hadMap_ = false;
  float phi_ = 0;
  float settle_ = 0;
  Governor governor_;
  double scaleForGrain_ = 2;
  int lastDrawn_ = 0;
};

}  // namespace tw
