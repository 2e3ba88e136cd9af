/*
 * Tests the sand field from single pixels up to whole frames. GuardedRaster catches grains written
 * outside the raster, the governor tests feed made-up work times to the code that limits the
 * number of grains, and FieldRig draws complete frames at chosen times. The field keeps state
 * between frames, such as its start, swirl, settling and landing, so the order and spacing of the
 * frame() calls matter. FieldRig also supplies the clock for measuring work, which makes the
 * governor's input the same on every machine.
 */
#include "App/Start/VizSandstormField.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Support/VizDiagnostics.hpp"

namespace tw {
namespace {

// ---- Writing grains into the raster -------------------------------------------------------

// A raster of `side` pixels with a guard band around it: the grain may
// write only inside the window in the middle.
struct GuardedRaster {
  static constexpr int kGuard = 8;
  static constexpr uint32_t kCanary = 0x12345678u;

  explicit GuardedRaster(int side)
      : side(side), backing((side + 2 * kGuard) * (side + 2 * kGuard), kCanary) {}

  // The image uses the backing memory directly and does not own it, so the raster must outlive it.
  // Keep just one copy while writing: a shared QImage detaches before a write, and written() would
  // then look at memory the grain never reached.
  QImage window() {
    const int stride = (side + 2 * kGuard) * 4;
    // With a side of 16 a full row holds 32 pixels, so the window begins at pixel 8 * 32 + 8 = 264
    // and its rows are 128 bytes apart.
    auto* first = reinterpret_cast<uchar*>(backing.data() + kGuard * (side + 2 * kGuard) + kGuard);
    QImage image(first, side, side, stride, QImage::Format_RGBA8888_Premultiplied);
    return image;
  }
  // Pixels written with `colour`, inside and outside the window.
  std::pair<int, int> written(uint32_t colour) const {
    // Counts by exact colour, so the colour under test must differ from kCanary.
    const int full = side + 2 * kGuard;
    int inside = 0, outside = 0;
    for (int y = 0; y < full; ++y) {
      for (int x = 0; x < full; ++x) {
        if (backing[y * full + x] != colour) continue;
        const bool in = x >= kGuard && y >= kGuard && x < kGuard + side && y < kGuard + side;
        (in ? inside : outside) += 1;
      }
    }
    return {inside, outside};
  }

  int side;
  std::vector<uint32_t> backing;
};

TEST(VizSandstormFieldPlot, WritesOnlyGrainsThatLieWhollyInsideTheRaster) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double x, y;
    int n;
    bool writes;
  };
  // The position must be checked as a double before it becomes an integer. A cast turns -0.5 into
  // 0, which would look valid, and converting NaN or a value beyond the int range is undefined in
  // C++. On 16 pixels a 2-pixel grain fits at 14, as 14 + 2 = 16, but not at 15.
  const Case cases[] = {
      {"the top-left pixel", 0, 0, 1, true},
      {"a 2-pixel grain at the last place it fits", 14, 14, 2, true},
      {"a fraction inside the last pixel", 15.99, 3, 1, true},
      {"a 2-pixel grain one pixel too far", 15, 3, 2, false},
      {"just left of the raster", -0.5, 3, 1, false},
      {"just above the raster", 3, -0.01, 1, false},
      {"right of the raster", 16, 3, 1, false},
      {"not a number", nan, 3, 1, false},
      {"not a number, down", 3, nan, 1, false},
      {"infinitely far", inf, 3, 1, false},
      {"infinitely far back", -inf, 3, 1, false},
      {"beyond any integer", 1e30, 1e30, 1, false},
      {"far behind any integer", -1e30, 3, 1, false},
      {"just past the int range", 2147483648.0 + 5, 3, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuardedRaster raster(16);
    QImage window = raster.window();
    const uint32_t colour = 0xFF2040E0u;
    EXPECT_EQ(VizSandstormField::plot(window, c.x, c.y, c.n, colour), c.writes);
    const auto [inside, outside] = raster.written(colour);
    EXPECT_EQ(outside, 0) << "a grain never writes outside the raster";
    EXPECT_EQ(inside, c.writes ? c.n * c.n : 0);
  }
}

// ---- The governor ------------------------------------------------------------------------

using Governor = VizSandstormField::Governor;

TEST(VizSandstormGovernor, AimsAtTheBudgetWithinAQuarterAndBetweenTheFloorAndTheCeiling) {
  struct Case {
    const char* what;
    int count, ceiling;
    double targetGrains;  // what fits the budget
    int expected;
  };
  // The target is first held within a quarter of the current count, then between the floor and the
  // ceiling. In the second case 12000 may fall only to 9000, and the floor lifts that to 10000; in
  // the last, 24000 may rise to 30000, and the ceiling cuts that to 25000.
  const Case cases[] = {
      {"within a quarter", 20000, 25000, 22000, 22000},
      {"raised to the floor", 12000, 25000, 1000, 10000},
      {"cut to a quarter more", 16000, 25000, 40000, 20000},
      {"cut to a quarter less", 20000, 25000, 1000, 15000},
      {"held under the ceiling", 24000, 25000, 30000, 25000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Governor g;
    g.count = c.count;
    g.ceiling = c.ceiling;
    // aim() takes the cost of one grain, so dividing the budget by the wanted number gives the
    // cost at which just that many fit.
    g.aim(Governor::kBudget / c.targetGrains);
    EXPECT_EQ(g.count, c.expected);
  }
  Governor g;
  g.aim(0);
  g.aim(-1);
  g.aim(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(g.count, 25000) << "no measurement, no change";
}

TEST(VizSandstormGovernor, CalibratesAfterEightFramesThenJudgesWindowsOfThirty) {
  Governor g;
  g.ceiling = 25000;
  g.count = 20000;
  // 1 µs a grain fits 5500 grains: the count falls a quarter at a time.
  for (int i = 0; i < 7; ++i) g.work(20000 * 1e-6, 1);
  EXPECT_EQ(g.count, 20000) << "not before the eighth frame";
  g.work(20000 * 1e-6, 1);
  EXPECT_TRUE(g.calibrated);
  EXPECT_EQ(g.count, 15000);
  EXPECT_EQ(g.frames, 0) << "calibration starts a new window";
  // The reported work shrinks with the count, so the cost stays at 1 µs a grain and the next
  // window again cuts by a quarter, from 15000 to 11250.
  for (int i = 0; i < 29; ++i) g.work(15000 * 1e-6, 1);
  EXPECT_EQ(g.count, 15000);
  g.work(15000 * 1e-6, 1);
  EXPECT_EQ(g.count, 11250);
  EXPECT_EQ(g.frames, 0);
}

TEST(VizSandstormGovernor, GivesWayToASlowDisplayAndLogsAtMostEveryThreeSeconds) {
  std::vector<std::string> lines;
  VizLogger::setSink([&](std::string_view category, std::string_view line) {
    if (category == "Visualization") lines.emplace_back(line);
  });
  Governor g;
  g.calibrated = true;
  g.ceiling = 25000;
  g.count = 20000;
  g.lastLog = 100;
  g.slow = 4;
  // One millisecond for 20000 grains is far below the budget, so by cost alone the count would
  // rise. Four late frames in thirty outweigh that: count and ceiling both drop by a fifth, and
  // the lower ceiling keeps the next window from climbing back.
  for (int i = 0; i < 30; ++i) g.work(0.001, 102);
  EXPECT_EQ(g.count, 16000);
  EXPECT_EQ(g.ceiling, 16000);
  EXPECT_TRUE(lines.empty()) << "within three seconds of the last line";

  g.slow = 5;
  for (int i = 0; i < 30; ++i) g.work(0.002, 103.5);
  // The sink writes to a local vector, so it is removed before the ASSERT below, which could leave
  // the test early with the sink still set.
  VizLogger::setSink(nullptr);
  EXPECT_EQ(g.count, 12800);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "sandstorm grains=12800 ceiling=12800 work=2.00ms slowFrames=5/30");
  EXPECT_EQ(g.lastLog, 103.5);
  EXPECT_EQ(g.slow, 0);

  Governor floor;
  floor.count = floor.ceiling = 11000;
  floor.slow = 4;
  floor.calibrated = true;
  // A fifth less than 11000 would be 8800, below the floor of 10000.
  for (int i = 0; i < 30; ++i) floor.work(0.001, 0);
  EXPECT_EQ(floor.count, 10000) << "never below the floor";
}

// ---- Frames ---------------------------------------------------------------------------------

constexpr double kFieldTurn = 2 * std::numbers::pi;

// Three full rings, one colour each.
std::vector<VizHeroWedge> fullRings() {
  return {{0, kFieldTurn, 1, {0.9f, 0.2f, 0.2f}}, {0, kFieldTurn, 2, {0.2f, 0.9f, 0.2f}}, {0, kFieldTurn, 3, {0.2f, 0.2f, 0.9f}}};
}

// Draws frames of one field onto a canvas the test can read.
struct FieldRig {
  // Each reading of the work clock moves it on by half of workPerFrame, so the measured time does
  // not depend on the speed of the machine. The clock points back into the rig, which must
  // therefore stay in place; the field is declared last so that the values it reads exist before
  // it.
  explicit FieldRig(double side = 120, double scale = 1)
      : side(side), scale(scale), field(0, [this] { return workNow += workPerFrame / 2; }) {
    testing::ensureQtApp();
  }

  QImage frame(double now, double fraction = 0, bool landed = false, bool reduceMotion = false,
               const std::vector<VizHeroWedge>* map = nullptr) {
    // The canvas is sized in device pixels. With the ratio set before painting begins, the painter
    // works in points, as draw() is given the side in points too.
    QImage canvas(QSize(int(side * scale), int(side * scale)), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    field.draw(painter, QSizeF(side, side), scale, now, fraction, map ? *map : wedges, landed, reduceMotion);
    // Ends painting before the image is handed back, as a painter should no longer be active on it
    // then.
    painter.end();
    return canvas;
  }

  // Opaque pixels of the raster: the grains drawn.
  int grains() const {
    // Counts covered pixels and not grains: a grain of size 2 covers four, and grains that overlap
    // share theirs. The tests therefore compare it with rough limits.
    int n = 0;
    const QImage& r = field.raster();
    for (int y = 0; y < r.height(); ++y) {
      const auto* line = reinterpret_cast<const uint32_t*>(r.constScanLine(y));
      for (int x = 0; x < r.width(); ++x) n += (line[x] >> 24) != 0;
    }
    return n;
  }

  double side, scale;
  double workNow = 0;
  double workPerFrame = 0.001;
  std::vector<VizHeroWedge> wedges = fullRings();
  VizSandstormField field;
};

TEST(VizSandstormFieldFrames, SizesTheCeilingByTheDiskAndSeedsUpToIt) {
  struct Case {
    double side, scale;
    int ceiling;
  };
  for (const Case& c : {Case{220, 2, 25000}, Case{100, 1, 14514}}) {
    FieldRig rig(c.side, c.scale);
    rig.frame(1);
    EXPECT_EQ(rig.field.governor().ceiling, c.ceiling) << c.side << " @" << c.scale;
    EXPECT_EQ(rig.field.capacity(), c.ceiling);
    EXPECT_EQ(rig.field.raster().width(), int(c.side * c.scale));
  }
  // A side of 2 points gives a radius of 1. Such a frame must not start the field's timing either,
  // so that it begins with the first frame that can show sand.
  FieldRig tiny(2);
  tiny.frame(1);
  EXPECT_EQ(tiny.field.capacity(), 0) << "a radius of one point draws nothing";
  EXPECT_FALSE(tiny.field.startedAt());
}

TEST(VizSandstormFieldFrames, CountsLateFramesAsSlowButNotTheFirstOrAPause) {
  FieldRig rig;
  rig.frame(10);
  EXPECT_EQ(rig.field.governor().slow, 0) << "the first frame";
  rig.frame(10 + 1.0 / 60);
  EXPECT_EQ(rig.field.governor().slow, 0) << "on time";
  // The gap here is about 0.083 s, several display frames long, and counts as late. The next one
  // is 0.6 s, which is taken for a pause and must not make the governor cut grains.
  rig.frame(10.1);
  EXPECT_EQ(rig.field.governor().slow, 1) << "late";
  rig.frame(10.7);
  EXPECT_EQ(rig.field.governor().slow, 1) << "a pause of half a second or more";
}

TEST(VizSandstormFieldFrames, SandLiftsOffTheOldMapSwirlsWithTheClockAndSettlesWithProgress) {
  FieldRig rig;
  const QImage first = rig.frame(5);
  EXPECT_EQ(rig.field.phi(), 0);
  EXPECT_TRUE(rig.field.hadMap());
  // The old map's rings show under the sand at first and are gone by 0.35 s.
  EXPECT_GT(qRed(first.pixel(60, 60 - 28)), 150) << "ring 1 at 12 o'clock";
  double t = 5;
  QImage airborne;
  while (t < 7) airborne = rig.frame(t += 1.0 / 60);
  EXPECT_GT(rig.field.phi(), 0.5f) << "the sand swirls";
  const QImage later = rig.frame(t += 1.0 / 60);
  EXPECT_NE(airborne, later) << "grains move from frame to frame";
  EXPECT_EQ(rig.field.settle(), 0);

  // Progress settles the sand, never back.
  while (t < 10) rig.frame(t += 1.0 / 60, 0.9);
  const float settled = rig.field.settle();
  EXPECT_GT(settled, 0.99f);
  const float phi = rig.field.phi();
  // Progress falls from 0.9 to 0.1, but settle() only ever rises, so sand that has come to rest
  // does not lift off again.
  rig.frame(t += 1.0 / 60, 0.1);
  EXPECT_GE(rig.field.settle(), settled);
  EXPECT_NEAR(rig.field.phi(), phi, 1e-3) << "settled sand hardly swirls";
}

TEST(VizSandstormFieldFrames, WithoutAMapTheSandFadesInInDepthColours) {
  FieldRig rig;
  rig.wedges.clear();
  rig.frame(1);
  EXPECT_FALSE(rig.field.hadMap());
  // At the first frame the fade-in has had no time to run, so the raster must be empty even though
  // the grains are already seeded.
  EXPECT_EQ(rig.grains(), 0) << "the fade-in starts from nothing";
  rig.frame(1.6);
  EXPECT_GT(rig.grains(), 2000);
  const auto& own = rig.field.ownColours();
  EXPECT_TRUE(std::all_of(own.begin(), own.end(), [](uint32_t c) { return c >> 24 == 0xFF; }));
  // Without a map there are no ring colours to take, so the grains differ by depth; one flat
  // colour would make the first and last equal.
  EXPECT_NE(own.front(), own.back());
}

TEST(VizSandstormFieldFrames, LandsInAClockwiseSweepThatUncoversTheNewRings) {
  FieldRig rig;
  rig.wedges.clear();
  double t = 1;
  while (t < 2) rig.frame(t += 1.0 / 60);
  // Taken after about a second of frames, when the fade-in has filled the raster, so that it can
  // serve as the measure for the cleared sand.
  const int before = rig.grains();
  // The new map covers the right half of every ring.
  std::vector<VizHeroWedge> half = {{0, kFieldTurn / 2, 1, {0.9f, 0.2f, 0.2f}},
                                    {0, kFieldTurn / 2, 2, {0.9f, 0.2f, 0.2f}},
                                    {0, kFieldTurn / 2, 3, {0.9f, 0.2f, 0.2f}}};
  rig.frame(t += 1.0 / 60, 0, true, false, &half);
  EXPECT_EQ(rig.field.landedAt(), t);
  const auto& dye = rig.field.dyeColours();
  // A dye of 0 marks a grain with no new wedge beneath it. The map fills half of each ring, so
  // some dyes must be 0 and some must not.
  const auto vanishing = std::count(dye.begin(), dye.end(), 0u);
  EXPECT_GT(vanishing, long(dye.size()) / 3) << "grains over the empty half have no dye";
  EXPECT_LT(vanishing, long(dye.size())) << "grains over the new map take its colour";

  QImage landed;
  const double landedAt = t;
  while (t < landedAt + 1) landed = rig.frame(t += 1.0 / 60, 0, true, false, &half);
  EXPECT_LT(rig.grains(), before / 4) << "the sweep clears the sand";
  // Angles run clockwise from 12 o'clock, so the half turn from 0 covers 3 o'clock, at x = 88, and
  // leaves 9 o'clock, at x = 32, black.
  EXPECT_GT(qRed(landed.pixel(60 + 28, 60)), 150) << "the new ring 1 at 3 o'clock shows";
  EXPECT_LT(qRed(landed.pixel(60 - 28, 60)) + qGreen(landed.pixel(60 - 28, 60)), 60)
      << "the empty half stays empty";
}

TEST(VizSandstormFieldFrames, ReducedMotionKeepsTheSandOnItsSeatsAndLandsAtOnce) {
  FieldRig rig;
  const QImage first = rig.frame(1, 0, false, true);
  const QImage later = rig.frame(3, 0, false, true);
  EXPECT_EQ(rig.field.phi(), 0);
  EXPECT_EQ(first, later) << "nothing moves";
  QImage landed = rig.frame(3.1, 0, true, true);
  EXPECT_GT(rig.grains(), 0) << "the grains flash first";
  // The landing began at 3.1, so this frame is 0.3 s into it and past the flash.
  landed = rig.frame(3.4, 0, true, true);
  EXPECT_EQ(rig.grains(), 0) << "and are gone within 0.24 s";
  // Ring 3 is checked at 6 and at 9 o'clock because a sweep still under way could have uncovered
  // one side and not the other.
  EXPECT_GT(qBlue(landed.pixel(60, 60 + 56)), 150) << "the new ring 3 shows in full";
  EXPECT_GT(qBlue(landed.pixel(60 - 56, 60)), 150);
}

TEST(VizSandstormFieldFrames, DrawsOnlyGrainsColouredAtTheFirstFrameAndNoMoreThanTheGovernorAllows) {
  // The first frame is small on purpose: colours are given out once, to the grains seeded then.
  FieldRig rig(60);
  rig.frame(1);
  const size_t coloured = rig.field.ownColours().size();
  rig.side = 220;  // a larger canvas seeds more grains
  rig.frame(1.02);
  EXPECT_GT(rig.field.capacity(), int(coloured));
  // The larger canvas adds grains that have no colour entry. Drawing must stop at the last
  // coloured one, or it would read past the end of the colours.
  EXPECT_EQ(rig.field.lastDrawn(), int(coloured));
  // With the count below the number of coloured grains, the governor's limit is the one that
  // applies.
  rig.field.governor().count = 1000;
  rig.frame(1.04);
  EXPECT_EQ(rig.field.lastDrawn(), 1000);
}

TEST(VizSandstormFieldFrames, ANanProgressNeverDrawsOutsideTheRaster) {
  // Feeds NaN for a whole second, since a bad value stored in the field's state would spoil every
  // later frame. Settling must stay at 0, as if no progress had arrived, while the sand is still
  // drawn.
  FieldRig rig;
  double t = 1;
  while (t < 2) rig.frame(t += 1.0 / 60, std::numeric_limits<double>::quiet_NaN());
  EXPECT_GT(rig.grains(), 1000);
  EXPECT_EQ(rig.field.settle(), 0);
}

}  // namespace
}  // namespace tw
