// The radial layout: plot and rings, orb places and sizes for fixture
// trees, buckets, repel, the stable key hash, and the geometry that
// animates one layout into the next.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "App/Scenes/Radial/RadialLayout.hpp"
#include "App/Scenes/Radial/RadialTestSupport.hpp"

namespace tw {
namespace {

using radial::Laid;
using testing::radFixture;
using testing::radKey;
using testing::radNode;
using testing::RadRig;
using testing::radStage;
using testing::radSynthetic;

// Inputs not named here keep their defaults. The stage goes in by pointer, so it has to outlive
// the call; the layout comes back by value. A null bucket cache is the default, and the tests that
// need bucket orbs pass one.
RadLayout layoutOf(const VizNodePtr& drill, const StageLayout& stage, VizVirtualBucketCache* buckets = nullptr,
                   float orbScale = 1) {
  RadLayoutInputs in;
  in.stage = &stage;
  in.drillRoot = drill;
  in.orbScale = orbScale;
  in.buckets = buckets;
  return radialLayout(in);
}

// The reference points into l.laid, so the layout must outlive it. An unknown key throws instead
// of returning null, which fails the calling test at the lookup.
const Laid& byKey(const RadLayout& l, const std::string& key) {
  for (const Laid& o : l.laid)
    if (o.key == key) return o;
  throw std::runtime_error("no orb " + key);
}

TEST(RadialLayout, PlotCentreAndOuterRadius) {
  const auto f = radFixture();
  struct Case {
    double width, height, ledger;
    QRectF plot;
    float cx, cy, R, hub;
  };
  // In the first row the width is 1000 - 300 - 9 = 691, the centre 1 + 691 / 2 = 346.5, and R half
  // the shorter side less 4, 345.5 - 4 = 341.5. The hub is 0.3 R. The other two rows collapse one
  // side to 1, where half the side less 4 would be negative and R stops at 10.
  const Case cases[] = {
      {1000, 700, 300, QRectF(1, 1, 691, 698), 346.5f, 350.f, 341.5f, 102.45f},
      {200, 700, 300, QRectF(1, 1, 1, 698), 1.5f, 350.f, 10.f, 3.f},  // narrower than the ledger
      {1000, 1, 0, QRectF(1, 1, 991, 1), 496.5f, 1.5f, 10.f, 3.f},
  };
  for (const Case& c : cases) {
    const StageLayout stage = radStage(c.width, c.height, c.ledger);
    EXPECT_TRUE(vizSameRect(radPlotRect(stage), c.plot)) << c.width;
    const RadLayout l = layoutOf(f.root, stage);
    EXPECT_FLOAT_EQ(l.cx, c.cx) << c.width;
    EXPECT_FLOAT_EQ(l.cy, c.cy) << c.width;
    EXPECT_FLOAT_EQ(l.R, c.R) << c.width;
    EXPECT_NEAR(l.hubRing1, c.hub, 1e-4) << c.width;
  }
  // Without a drill root or without a stage there is nothing to place, and the result is an empty
  // layout, not an error.
  EXPECT_TRUE(layoutOf(nullptr, radStage()).laid.empty());
  RadLayoutInputs noStage;
  noStage.drillRoot = f.root;
  EXPECT_TRUE(radialLayout(noStage).laid.empty());
}

TEST(RadialLayout, RingTableFollowsTheDeepestRing) {
  const auto f = radFixture();
  const auto flat = radNode("/F", 1000, {radNode("/F/a", 600), radNode("/F/b", 400)});
  // R of the default stage; multiplying by it turns the fractions below into points.
  const double R = 341.5;
  struct Case {
    const char* what;
    VizNodePtr drill;
    std::array<double, 4> fractions;
  };
  // The table depends on how many levels are shown, up to three. With two levels ring 1 lies at
  // 0.4 x 341.5 = 136.6 and ring 2 at 273.2. Entries beyond the deepest level are still filled,
  // and entry 0 is the centre.
  const Case cases[] = {
      {"children only", flat, {0, 0.72, 0.87, 1.0}},
      {"grandchildren", f.big, {0, 0.4, 0.8, 1.0}},
      {"three rings", f.root, {0, 0.3, 0.58, 0.86}},
  };
  for (const Case& c : cases) {
    const RadLayout l = layoutOf(c.drill, radStage());
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(l.rings[i], c.fractions[i] * R, 1e-3) << c.what << " ring " << i;
  }
}

TEST(RadialLayout, OrbPlacesAndSizesOfAFlatTree) {
  const auto a = radNode("/F/a", 600), b = radNode("/F/b", 300), c = radNode("/F/c", 100);
  const auto root = radNode("/F", 1000, {a, b, c});
  const RadLayout l = layoutOf(root, radStage());
  // Spans of 0.6, 0.3 and 0.1 of a turn from -pi/2; ring 1 at 0.72 R =
  // 245.88; the size cap 39 sqrt(bytes / root) + 5.25 is the smallest cap.
  struct Row {
    VizNodePtr node;
    float a, x, y, dotR;
  };
  // Each angle is the middle of the orb's span. For a that is 0.3 of a turn, -pi/2 + 0.6 pi =
  // 0.31416, so x = 346.5 + 245.88 cos(0.31416) = 580.346. Its radius is 39 sqrt(0.6) + 5.25 =
  // 35.459.
  const Row rows[] = {
      {a, 0.31416f, 580.346f, 425.981f, 35.459f},
      {b, 3.14159f, 100.620f, 350.000f, 26.611f},
      {c, 4.39823f, 270.519f, 116.154f, 17.583f},
  };
  ASSERT_EQ(l.laid.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Laid& o = l.laid[i];
    const Row& r = rows[i];
    EXPECT_EQ(o.key, radKey(r.node));
    EXPECT_EQ(o.node, r.node);
    EXPECT_EQ(o.d, 1);
    // An orb on the first ring carries the parent key "F", not the radKey of the drill root;
    // deeper orbs carry their parent orb's key.
    EXPECT_EQ(o.parentKey, "F");
    EXPECT_EQ(o.size, r.node->bytes);
    EXPECT_NEAR(o.a, r.a, 1e-4) << o.key;
    EXPECT_NEAR(o.x, r.x, 2e-3) << o.key;
    EXPECT_NEAR(o.y, r.y, 2e-3) << o.key;
    EXPECT_NEAR(o.dotR, r.dotR, 2e-3) << o.key;
  }
  // The drill root has an entry although it has no orb, and a node showing nothing below it has an
  // empty entry, so at() doesn't throw for either.
  ASSERT_TRUE(l.displayedByNode.count(root->id));
  EXPECT_EQ(l.displayedByNode.at(root->id), (VizNodes{a, b, c}));
  EXPECT_TRUE(l.displayedByNode.at(a->id).empty());

  // The orb scale multiplies the size cap only.
  const RadLayout big = layoutOf(root, radStage(), nullptr, 2);
  // The 5.25 is scaled together with the root term: c goes from 17.583 to 35.166. Even the doubled
  // 70.918 of a stays under the other caps.
  EXPECT_NEAR(big.laid[2].dotR, 2 * 17.583f, 4e-3);
  EXPECT_NEAR(big.laid[0].dotR, 2 * 35.459f, 4e-3);
}

TEST(RadialLayout, RingsParentsAndCollectionsOfTheFixture) {
  const auto f = radFixture();
  const RadLayout l = layoutOf(f.root, radStage());
  // Pre-order: each orb, then what is shown below it. The loose files are
  // a collection: shown, never opened.
  struct Row {
    VizNodePtr node;
    int64_t d;
    std::string parentKey;
  };
  const Row rows[] = {
      {f.apps, 1, "F"},          {f.big, 2, radKey(f.apps)},  {f.vm, 3, radKey(f.big)},
      {f.small, 2, radKey(f.apps)}, {f.appsLoose, 2, radKey(f.apps)}, {f.music, 1, "F"},
      {f.notes, 1, "F"},
  };
  ASSERT_EQ(l.laid.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(l.laid[i].node, rows[i].node) << i;
    EXPECT_EQ(l.laid[i].d, rows[i].d) << i;
    EXPECT_EQ(l.laid[i].parentKey, rows[i].parentKey) << i;
    // The distance from the centre is compared with the ring radius, which holds whatever the
    // angle is, so orbs that were pushed along their ring still pass.
    const double r = std::hypot(l.laid[i].x - l.cx, l.laid[i].y - l.cy);
    EXPECT_NEAR(r, l.rings[size_t(rows[i].d)], 1e-3) << i;
    EXPECT_GE(l.laid[i].dotR, 4.f) << i;
  }
  EXPECT_TRUE(l.displayedByNode.at(f.appsLoose->id).empty());
  // This list holds direct children only, so vm, which sits between big and small in the pre-order
  // list, is absent here.
  EXPECT_EQ(l.displayedByNode.at(f.apps->id), (VizNodes{f.big, f.small, f.appsLoose}));
}

TEST(RadialLayout, TinyOrbsKeepTheSizeFloor) {
  const int64_t tb = 1'000'000'000'000;
  const auto tiny = radNode("/F/tiny", 1);
  const auto root = radNode("/F", tb, {radNode("/F/huge", tb - 1), tiny});
  const RadLayout l = layoutOf(root, radStage());
  // One byte of 10^12 adds only 39 x 10^-6 points to the constant 5.25.
  EXPECT_NEAR(byKey(l, radKey(tiny)).dotR, 5.25f, 1e-3);

  // 72 slices of 5 degrees on a small ring: the arc cap is below 4, the
  // floor holds.
  VizNodes many;
  for (int i = 0; i < 72; ++i) many.push_back(radNode("/M/f" + std::to_string(100 + i), 10));
  const auto wide = radNode("/M", 720, many);
  // The plot is 141 by 148, so R = 70.5 - 4 = 66.5 and ring 1 is at 47.88. Neighbouring centres
  // are then about 4.18 apart. The size cap alone would allow 39 sqrt(1/72) + 5.25, about 9.85, so
  // the arc cap is the one that the floor overrides.
  const RadLayout small = layoutOf(wide, radStage(150, 150, 0));
  ASSERT_EQ(small.laid.size(), 72u);
  for (const Laid& o : small.laid) EXPECT_FLOAT_EQ(o.dotR, 4.f);
}

TEST(RadialLayout, BucketOrbsAreKeyedByTheirFolder) {
  VizNodes kids{radNode("/B/big", 1'000'000)};
  for (int i = 0; i < 120; ++i) kids.push_back(radNode("/B/s" + std::to_string(1000 + i), 10));
  const auto root = radNode("/B", 1'000'000 + 1200, kids);
  VizVirtualBucketCache buckets;
  const RadLayout first = layoutOf(root, radStage(), &buckets);
  // The bucket comes after the real children. The reference points into first, which must stay
  // alive for the comparison with the second layout.
  const Laid& bucket = first.laid.back();
  ASSERT_TRUE(bucket.node && bucket.node->isVirtual);
  // A bucket's key is "l" plus the id of the folder it belongs to, so it can't collide with the
  // "n" keys of ordinary orbs.
  EXPECT_EQ(bucket.key, "l" + std::to_string(root->id));
  EXPECT_EQ(bucket.cnt, bucket.node->collectionItemCount());
  EXPECT_GT(bucket.cnt, 0);
  EXPECT_EQ(bucket.node->syntheticKind, VizSyntheticKind::smallerFolders);
  const RadLayout again = layoutOf(root, radStage(), &buckets);
  EXPECT_EQ(again.laid.back().key, bucket.key);
  EXPECT_EQ(again.laid.back().node, bucket.node);  // the cached bucket, same id

  // Files gathered under a loose-files collection fold into remaining files.
  VizNodes files;
  for (int i = 0; i < 120; ++i) files.push_back(radNode("/L/f" + std::to_string(1000 + i), 10 + i));
  vizSortInChildOrder(files);
  // As the drill root a collection does show its files, although its own orb on a ring is never
  // opened.
  const auto loose = radSynthetic(VizSyntheticKind::looseFiles, "/L", 0, files);
  const RadLayout l = layoutOf(loose, radStage(), &buckets);
  ASSERT_FALSE(l.laid.empty());
  ASSERT_TRUE(l.laid.back().node->isVirtual);
  EXPECT_EQ(l.laid.back().node->syntheticKind, VizSyntheticKind::remainingFiles);
}

TEST(RadialLayout, RepelSeparatesCoincidingOrbs) {
  const std::array<float, 4> rings{0, 100, 200, 300};
  std::vector<Laid> laid(3);
  const float angles[] = {1.0f, 1.0f, 4.0f};
  const float radii[] = {10, 6, 5};
  for (size_t i = 0; i < 3; ++i) {
    laid[i].key = "n" + std::to_string(i);
    laid[i].d = 1;
    laid[i].a = angles[i];
    laid[i].dotR = radii[i];
  }
  laid[2].a = std::nanf("");  // not finite: treated as 0
  radRepel(laid, rings, 50, 60);
  // Two orbs on a ring need both radii plus a gap of 3 between centres, here 19 points on a radius
  // of 100, or 0.19 radians. Starting together at 1.0, they end at about 0.905 and 1.095 or
  // further apart.
  const float needed01 = (10 + 6 + 3) / 100.f;
  EXPECT_GE(std::fabs(laid[1].a - laid[0].a) + 1e-5f, needed01);
  EXPECT_NEAR(laid[0].a + laid[1].a, 2.0f, 1e-5);  // moved apart symmetrically
  EXPECT_FLOAT_EQ(laid[2].a, 0.f);
  // Repelling changes the angles and then derives x and y from them, around the centre (50, 60);
  // the ring radius and the orb size stay as they were.
  for (const Laid& l : laid) {
    EXPECT_NEAR(l.x, 50 + 100 * std::cos(l.a), 1e-3);
    EXPECT_NEAR(l.y, 60 + 100 * std::sin(l.a), 1e-3);
  }
  EXPECT_FLOAT_EQ(laid[0].dotR, 10.f);
}

TEST(RadialLayout, KeyHashIsFnv1a) {
  // The empty text returns the starting value. Each byte is XORed in before the multiplication,
  // which wraps at 32 bits; multiplying first would be FNV-1 and give other values for the
  // non-empty rows.
  const std::pair<const char*, uint32_t> cases[] = {
      {"", 2166136261u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}, {"F", 0xC30BF539u}};
  for (const auto& [text, hash] : cases) EXPECT_EQ(radHash(text), hash) << text;
}

}  // namespace
}  // namespace tw
