#include "App/Stage/Services/VizLabelPlacement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

VizLabel pill(int64_t id, double x, double y, std::string text = "Documents", std::string sub = "1.2 GB") {
  VizLabel label;
  label.id = id;
  label.pos = QPointF(x, y);
  label.text = std::move(text);
  label.sub = std::move(sub);
  return label;
}

QRectF rectOf(const VizLabel& label) {
  const QSizeF half = vizLabelHalfSize(label.text, label.sub);
  return {label.pos.x() - half.width(), label.pos.y() - half.height(), 2 * half.width(), 2 * half.height()};
}

bool shareArea(const QRectF& a, const QRectF& b) {
  return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

const QRectF kBounds(0, 0, 800, 600);

TEST(VizLabelPlacement, HalfSizeFollowsCharacterCounts) {
  struct Case {
    std::string text, sub;
    double halfWidth, halfHeight;
  };
  const std::vector<Case> cases = {
      {"Downloads", "4.5 GB.", 9 * 3.4 + 10, 17},  // 9 and 7 characters
      {"Downloads", "", 9 * 3.4 + 10, 11},
      {"", "", 10, 11},
      // 17 sub characters weigh 14.45: a text of 15 still wins ...
      {std::string(15, 'a'), std::string(17, 'b'), 15 * 3.4 + 10, 17},
      // ... 20 of them (17 weighted) tie with a text of 17 ...
      {std::string(17, 'a'), std::string(20, 'b'), 17 * 3.4 + 10, 17},
      // ... and 21 win.
      {std::string(17, 'a'), std::string(21, 'b'), 0.85 * 21 * 3.4 + 10, 17},
      // User-perceived characters: an accented letter made of two code
      // points and a family emoji are one character each.
      {"e\xCC\x81\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "", 2 * 3.4 + 10, 11},
  };
  for (const Case& c : cases) {
    const QSizeF half = vizLabelHalfSize(c.text, c.sub);
    EXPECT_DOUBLE_EQ(half.width(), c.halfWidth) << c.text << " / " << c.sub;
    EXPECT_DOUBLE_EQ(half.height(), c.halfHeight) << c.text << " / " << c.sub;
  }
  EXPECT_NEAR(vizLabelHalfSize("Downloads", "4.5 GB.").width(), 40.6, 1e-12);
}

TEST(VizLabelPlacement, FreeSpotKeepsPositionAndOtherFields) {
  VizLabel label = pill(7, 400, 300);
  label.dim = true;
  label.alpha = 0.4f;
  label.leaderWidth = 3;
  const auto placed = vizResolveLabelOverlaps({label}, kBounds, {});
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0], label);
  EXPECT_FALSE(placed[0].anchor.has_value());
  EXPECT_EQ(placed[0].leaderWidth, 3);
  EXPECT_TRUE(vizResolveLabelOverlaps({}, kBounds, {}).empty());
}

TEST(VizLabelPlacement, SecondPillAtSamePointIsNudgedUpTheFarRingWithAnchor) {
  const auto placed = vizResolveLabelOverlaps({pill(1, 400, 300), pill(2, 400, 300)}, kBounds, {});
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].pos, QPointF(400, 300));
  EXPECT_FALSE(placed[0].anchor);
  // Every spot of the close ring still overlaps the first pill.
  EXPECT_DOUBLE_EQ(placed[1].pos.x(), 400);
  EXPECT_DOUBLE_EQ(placed[1].pos.y(), 300 - 2.4 * 17 * 1.35);
  ASSERT_TRUE(placed[1].anchor);
  EXPECT_EQ(*placed[1].anchor, QPointF(400, 300));
}

TEST(VizLabelPlacement, EdgesPushPillsInsideAndFarPushesAnchor) {
  // Half-size of "Documents"/"1.2 GB" is (40.6, 17).
  struct Case {
    QPointF wanted;
    QPointF expected;
    bool anchored;
  };
  const std::vector<Case> cases = {
      {{36.2, 300}, {40.6, 300}, false},      // 4.4 points in: no leader
      {{10, 300}, {40.6, 300}, true},         // 30.6 points in: leader
      {{400, 590}, {400, 583}, false},        // 7 points up
      {{790, 595}, {759.4, 583}, true},       // corner
  };
  for (const Case& c : cases) {
    const auto placed = vizResolveLabelOverlaps({pill(1, c.wanted.x(), c.wanted.y())}, kBounds, {});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_NEAR(placed[0].pos.x(), c.expected.x(), 1e-9);
    EXPECT_NEAR(placed[0].pos.y(), c.expected.y(), 1e-9);
    EXPECT_EQ(placed[0].anchor.has_value(), c.anchored) << c.wanted.x() << "," << c.wanted.y();
    if (c.anchored) {
      EXPECT_EQ(*placed[0].anchor, c.wanted);
    }
  }
}

TEST(VizLabelPlacement, ExistingAnchorIsKeptHoweverFarThePillMoves) {
  VizLabel label = pill(1, 5, 5);
  label.anchor = QPointF(1, 2);
  const auto placed = vizResolveLabelOverlaps({label}, kBounds, {});
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(*placed[0].anchor, QPointF(1, 2));
  EXPECT_NEAR(placed[0].pos.x(), 40.6, 1e-9);
}

TEST(VizLabelPlacement, PillsWithoutFreeSpotAreDropped) {
  // Larger than the bounds.
  EXPECT_TRUE(vizResolveLabelOverlaps({pill(1, 20, 20)}, QRectF(0, 0, 60, 200), {}).empty());
  // The whole area is an obstacle.
  EXPECT_TRUE(vizResolveLabelOverlaps({pill(1, 400, 300)}, kBounds, {kBounds}).empty());
  // Space for exactly one pill: the second is dropped, the third (smaller
  // and placed after a drop) keeps its input order after the first.
  const QRectF tight(0, 0, 81.2, 60);
  const auto placed =
      vizResolveLabelOverlaps({pill(1, 40, 17), pill(2, 40, 20), pill(3, 40, 50, "a", "")}, tight, {});
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].id, 1);
  EXPECT_EQ(placed[1].id, 3);
}

TEST(VizLabelPlacement, ObstaclesAndEarlierPillsBlockAndNothingOverlaps) {
  // An obstacle right where the pill wants to be sends it up, just clear.
  const QRectF obstacle(380, 290, 40, 20);
  const auto moved = vizResolveLabelOverlaps({pill(1, 400, 300)}, kBounds, {obstacle});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(shareArea(rectOf(moved[0]), obstacle));
  EXPECT_DOUBLE_EQ(moved[0].pos.x(), 400);
  EXPECT_DOUBLE_EQ(moved[0].pos.y(), 300 - 1.2 * 17 * 1.35);
  EXPECT_TRUE(moved[0].anchor);

  // A crowd: whatever survives overlaps neither the obstacle nor each other
  // and stays inside the bounds, in input order.
  std::vector<VizLabel> crowd;
  for (int i = 0; i < 40; ++i) crowd.push_back(pill(i, 300 + (i % 5) * 9, 250 + (i / 5) * 7, "Folder " + std::to_string(i)));
  const auto placed = vizResolveLabelOverlaps(crowd, kBounds, {obstacle});
  ASSERT_FALSE(placed.empty());
  EXPECT_LT(placed.size(), crowd.size());
  for (size_t i = 0; i < placed.size(); ++i) {
    const QRectF r = rectOf(placed[i]);
    EXPECT_TRUE(kBounds.contains(r));
    EXPECT_FALSE(shareArea(r, obstacle));
    if (i > 0) {
      EXPECT_LT(placed[i - 1].id, placed[i].id);
    }
    for (size_t j = 0; j < i; ++j) EXPECT_FALSE(shareArea(r, rectOf(placed[j]))) << placed[i].id << " vs " << placed[j].id;
  }
}

}  // namespace
}  // namespace tw
