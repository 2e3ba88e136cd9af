/*
 * Pins down one shared grey texture from three sides: exact pixels, the spread of its grey values,
 * and its identity across threads. The tests read the image through VizHeroGrain::image() and
 * treat it as a 256 x 256 grid of cells, each two pixels wide and high.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <future>

#include "App/Start/VizHeroGrain.hpp"

namespace tw {
namespace {

// Hashes width() bytes per row, so any padding at the end of a scan line stays out of the result.
// The multiplication wraps modulo 2^64, which is well defined for unsigned integers.
uint64_t fnv1a(const QImage& image) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      hash ^= row[x];
      hash *= 0x100000001b3ull;
    }
  }
  return hash;
}

TEST(VizHeroGrain, IsTheSameFixedSeedNoiseEveryLaunch) {
  const QImage& grain = VizHeroGrain::image();
  ASSERT_EQ(grain.format(), QImage::Format_Grayscale8);
  ASSERT_EQ(grain.size(), QSize(512, 512));

  // Cells worked out independently of this code from the generator's
  // definition: the first row of cells, a bright and a dark speck, the last.
  struct Cell {
    int cx, cy, grey;
  };
  const Cell cells[] = {
      {0, 0, 152}, {1, 0, 149}, {2, 0, 159}, {3, 0, 145}, {4, 0, 120}, {5, 0, 121}, {6, 0, 109}, {7, 0, 149},
      {43, 0, 62}, {128, 0, 221}, {255, 255, 145},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(::testing::Message() << "cell " << cell.cx << "," << cell.cy);
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        // Cell coordinates are doubled into pixels: cell 255,255 covers pixels 510 and 511 both
        // ways, the last corner of the image.
        EXPECT_EQ(grain.constScanLine(cell.cy * 2 + dy)[cell.cx * 2 + dx], cell.grey);
      }
    }
  }
  EXPECT_EQ(fnv1a(grain), 0xbf0d01c7b22de28dull) << "the whole texture";
}

TEST(VizHeroGrain, IsMostlyNearMidGreyWithRareSpecks) {
  const QImage& grain = VizHeroGrain::image();
  int near = 0, bright = 0, dark = 0;
  for (int y = 0; y < grain.height(); y += 2) {
    const uchar* row = grain.constScanLine(y);
    const uchar* below = grain.constScanLine(y + 1);
    for (int x = 0; x < grain.width(); x += 2) {
      const int grey = row[x];
      // Cells are 2 x 2 pixels of one grey.
      ASSERT_TRUE(row[x + 1] == grey && below[x] == grey && below[x + 1] == grey) << x << "," << y;
      if (grey >= 96 && grey <= 160) ++near;
      if (grey > 160) ++bright;
      if (grey < 96) ++dark;
    }
  }
  const double cells = 256.0 * 256.0;
  // The three ranges share no grey and leave none out, so the fractions add up to 1.
  EXPECT_GT(near / cells, 0.9);
  EXPECT_NEAR(bright / cells, 0.038, 0.005);
  EXPECT_NEAR(dark / cells, 0.038, 0.005);
}

TEST(VizHeroGrain, IsMadeOnceForEveryThread) {
  // The async policy forces a second thread; comparing addresses, not pixels, tells a shared image
  // from an equal copy.
  auto other = std::async(std::launch::async, [] { return &VizHeroGrain::image(); });
  const QImage* here = &VizHeroGrain::image();
  EXPECT_EQ(other.get(), here);
}

}  // namespace
}  // namespace tw
