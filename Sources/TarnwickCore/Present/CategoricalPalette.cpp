/*
 * Turns texts into a seed, a seed into rotated hues, and each hue into a clamped sRGB colour.
 * colors() runs hues() and sends every result through gamutMappedOKLCH(), while stableSeed()
 * supplies a seed that depends on the texts alone. Nothing is kept between calls, so equal
 * arguments give equal colours.
 */
#include "TarnwickCore/Present/CategoricalPalette.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tw {
namespace {

struct LinearRGB {
  double r, g, b;
};

// fmod keeps the sign of its input, so a second round after adding 360 is needed for negatives:
// -90 becomes 270, and 450 becomes 90.
double normalisedHue(double degrees) { return std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0); }

// OKLCH to linear-light sRGB, unclamped (the published OKLab matrices).
LinearRGB oklchToLinearSRGB(double lightness, double chroma, double hueDegrees) {
  const double h = normalisedHue(hueDegrees) * std::numbers::pi / 180.0;
  const double a = chroma * std::cos(h);
  const double b = chroma * std::sin(h);
  const double l_ = lightness + 0.3963377774 * a + 0.2158037573 * b;
  const double m_ = lightness - 0.1055613458 * a - 0.0638541728 * b;
  const double s_ = lightness - 0.0894841775 * a - 1.2914855480 * b;
  const double l = l_ * l_ * l_;
  const double m = m_ * m_ * m_;
  const double s = s_ * s_ * s_;
  return {+4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

// The tolerance accepts rounding errors at the gamut edge, which encoded() then clamps away. NaN
// fails both comparisons and so is not displayable.
bool displayable(double channel) { return channel >= -0.000000001 && channel <= 1.000000001; }

bool displayable(const LinearRGB& c) { return displayable(c.r) && displayable(c.g) && displayable(c.b); }

// The sRGB transfer function, after clamping to 0...1 (NaN as 0).
double encoded(double linear) {
  double v = linear > 0 ? std::min(linear, 1.0) : 0.0;
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

}  // namespace

uint64_t CategoricalPalette::stableSeed(const std::vector<std::string>& texts) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  auto fold = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  };
  for (const auto& text : texts) {
    for (char c : text) fold(static_cast<unsigned char>(c));
    fold(0xFF);
  }
  return hash;
}

std::vector<double> CategoricalPalette::hues(int count, uint64_t seed) {
  if (count <= 0) return {};
  // The offset lies in 0 up to just under 1, so the seed rotates the hues without changing their
  // spacing.
  const double offset = static_cast<double>(seed % 1000003) / 1000003.0;
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) {
    double x = static_cast<double>(j) / static_cast<double>(count) + offset;
    // Dropping the whole part wraps the rotation. With count 4 and offset 0.5, x runs 0.5, 0.75,
    // 1.0, 1.25 and h becomes 165, 247.5, 0, 82.5; the 247.5 is then shifted to 277.5.
    double h = (x - std::trunc(x)) * 330.0;
    // The 330 usable degrees map onto 0...220 and 250...360.
    if (h >= reservedHueRange.lower) h += reservedHueRange.upper - reservedHueRange.lower;
    // The reserved range is closed, so an h of exactly 220, shifted to 250, would still count as
    // inside it.
    if (reservedHueRange.contains(h)) h = 250.000000001;
    out.push_back(h);
  }
  return out;
}

std::vector<CategoricalColor> CategoricalPalette::colors(int count, uint64_t seed, double lightness, double chroma) {
  std::vector<CategoricalColor> out;
  for (double h : hues(count, seed)) out.push_back(gamutMappedOKLCH(lightness, chroma, h));
  return out;
}

CategoricalColor CategoricalPalette::gamutMappedOKLCH(double lightness, double chroma, double hueDegrees) {
  const double requested = chroma > 0 ? chroma : 0.0;  // NaN as 0
  LinearRGB colour = oklchToLinearSRGB(lightness, requested, hueDegrees);
  double used = requested;
  if (!displayable(colour)) {
    // hi is a chroma known not to fit. After 24 halvings the gap to lo is requested / 2^24, about
    // 0.000000008 for a chroma of 0.14.
    double lo = 0, hi = requested;
    for (int step = 0; step < 24; ++step) {
      double mid = (lo + hi) * 0.5;
      LinearRGB candidate = oklchToLinearSRGB(lightness, mid, hueDegrees);
      if (displayable(candidate)) {
        colour = candidate;
        lo = mid;
      } else {
        hi = mid;
      }
    }
    used = lo;
  }
  return {encoded(colour.r), encoded(colour.g), encoded(colour.b), normalisedHue(hueDegrees), lightness, used};
}

}  // namespace tw
