// Evenly spread, seeded hues at one OKLCH lightness and chroma, converted to
// displayable sRGB, for things that have no order. A band of blue hues is
// kept out of the palette.
//
// Pure functions, safe on any thread. Colours are plain values of our own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw {

// One converted colour.
struct CategoricalColor {
  double red = 0, green = 0, blue = 0;  // gamma-encoded sRGB in 0...1
  double hueDegrees = 0;                // the hue used, 0 <= h < 360
  double lightness = 0;                 // OKLCH lightness as requested
  double chroma = 0;                    // chroma actually used after gamut mapping

  friend bool operator==(const CategoricalColor&, const CategoricalColor&) = default;
};

class CategoricalPalette {
 public:
  static constexpr double lightness = 0.68;
  static constexpr double chroma = 0.14;
  struct HueRange {
    double lower, upper;  // degrees, closed
    constexpr bool contains(double h) const { return h >= lower && h <= upper; }
  };
  // No categorical hue falls inside it.
  static constexpr HueRange reservedHueRange{220, 250};

  // 64-bit FNV-1a over the UTF-8 bytes of each text in order, each text
  // followed by the separator byte 0xFF, so ["ab","c"] and ["a","bc"] differ.
  // The same in every run and on every machine.
  static uint64_t stableSeed(const std::vector<std::string>& texts);

  // `count` hues evenly spaced over the 330 usable degrees, rotated by the
  // seed, in order; empty for a count of 0 or less.
  static std::vector<double> hues(int count, uint64_t seed);

  // One gamut-mapped colour per hue of hues(count, seed), in the same order.
  static std::vector<CategoricalColor> colors(int count, uint64_t seed, double lightness, double chroma);

  // The nearest displayable colour of the same lightness and hue: the
  // requested chroma when it fits, else the largest found by 24 halvings.
  // Any hue is accepted and reported normalised to 0 <= h < 360; a negative
  // or NaN chroma counts as 0.
  static CategoricalColor gamutMappedOKLCH(double lightness, double chroma, double hueDegrees);
};

}  // namespace tw
