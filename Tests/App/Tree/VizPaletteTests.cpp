/*
 * Checks the colours given to tree nodes. A palette context lays the nodes below its focus on a
 * colour wheel, each taking a share of its parent's arc in proportion to its size, and anything
 * without an arc gets one fixed colour. Moving the focus with reset lays the arcs out anew. The
 * later tests cover the base colour taken from path and name, and the grading that mixes a tier's
 * tint into a colour, for single nodes and for buckets that combine their members.
 */
#include "App/Tree/VizPalette.hpp"

#include <gtest/gtest.h>

#include "App/Tree/VizTestSupport.hpp"
#include "TarnwickCore/Present/CategoricalPalette.hpp"
#include "TarnwickCore/Present/HierarchicalPalette.hpp"

namespace tw {
namespace {

using testing::vizFile;
using testing::vizFolder;
using testing::vizLooseFiles;

// Builds the expected colour from the arc's centre as a fraction of a full turn, the level below
// the focus and the position among siblings. The same narrowing to float makes exact comparison
// possible.
VizRGB wheel(double arcCenter, int depth, int index) {
  auto c = HierarchicalPalette::color(arcCenter, depth, index);
  return {static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue)};
}

VizRGB outOfScope() {
  const auto& c = HierarchicalPalette::outOfScope();
  return {static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue)};
}

// root 400 > a 300 (a1 200, a2 100), b 100
struct Tree {
  // Children are declared before the folders that take them, as members are initialised in this
  // order.
  VizNodePtr a1 = vizFolder("/r/a/a1", 200, 2);
  VizNodePtr a2 = vizFolder("/r/a/a2", 100, 2);
  VizNodePtr a = vizFolder("/r/a", 300, 1, {a1, a2});
  VizNodePtr b = vizFolder("/r/b", 100, 1);
  VizNodePtr root = vizFolder("/r", 400, 0, {a, b});
};

TEST(VizPaletteContext, NestedArcsColourTheSubtreeUnderTheFocus) {
  Tree t;
  VizPaletteContext palette(t.root, 0);
  EXPECT_EQ(palette.style(*t.root).fill, outOfScope()) << "the focus itself has no arc";
  // Arcs by size: a takes 300 / 400 of the turn, 0 to 0.75, centre 0.375, and b the rest, centre
  // 0.875. Within a's arc, a1 takes two thirds, 0 to 0.5, centre 0.25, and a2 goes from 0.5 to
  // 0.75, centre 0.625.
  EXPECT_EQ(palette.style(*t.a).fill, wheel(0.375, 1, 0));
  EXPECT_EQ(palette.style(*t.b).fill, wheel(0.875, 1, 1));
  EXPECT_EQ(palette.style(*t.a1).fill, wheel(0.25, 2, 0));
  EXPECT_EQ(palette.style(*t.a2).fill, wheel(0.625, 2, 1));
  // Direct children of the focus have no coloured ancestor to refer to; one level further down the
  // accent is the fill of the parent.
  EXPECT_EQ(palette.style(*t.a).ancestryAccent, std::nullopt);
  EXPECT_EQ(palette.style(*t.a1).ancestryAccent, palette.style(*t.a).fill);
  EXPECT_EQ(palette.style(*t.a1).contentAccent, std::nullopt);

  // Stable: asked again, or by a fresh context for the same tree and focus.
  const auto before = palette.style(*t.a2);
  EXPECT_EQ(palette.style(*t.a2), before);
  VizPaletteContext fresh(t.root, 0);
  EXPECT_EQ(fresh.style(*t.a2), before);

  // Drilling into a: its children take the whole wheel, the rest is out of scope.
  palette.reset(t.a, 3);
  EXPECT_EQ(palette.treeVersion(), 3);
  EXPECT_EQ(palette.focus(), t.a);
  // With a as focus, a1 spans 0 to 2/3 of the turn, centre 1/3, and counts as level 1 instead of
  // 2.
  EXPECT_EQ(palette.style(*t.a1).fill, wheel(1.0 / 3.0, 1, 0));
  EXPECT_EQ(palette.style(*t.a1).ancestryAccent, std::nullopt);
  EXPECT_EQ(palette.style(*t.b).fill, outOfScope());
  EXPECT_EQ(palette.style(*t.root).fill, outOfScope());

  palette.reset(t.root, 4);
  EXPECT_EQ(palette.style(*t.a2), before);
}

TEST(VizPaletteContext, EmptySiblingsShareTheTurnEqually) {
  VizNodes kids;
  for (int i = 0; i < 4; ++i) kids.push_back(vizFolder("/z/" + std::to_string(i), 0, 1));
  auto root = vizFolder("/z", 0, 0, kids);
  VizPaletteContext palette(root, 0);
  // All sizes are 0, so shares by size would divide by zero. Each of the four gets a quarter
  // instead; the third spans 0.5 to 0.75, centre 0.625.
  EXPECT_EQ(palette.style(*kids[2]).fill, wheel(0.625, 1, 2));
}

TEST(VizPaletteContext, BucketsSpanTheirMembersAndShareTheWheelWhenDrilled) {
  Tree t;
  VizVirtualBucketCache cache;
  auto inner = cache.bucket(t.a, VizSyntheticKind::smallerFolders, {t.a1, t.a2});
  auto empty = cache.bucket(t.b, VizSyntheticKind::smallerFolders, {});
  VizPaletteContext palette(t.root, 0);
  EXPECT_EQ(palette.style(*inner).fill, wheel(0.375, 2, 0)) << "from a1's start to a2's end";
  EXPECT_EQ(palette.style(*empty).fill, outOfScope());

  auto top = cache.bucket(t.root, VizSyntheticKind::smallerFolders, {t.a, t.b});
  palette.reset(top, 1);
  // Drilled into a bucket, the members take the wheel as if they were its children, so a and a1
  // get the same colours as with the root as focus.
  EXPECT_EQ(palette.style(*t.a).fill, wheel(0.375, 1, 0));
  EXPECT_EQ(palette.style(*t.a).ancestryAccent, std::nullopt);
  EXPECT_EQ(palette.style(*t.a1).fill, wheel(0.25, 2, 0));
}

TEST(VizPaletteContext, AFolderOfOnlyFilesGetsTheCollectionGray) {
  auto loose = vizLooseFiles("/p/f", 10, 2, {vizFile("/p/f/x", 10, 3)});
  auto folder = vizFolder("/p/f", 10, 1, {loose});
  auto root = vizFolder("/p", 10, 0, {folder});
  VizPaletteContext palette(root, 0);
  EXPECT_EQ(palette.style(*folder).contentAccent, vizFileCollectionGray);
  EXPECT_EQ(palette.style(*root).contentAccent, std::nullopt);
  EXPECT_NEAR(vizFileCollectionGray.r, 0.572549f, 1e-6);
}

TEST(VizPalette, BaseColorDependsOnlyOnPathAndName) {
  auto one = vizFile("/r/x", 1);
  auto twin = vizFile("/r/x", 999);
  // Neither the size nor the second argument may change the colour.
  EXPECT_EQ(vizBaseColor(*one), vizBaseColor(*twin, 4));
  EXPECT_NE(vizBaseColor(*one), vizBaseColor(*vizFile("/r/y", 1)));
  auto expected = CategoricalPalette::colors(1, CategoricalPalette::stableSeed({"/r/x", "x"}), 0.68, 0.14)[0];
  EXPECT_FLOAT_EQ(vizBaseColor(*one).g, static_cast<float>(expected.green));
}

// The expected values are written as rounded decimals, so they are compared with a small
// tolerance.
void expectNear(VizRGB actual, VizRGB expected) {
  EXPECT_NEAR(actual.r, expected.r, 1e-5);
  EXPECT_NEAR(actual.g, expected.g, 1e-5);
  EXPECT_NEAR(actual.b, expected.b, 1e-5);
}

TEST(VizPalette, ResultsGradeMixesTowardsEachTier) {
  EXPECT_EQ(vizTierTint(SafetyTier::safe), 1);
  EXPECT_EQ(vizTierTint(SafetyTier::regenerable), 2);
  EXPECT_EQ(vizTierTint(SafetyTier::checkFirst), 3);

  const VizRGB grey{0.5f, 0.5f, 0.5f};
  struct Case {
    const char* what;
    SafetyTier tier;
    float strength;
    bool dimmed;
    bool resultsMode;
    VizRGB input;
    VizRGB expected;
  };
  // The numbers follow from a mix and a factor. For "safe" at 0.2 outside results, the share is
  // 0.11: 0.5 * 0.89 + 0.3 * 0.11 = 0.478 for red. In results mode the share is at least 0.4 and
  // the mix is multiplied by 1.18: (0.5 * 0.6 + 0.3 * 0.4) * 1.18 = 0.4956. Dimming multiplies the
  // finished colour by 0.35, as in 0.94105 * 0.35 = 0.3293675.
  const std::vector<Case> cases = {
      {"safe, weak, raised to 40 % and brightened", SafetyTier::safe, 0.2f, false, true, grey,
       {0.4956f, 0.708f, 0.5664f}},
      {"safe, weak, outside results: 11 %", SafetyTier::safe, 0.2f, false, false, grey, {0.478f, 0.5275f, 0.4945f}},
      {"regenerable, full", SafetyTier::regenerable, 1.0f, false, true, grey, {0.94105f, 0.81066f, 0.3894f}},
      {"check first, above 1 counts as 1", SafetyTier::checkFirst, 7.0f, false, true, grey,
       {0.94105f, 0.46964f, 0.44958f}},
      {"check first, dimmed", SafetyTier::checkFirst, 1.0f, true, true, grey, {0.3293675f, 0.164374f, 0.157353f}},
      {"negative counts as 0", SafetyTier::safe, -3.0f, false, false, grey, grey},
      {"brightening clamps", SafetyTier::regenerable, 0.0f, false, true, {0.95f, 0.95f, 0.95f},
       {1.0f, 1.0f, 0.8142f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto node = vizFile("/r/x", 100);
    node->tierTint = vizTierTint(c.tier);
    node->tierTintStrength = c.strength;
    node->resultsDimmed = c.dimmed;
    expectNear(vizResultsGrade(c.input, *node, c.resultsMode), c.expected);
  }

  // Dimming takes effect only together with a tint; without one the colour passes through
  // untouched, even in results mode.
  auto untinted = vizFile("/r/y", 100);
  untinted->resultsDimmed = true;
  EXPECT_EQ(vizResultsGrade(grey, *untinted, true), grey);
}

TEST(VizPalette, ABucketTakesTheTierOfItsHeaviestTintedMember) {
  const VizRGB grey{0.5f, 0.5f, 0.5f};
  auto tinted = [](const char* path, int64_t bytes, SafetyTier tier, bool dimmed) {
    auto n = vizFile(path, bytes, 1);
    n->tierTint = vizTierTint(tier);
    n->tierTintStrength = 1;
    n->resultsDimmed = dimmed;
    return n;
  };
  auto gradeOf = [&](VizNodes members, bool resultsMode, std::optional<int64_t> forcedBytes = std::nullopt) {
    auto parent = vizFolder("/r", 0, 0, members);
    auto bucket = VizNode::makeVirtualBucket(VizSyntheticKind::remainingFiles, parent, members);
    // Replaces the size the bucket took from its members, so that a total of 0 can be tried with
    // tinted members inside.
    if (forcedBytes) bucket->bytes = *forcedBytes;
    return vizResultsGrade(grey, *bucket, resultsMode);
  };
  // Grades a single node with the tier and strength the bucket should arrive at. The bucket checks
  // thus test only how members are combined, not the mixing itself.
  auto asNode = [&](SafetyTier tier, float strength, bool dimmed, bool resultsMode) {
    auto n = vizFile("/r/single", 1);
    n->tierTint = vizTierTint(tier);
    n->tierTintStrength = strength;
    n->resultsDimmed = dimmed;
    return vizResultsGrade(grey, *n, resultsMode);
  };

  // 300 of tier 3 outweigh 100 of tier 1; together they cover the bucket.
  expectNear(gradeOf({tinted("/r/a", 300, SafetyTier::checkFirst, false), tinted("/r/b", 100, SafetyTier::safe, true)},
                     true),
             asNode(SafetyTier::checkFirst, 1, false, true));
  // Equal weights: the first member decides; all tinted members dimmed.
  expectNear(gradeOf({tinted("/r/a", 200, SafetyTier::safe, true), tinted("/r/b", 200, SafetyTier::checkFirst, true)},
                     true),
             asNode(SafetyTier::safe, 1, true, true));
  // Half the bucket is claimed; with its bytes taken as 0 the plain sum counts, clamped to 1.
  VizNodes half{tinted("/r/a", 100, SafetyTier::regenerable, false), vizFile("/r/b", 100, 1)};
  // 100 tinted bytes out of 200 give strength 0.5.
  expectNear(gradeOf(half, false), asNode(SafetyTier::regenerable, 0.5f, false, false));
  expectNear(gradeOf(half, false, 0), asNode(SafetyTier::regenerable, 1, false, false));
  // No tinted member: unchanged.
  EXPECT_EQ(gradeOf({vizFile("/r/a", 5, 1)}, true), grey);
}

}  // namespace
}  // namespace tw
