/*
 * Fills a grey image with pseudo-random noise once and hands out that same image from then on.
 * image() holds it in a function-local static, so make() runs on the first call alone.
 */
#include "App/Start/VizHeroGrain.hpp"

#include <algorithm>
#include <cstdint>

namespace tw {

namespace {

// 32-bit xorshift (13, 17, 5); each call answers the new state.
struct XorShift32 {
  uint32_t state;

  uint32_t next() noexcept {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// Must stay nonzero: a zero xorshift state only ever yields zero, and the whole image would be one
// flat grey.
constexpr uint32_t kSeed = 0x9E3779B9u;
constexpr int kCell = 2;

}  // namespace

const QImage& VizHeroGrain::image() {
  static const QImage grain = make();
  return grain;
}

QImage VizHeroGrain::make() {
  QImage image(kSide, kSide, QImage::Format_Grayscale8);
  image.fill(128);
  XorShift32 random{kSeed};
  for (int cy = 0; cy < kSide / kCell; ++cy) {
    for (int cx = 0; cx < kSide / kCell; ++cx) {
      const uint32_t x1 = random.next();
      const uint32_t x2 = random.next();
      // x1 spreads the grey from 96 to just under 160; a speck then takes it to 232 at most or 34
      // at least.
      double value = (static_cast<double>(x1 % 10000) / 10000.0 - 0.5) * 64.0 + 128.0;
      const double speck = static_cast<double>(x2 % 10000) / 10000.0;
      if (speck > 0.962) {
        value += 72;
      } else if (speck < 0.038) {
        value -= 62;
      }
      const auto grey = static_cast<uchar>(std::clamp(value, 0.0, 255.0));
      for (int dy = 0; dy < kCell; ++dy) {
        uchar* row = image.scanLine(cy * kCell + dy);
        std::fill_n(row + cx * kCell, kCell, grey);
      }
    }
  }
  return image;
}

}  // namespace tw
