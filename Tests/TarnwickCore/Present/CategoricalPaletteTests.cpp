/*
 * Checks how a set of names becomes a repeatable set of distinct colors. stableSeed hashes the
 * names, hues turns the seed into a rotation and spreads the requested count around the circle
 * while skipping a reserved band, and gamutMappedOKLCH turns each hue into sRGB, lowering chroma
 * until the color can be displayed. colors chains the last two steps, and its test starts from a
 * real seed to cover the whole path.
 */
#include "TarnwickCore/Present/CategoricalPalette.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw {
namespace {

// The standard 64-bit FNV-1a constants, repeated here so that the expected seeds are worked out
// independently of the code under test.
constexpr uint64_t kBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kPrime = 0x100000001b3ULL;

TEST(StableSeed, FnvOneAWithSeparators) {
  EXPECT_EQ(CategoricalPalette::stableSeed({}), kBasis);
  // Each string is followed by a 0xFF byte, so a list holding one empty string differs from an
  // empty list. That byte cannot occur in UTF-8, which is why it keeps "ab","c" apart from
  // "a","bc".
  EXPECT_EQ(CategoricalPalette::stableSeed({""}), (kBasis ^ 0xFF) * kPrime);
  uint64_t a = ((kBasis ^ 'a') * kPrime ^ 0xFF) * kPrime;
  EXPECT_EQ(CategoricalPalette::stableSeed({"a"}), a);
  EXPECT_NE(CategoricalPalette::stableSeed({"ab", "c"}), CategoricalPalette::stableSeed({"a", "bc"}));
  EXPECT_NE(CategoricalPalette::stableSeed({"abc"}), CategoricalPalette::stableSeed({"ab", "c"}));
  // Bytes of the UTF-8 form, high bit included.
  EXPECT_EQ(CategoricalPalette::stableSeed({"\xC3\xA9"}),
            (((kBasis ^ 0xC3) * kPrime ^ 0xA9) * kPrime ^ 0xFF) * kPrime);
}

TEST(CategoricalHues, EvenlySpacedAroundTheReservedBand) {
  // The usable circle is 330 degrees, so four hues lie 330 / 4 = 82.5 apart. A position of 220 or
  // more gets 30 added to jump the band: 3 * 82.5 = 247.5 becomes 277.5.
  auto four = CategoricalPalette::hues(4, 0);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_DOUBLE_EQ(four[0], 0);
  EXPECT_DOUBLE_EQ(four[1], 82.5);
  EXPECT_DOUBLE_EQ(four[2], 165);
  EXPECT_DOUBLE_EQ(four[3], 277.5);  // 247.5 moved past the band

  // Seeds act modulo 1000003: a whole cycle gives the same rotation.
  EXPECT_EQ(CategoricalPalette::hues(5, 1000003 + 17), CategoricalPalette::hues(5, 17));
  EXPECT_TRUE(CategoricalPalette::hues(0, 3).empty());
  EXPECT_TRUE(CategoricalPalette::hues(-2, 3).empty());
}

TEST(CategoricalHues, NeverInsideTheReservedBand) {
  // Seeds around the band's edges (an offset of 220/330 lands on it exactly),
  // and a spread of others.
  std::vector<uint64_t> seeds = {0, 1, 666668, 666669, 666667, 1000002, 1000003, 0xcbf29ce484222325ULL,
                                 std::numeric_limits<uint64_t>::max()};
  for (uint64_t s = 0; s < 1000003; s += 7919) seeds.push_back(s);
  for (uint64_t seed : seeds) {
    // Counts such as 3, 12, 33 and 330 divide the circle so that, with seed 0, one position falls
    // exactly on 220, the edge where the shift begins.
    for (int count : {1, 2, 3, 4, 7, 11, 12, 33, 72, 330}) {
      for (double h : CategoricalPalette::hues(count, seed)) {
        EXPECT_FALSE(CategoricalPalette::reservedHueRange.contains(h)) << "seed " << seed << " count " << count;
        EXPECT_GE(h, 0);
        EXPECT_LT(h, 360);
      }
    }
  }
  // The hue that lands exactly on 250 after the shift is nudged out.
  auto thirtyThree = CategoricalPalette::hues(33, 0);  // j = 22 gives 220 exactly
  EXPECT_DOUBLE_EQ(thirtyThree[22], 250.000000001);
}

TEST(GamutMappedOKLCH, GreysHuesAndTheGamutEdge) {
  auto grey = CategoricalPalette::gamutMappedOKLCH(0.68, 0, 40);
  EXPECT_EQ(grey.chroma, 0);
  EXPECT_NEAR(grey.red, grey.green, 1e-9);
  EXPECT_NEAR(grey.green, grey.blue, 1e-9);
  // NaN and negative chroma count as zero, giving a grey instead of spreading NaN into the
  // channels.
  EXPECT_EQ(CategoricalPalette::gamutMappedOKLCH(0.68, std::nan(""), 40).chroma, 0);
  EXPECT_EQ(CategoricalPalette::gamutMappedOKLCH(0.68, -1, 40).chroma, 0);

  // White and black.
  auto white = CategoricalPalette::gamutMappedOKLCH(1, 0, 0);
  EXPECT_NEAR(white.red, 1, 1e-6);
  EXPECT_NEAR(white.blue, 1, 1e-6);
  auto black = CategoricalPalette::gamutMappedOKLCH(0, 0, 0);
  EXPECT_EQ(black.red, 0);

  // In gamut: kept as asked.
  auto soft = CategoricalPalette::gamutMappedOKLCH(0.68, 0.05, 30);
  EXPECT_EQ(soft.chroma, 0.05);
  EXPECT_EQ(soft.lightness, 0.68);

  // Far outside: the largest displayable chroma within 24 halvings.
  auto loud = CategoricalPalette::gamutMappedOKLCH(0.68, 1.0, 30);
  EXPECT_GT(loud.chroma, 0.05);
  EXPECT_LT(loud.chroma, 1.0);
  // Halving an interval at most 1.0 wide 24 times leaves an error of up to 1 / 2^24, so two such
  // steps above the result must be out of gamut. A displayable chroma would come back unchanged; a
  // smaller one proves it was reduced.
  auto beyond = CategoricalPalette::gamutMappedOKLCH(0.68, loud.chroma + 2.0 / (1 << 24), 30);
  EXPECT_LT(beyond.chroma, loud.chroma + 2.0 / (1 << 24));  // one step further is outside
  for (double channel : {loud.red, loud.green, loud.blue}) {
    EXPECT_GE(channel, 0);
    EXPECT_LE(channel, 1);
  }

  struct HueCase {
    double in, out;
  };
  // Hues wrap into 0 up to but not including 360: -90 + 360 = 270, and both 720 and -360 become 0.
  for (auto c : {HueCase{-90, 270}, HueCase{720, 0}, HueCase{365, 5}, HueCase{-360, 0}, HueCase{359.5, 359.5}}) {
    EXPECT_DOUBLE_EQ(CategoricalPalette::gamutMappedOKLCH(0.5, 0.05, c.in).hueDegrees, c.out) << c.in;
  }
}

TEST(GamutMappedOKLCH, KnownSRGBPrimaries) {
  // OKLCH of pure sRGB red: L 0.62796, C 0.25768, h 29.2339.
  auto red = CategoricalPalette::gamutMappedOKLCH(0.627955, 0.257683, 29.2339);
  // The rounded inputs sit right at the gamut's edge, so chroma may be trimmed slightly; the
  // tolerance allows for that.
  EXPECT_NEAR(red.red, 1, 2e-3);
  EXPECT_NEAR(red.green, 0, 2e-3);
  EXPECT_NEAR(red.blue, 0, 2e-3);
}

TEST(CategoricalColors, OnePerHueInOrder) {
  const uint64_t seed = CategoricalPalette::stableSeed({"/Users/me", "Documents"});
  auto hues = CategoricalPalette::hues(6, seed);
  auto colors = CategoricalPalette::colors(6, seed, CategoricalPalette::lightness, CategoricalPalette::chroma);
  ASSERT_EQ(colors.size(), hues.size());
  for (size_t i = 0; i < hues.size(); ++i) {
    // The literals also pin the default lightness and chroma passed above, so changing either
    // constant fails here.
    EXPECT_EQ(colors[i], CategoricalPalette::gamutMappedOKLCH(0.68, 0.14, hues[i]));
    // Mapping may lower the chroma for some hues but must not raise it.
    EXPECT_LE(colors[i].chroma, 0.14);
  }
  EXPECT_TRUE(CategoricalPalette::colors(0, seed, 0.68, 0.14).empty());
}

}  // namespace
}  // namespace tw
